// The STUN client transaction of one connectivity check: it sends the requests, connecting a TCP socket first if need
// be, and retransmits them until it is stopped or times out. It never reads a response.
// Owned by its pair. Every operation needs the session's ICE mutex, which the timer callback takes itself.
#pragma once

#include "Sources/pal/Clock.h"
#include "engine/QvScheduler.h"
#include "ice/IceCheckCandidatePair.h"

#include <optional>

class CStunTransaction final : public CQvSchedulerClientInterface {
public:
    struct Path {
        std::shared_ptr<ESocket> pSocket;
        IpPortPair source{};
        IpPortPair destination{};
        bool throughRelay = false;
        // A failed connect is tried again: the peer's NAT may open later.
        bool keepTrying = false;
    };

    // Empty when that form of the request is not sent.
    struct Request {
        std::vector<uint8_t> bytes;
        std::string transactionId;
        std::string transactionIdHex;
    };

    CStunTransaction(IceCheckSettings settings, Path path);
    ~CStunTransaction() override;

    void SetRequests(Request standard, Request ms);
    const Request& GetRequest() const { return m_request; }
    const Request& GetMsRequest() const { return m_msRequest; }

    // Sends at once and begins the timetable, anew if it was running.
    void Start();
    // One more transmission, outside the timetable.
    void Send() const;
    void Stop() { End(EStatus::Stopped); }

    bool IsRunning() const { return m_eStatus == EStatus::Running; }
    bool IsTimedOut() const { return m_eStatus == EStatus::TimedOut; }
    // It ended for want of a transport.
    bool IsAbandoned() const { return m_eStatus == EStatus::Abandoned; }

    void OnScheduledItemReady(uint32_t type, uintptr_t param) override;

private:
    enum class EStatus {
        Stopped,
        Running,
        TimedOut,
        Abandoned,
    };

    enum class EConnection {
        Ready,
        Pending,
        Failed,
    };

    enum class ETimer : uint32_t {
        NextStep,
        ConnectProgress,
    };

    void Schedule(ETimer timer, int delayMs);
    void End(EStatus status);
    void RunStep();
    void ScheduleNextStep();
    void HandleConnectFailure();
    bool IsRetransmitted() const;
    void SendRequest(const Request& request) const;

    EConnection Connect();
    EConnection BeginConnect();
    EConnection FollowConnect();
    EConnection CheckConnectedPeer() const;
    bool IsSocketBusy() const;
    void GiveUpConnect();

    const IceCheckSettings m_settings;
    const Path m_path;
    Request m_request;
    Request m_msRequest;
    EStatus m_eStatus = EStatus::Stopped;
    // The position in the timetable: the number of transmissions that lie behind.
    size_t m_nStep = 0;
    // Tells the current timer item from one that was cancelled too late.
    uintptr_t m_nTimerSerial = 0;
    // Set while this transaction's connect is under way.
    std::optional<PAL::Deadline> m_connectDeadline;
};
