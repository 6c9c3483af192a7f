/*
 * Creates the objects that the engine's threads share in one initializer list, so all exist before
 * the constructor returns. The callback for network changes holds the manager by reference and
 * sends it an event, so it must not run once the manager is gone.
 */
#include "engine/QvSharedObjects.h"

#include "Sources/pal/PollArray.h"
#include "Sources/pal/WorkerGroup.h"
#include "engine/QorvaneManager.h"
#include "engine/QvNetworkInterfaces.h"
#include "engine/QvScheduler.h"
#include "engine/QvServingThreads.h"
#include "engine/VNSelect.h"

CQvSharedObjects::CQvSharedObjects(CQorvaneManager& manager)
    : m_pManager(&manager), m_pScheduler(std::make_shared<CQvScheduler>()),
      m_pPollArray(std::make_shared<PAL::PollArray>()), m_pWakeEvent(std::make_shared<PAL::LocalhostUdpEvent>()),
      m_pVNSelect(std::make_shared<VNSelect>()),
      m_pNetworkInterfaces(std::make_shared<CQvNetworkInterfaces>(
          [&manager] { manager.SendEvent(EQvEventNetworkInterfacesChanged, 0, 0); })),
      m_pWorkers(std::make_shared<PAL::WorkerGroup>()), m_pServingThreads(std::make_shared<CQvServingThreads>())
{}
