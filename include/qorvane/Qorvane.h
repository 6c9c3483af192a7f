// Qorvane reaches a peer through NATs, firewalls and web proxies. This header brings in all that an application needs.
//
//     CQorvaneInterface* engine = VeltrinGetModule_Qorvane();
//     engine->Init(nullptr);
//     const int32_t store = engine->CreateServerStore(EQvStoreModeStandard, true);
//
//     const CountedString type("udp"), peer("public 192.0.2.7 5004 udp;");
//     const int32_t channel = engine->Create(store, &type, kQvAnyPort, kQvAnyPort, kQvAnyPort);
//     if (channel > 0 && engine->Connect(channel, &peer)) {
//         engine->Send(channel, "hello", 5, 1000);
//     }
//     delete engine;
#pragma once

#include <qorvane/Callbacks.h>
#include <qorvane/ChannelOptions.h>
#include <qorvane/CountedString.h>
#include <qorvane/Events.h>
#include <qorvane/QorvaneInterface.h>
#include <qorvane/Sdp.h>
#include <qorvane/Types.h>

#define QORVANE_EXPORT extern "C" __attribute__((visibility("default")))

/// A new engine, not yet initialised. The caller ends it with `delete`. A process may have several.
QORVANE_EXPORT CQorvaneInterface* VeltrinGetModule_Qorvane();

/// The version of CQorvaneInterface: 20140407.
QORVANE_EXPORT uint32_t VeltrinGetVersion_Qorvane();

/// The version of the library: 9611207.
QORVANE_EXPORT uint32_t VeltrinGetDLLVersion_Qorvane();

/// For installers that call them. The library needs no registration: both do nothing and return 0.
QORVANE_EXPORT int32_t DllRegisterServer();
QORVANE_EXPORT int32_t DllUnregisterServer();
