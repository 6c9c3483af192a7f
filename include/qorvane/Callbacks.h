// The ways in which the engine calls the application. Each says on which thread it runs and whether it may call the
// engine. None may throw.
#pragma once

#include <cstdint>

struct CountedString;
/// OpenSSL's X509_STORE_CTX.
struct x509_store_ctx_st;

/// Receives every log line of the process, from level 1 (most important) to 10 (one line for each packet). It runs on
/// any thread, on several at once, and must not call the engine. The text is valid only during the call.
using QvLogCallback = void (*)(int32_t level, const char* text);

/// Judges the certificate of a TLS peer in place of the system's trust store: return non-zero to accept it. It has the
/// form that SSL_CTX_set_cert_verify_callback expects. `argument` points to an intptr_t that holds the channel number.
/// It runs on the connecting thread and must not call the engine.
using QvCertificateVerifyCallback = int (*)(x509_store_ctx_st* context, void* argument);

/// Told the result of each send attempt on a channel of a non-blocking store, on the sending thread. It may call the
/// engine.
using QvSendCallback = void (*)(int32_t channel, int32_t result);

/// Asked for another local port when a TURN server answers 437 (allocation mismatch). Ports are in host order; `isUdp`
/// is 1 for an allocation over UDP, else 0. It runs on the allocating thread and must not call the engine.
using QvLocalPortCallback = uint32_t (*)(uint32_t oldPort, uint32_t isUdp);

/// Takes a channel's data in place of its receive buffer. The application owns the object and keeps it alive until the
/// channel is closed.
class IQvRecvHandler {
public:
    /// One packet, or one piece of a stream. Network data arrives on the engine thread that polls the channel, which
    /// serves other channels and their timers too: return quickly. What is written to a "loopback", "event" or session
    /// channel arrives on the writing thread, possibly on several at once. No engine lock is held, so the handler may
    /// call any operation, Close and Release included.
    ///
    /// `data` and `address` (the source, as a dotted quad) are valid only during the call. `port` is in host order.
    /// `context` is the value given to CreateSession on a session's channel, and 0 on every other.
    virtual void OnReceive(int32_t channel, const uint8_t* data, uint32_t length, const CountedString* address,
                           uint16_t port, uintptr_t context) = 0;

    virtual ~IQvRecvHandler() = default;
};
