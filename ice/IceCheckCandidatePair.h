// One candidate pair and its connectivity check. Shared by the lists of its component and by the channel.
// Any thread may call the first group of operations, which take only a leaf lock; StopCheck takes the session's ICE
// mutex, and the rest need it.
#pragma once

#include "Sources/pal/Lock.h"
#include "ice/IceContext.h"
#include "ice/IceInterfaces.h"

#include <atomic>
#include <optional>

namespace PAL {
class Event;
}

enum EIceCheckResult : int32_t {
    EIceResultNoRequest = 0,
    EIceResultOtherTransaction = 1,
    EIceResultSourceMismatch = 2,
    EIceResultIgnored = 3,
    EIceResultSucceeded = 4,
    EIceResultNewPeerReflexive = 5,
    EIceResultFailed = 6,
};

class IceStateChangeListener {
public:
    virtual ~IceStateChangeListener() = default;
    virtual void OnStateChanged(EIceCheckState oldState, EIceCheckState newState, CIceCheckCandidatePair& check) = 0;
    // These two are reported only for a check in progress.
    virtual void OnTypeTriggered(CIceCheckCandidatePair& check) = 0;
    virtual void OnTypePeriodic(CIceCheckCandidatePair& check) = 0;
    virtual void OnFavoredChanged(CIceCheckCandidatePair& check, bool favored) = 0;
};

// What a pair takes from its component when it is made.
struct IceCheckSettings {
    IceContextPtr pContext;
    // Set whenever a check of the component ends.
    std::shared_ptr<PAL::Event> pCheckEvent;
    std::weak_ptr<ChannelInterface> pChannel;
    int32_t channelId = 0;
    std::string mediaComponentId;
    std::string tieBreaker;
    bool software = false;
    bool fingerprint = true;
    bool msOcs = false;
};

struct IceCredentials {
    std::string userFrag;
    std::string password;

    bool operator==(const IceCredentials&) const = default;
};

struct IceResponseOutcome {
    EIceCheckResult result = EIceResultNoRequest;
    IpPortPair mappedAddress{};
    // The response carries IMPLEMENTATION-VERSION and a valid FINGERPRINT.
    bool implementationVersion = false;
};

class CIceCheckCandidatePair {
public:
    using SocketPtr = std::shared_ptr<ESocket>;

    // A new pair is Frozen, and has its priority for the given role.
    CIceCheckCandidatePair(CandidatePtr local, CandidatePtr remote, SocketPtr socket, IceCheckSettings settings,
                           bool controlling);
    // A pair in the state of the other one, with the given local candidate, in no list and with no request sent.
    CIceCheckCandidatePair(const CIceCheckCandidatePair& other, CandidatePtr local);
    ~CIceCheckCandidatePair();

    const CandidatePtr& GetLocalCandidate() const { return m_pLocalCandidate; }
    const CandidatePtr& GetRemoteCandidate() const { return m_pRemoteCandidate; }
    const SocketPtr& GetSocket() const { return m_pSocket; }
    // With a TURN-TCP data connection, that carries the media and GetSocket is its control connection.
    bool HasDataConnection() const { return m_bDataConnection; }
    SocketPtr GetDataSocket() const;
    // Unlike GetState, this does not look for a time-out.
    EIceCheckState GetStoredState() const { return m_eState; }
    uint64_t GetPriority() const { return m_u64Priority; }
    std::string GetFoundation() const;
    std::string ToString() const;

    // A pair that has not succeeded fails.
    void StopCheck();

    // The call that notices a time-out still gives InProgress; later ones give Failed.
    EIceCheckState GetState();
    void SetState(EIceCheckState state);
    void MoveFromFrozenToWaitingState();
    void MoveFromWaitingToFrozenState();
    bool IsTriggered() const { return m_bTriggered; }
    void SetTypeTriggered() { SetType(true); }
    void SetTypePeriodic() { SetType(false); }
    bool IsFavored() const { return m_bFavored; }
    // Only a pair in a list can be favoured.
    void SetFavored(bool favored);
    void SetListener(std::weak_ptr<IceStateChangeListener> listener) { m_pListener = std::move(listener); }
    void ComputePriority(bool controlling);
    void SetControlling(bool controlling);
    void SetImplementationVersion(bool enabled) { m_bImplementationVersion = enabled; }

    // Starts the check of a Waiting pair. Only the first call does anything.
    void PerformCheck(const IceCredentials& local, const IceCredentials& remote, bool useCandidate);
    // Starts a check again that timed out or lost its transport. False for any other.
    bool ReviveCheck();
    bool IsCheckRunning() const;
    bool SendUseCandidate();
    bool IsUseCandidateSent() const { return m_bUseCandidate; }
    void ResendRequest();
    // The role that the current requests state, which can be older than the pair's.
    bool WasRequestControlling() const { return m_bRequestControlling; }

    std::string GetRequestTransactionId() const;
    std::string GetMsRequestTransactionId() const;
    bool IsMyTransaction(const std::string& transactionId) const;
    // Signed with the peer's password, and from the remote candidate.
    bool IsAuthentic(const CBaseStunMessage& response, IpPortPair source) const;
    IceResponseOutcome ProcessResponse(const CBaseStunMessage& response, IpPortPair source);

    // A check whose response showed a new mapped address fails, and a valid pair with that address stands for it.
    // The valid pair inherits what it needs to be nominated.
    void HandOverTo(const IceCheckPtr& validPair);
    IceCheckPtr GetValidPair() const { return m_pValidPair.lock(); }

    // TURN over TCP (RFC 6062).
    bool NeedsTcpRelayDataConnection() const;
    // Null for a pair that does not use one.
    SocketPtr GetControllConnectionSocket() const;
    void MarkAwaitingDataConnection();
    bool IsAwaitingDataConnection() const { return m_dataConnectionDeadline && !m_bDataConnection; }
    void StopIfDataConnectionIsOverdue();
    void SetDataSocket(SocketPtr socket);

private:
    void SetType(bool triggered);
    bool UsesTcpRelay() const;
    void CreateTransaction(const IceCredentials& local, const IceCredentials& remote);
    void StartRequests(bool useCandidate);
    void GenerateRequests();
    bool IsSignedByPeer(const CBaseStunMessage& response) const;
    IceResponseOutcome ConcludeCheck(const CBaseStunMessage& response);

    const CandidatePtr m_pLocalCandidate;
    const CandidatePtr m_pRemoteCandidate;
    const SocketPtr m_pSocket;
    const IceCheckSettings m_settings;

    mutable PAL::Mutex m_dataSocketMutex;
    SocketPtr m_pDataSocket;
    std::atomic<bool> m_bDataConnection{false};
    // Set once the pair has begun to wait for a data connection.
    std::optional<int64_t> m_dataConnectionDeadline;

    std::atomic<EIceCheckState> m_eState{EIceCheckState::Frozen};
    std::atomic<uint64_t> m_u64Priority{0};
    bool m_bControlling;
    bool m_bTriggered = false;
    bool m_bFavored = false;
    bool m_bImplementationVersion = false;
    std::weak_ptr<IceStateChangeListener> m_pListener;
    std::weak_ptr<CIceCheckCandidatePair> m_pValidPair;

    bool m_bPerformed = false;
    bool m_bUseCandidate = false;
    bool m_bRequestControlling = false;
    IceCredentials m_localCredentials;
    IceCredentials m_remoteCredentials;
    // Null until the pair has sent a request or can send one.
    std::shared_ptr<CStunTransaction> m_pTransaction;
};

// A pair's text as a piece of a log line, built only when the line is heard.
inline auto Describe(const CIceCheckCandidatePair& check)
{
    return [&check] { return check.ToString(); };
}
