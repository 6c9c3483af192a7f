// What only the binding, connecting and gathering code of a channel remembers, and the values its steps pass around.
// Owned by the channel. Each member says what guards it.
#pragma once

#include "Sources/pal/AbortSignal.h"
#include "Sources/pal/Lock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ESocket;
namespace PAL {
class Worker;
}

// What a TURN allocation relays, and how its server is reached.
enum class ETurnTransport : int32_t {
    UdpOverUdp = 1,
    UdpOverTcp = 2,
    UdpOverTls = 3,
    TcpOverTcp = 5,
    TcpOverTls = 6,
};

// A connection of a tcp or tls channel that has been made but is not in use yet.
struct QvStreamPath {
    std::shared_ptr<ESocket> connection{}; // reaches the peer; null when the attempt failed
    std::shared_ptr<ESocket> relay{};      // holds the allocation; in MS-OCS mode it is `connection` itself

    explicit operator bool() const { return connection != nullptr; }
};

struct QvChannelConnectState {
    // One connect, fallback or gathering. They run one at a time, and may nest.
    class Operation {
    public:
        // Its waits end when either signal is raised, or one of an enclosing operation.
        Operation(QvChannelConnectState& state, const PAL::AbortSignalPtr& closed,
                  const PAL::AbortSignalPtr& cancel = nullptr)
            : m_Lock(state.operationMutex), m_State(state), m_pOuterAbort(state.abort)
        {
            m_State.abort = PAL::AbortSignal::Create({closed, cancel, m_pOuterAbort});
        }
        ~Operation() { m_State.abort = m_pOuterAbort; }

    private:
        PAL::Critical_Section m_Lock;
        QvChannelConnectState& m_State;
        const PAL::AbortSignalPtr m_pOuterAbort;
    };

    // Held across network waits, so nothing that closes, sends or polls may take it.
    PAL::Mutex operationMutex;

    // Under operationMutex.
    PAL::AbortSignalPtr abort; // of the running operation
    std::string infoText;
    std::string tlsPeerName;
    bool sameTarget = false;      // the keep-alive of the last connect is to go on undisturbed
    bool boundWithoutIce = false; // such a channel has no use for TCP candidates
    bool gatherTcpCandidates = false;

    // Under the channel's m_pMutex.
    PAL::AbortSignalPtr fallbackCancel;
    PAL::AbortSignalPtr listenerStop;
    std::shared_ptr<PAL::Worker> hostListener;
    std::shared_ptr<PAL::Worker> serverReflexiveListener;

    // The TURN server has asked that only its relay be used.
    std::atomic<bool> allocateResponseSignal{false};
};
