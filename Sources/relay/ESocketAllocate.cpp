#include "Sources/relay/ESocket.h"

#include "Sources/log/Log.h"
#include "Sources/relay/ESocketExchange.h"
#include "Sources/text/ByteReader.h"

using namespace PAL::Network;

namespace {

constexpr int kMsDatagramTries = 10;
constexpr int kMsDatagramWaitMs = 650;
constexpr int kMsStreamWaitMs = 6500;
constexpr uint8_t kEvenPortMask = 3;
constexpr int kRefreshChallenged = -2;

// How often a request is sent and how long each answer is waited for (RFC 5389, section 7.2).
struct Schedule {
    int tries;
    int64_t firstWaitMs;
    std::optional<int64_t> lastWaitMs; // none: the wait never changes

    int64_t WaitOf(int index) const
    {
        if (!lastWaitMs || index == 0)
            return firstWaitMs;
        return index >= tries - 1 ? *lastWaitMs : Doubled(WaitOf(std::min(index, kMaxDoublings) - 1));
    }

    static constexpr int kMaxDoublings = 31;
};

Schedule StandardSchedule(const CStunServerAddress& server, bool stream)
{
    if (stream)
        return {1, server.m_iTi, std::nullopt};
    return {server.m_iRc, server.GetRto(), int64_t{server.GetRto()} * server.m_iRm};
}

Schedule MsSchedule(bool stream)
{
    return {stream ? 1 : kMsDatagramTries, stream ? kMsStreamWaitMs : kMsDatagramWaitMs, std::nullopt};
}

bool ListsDontFragment(const CBaseStunMessage& response)
{
    for (ByteReader types(response.GetAttributeBytes(EStunUnknownAttributes)); !types.IsAtEnd();) {
        if (types.ReadUInt16() == EStunDontFragment)
            return true;
    }
    return false;
}

const char* Word(bool value)
{
    return value ? "true" : "false";
}

} // namespace

TurnAllocateResult ESocket::TurnAllocate(const TurnAllocateOptions& options)
{
    const bool token = IsUsingAuthToken();
    const bool hasUsername = !GetTurnCredentials().username.empty();
    const char* const switchName = options.checkCredentials ? ", CheckTurnCredentials: " : "";
    const char* const switchValue = options.checkCredentials ? Word(*options.checkCredentials) : "";
    Log(10, "ESocket::TurnAllocate: Lifetime: ", options.lifetime,
        ", TurnAuthToBeEnforced: ", Word(m_bTurnAuthToBeEnforced), ", AuthenticationTokenPresent: ", Word(token),
        ", TURN Username/Password: ", Word(hasUsername), switchName, switchValue);
    if (!GetTurnServerAddrPort().IsValid())
        return ETurnAllocateFailed;
    if (m_bTurnAuthToBeEnforced && options.checkCredentials.value_or(true) && !token && !hasUsername)
        return ETurnAllocateFailed;

    TurnAllocateResult result = RequestAllocation(options);
    if (token && (result == ETurnAllocateSuccess || result == ETurnAllocateTokenRefused))
        return result;
    if (result != ETurnAllocateChallenged) {
        Log(6, "Not proceeding to second allocation request.");
        return result;
    }
    result = RequestAllocation(options);
    if (result != ETurnAllocateSuccess)
        Log(6, "Second allocation request failed.");
    return result;
}

TurnTransaction ESocket::BuildAllocateTransaction(const TurnAllocateOptions& options)
{
    PAL::Critical_Section lock(m_pMutex);
    m_bDontFragment = options.dontFragment && !IsStream();
    m_bSendSoftware = options.sendSoftware;
    const bool msOcs = m_bMsOcsMode;
    const TurnAllocateRequest request{.msOcs = msOcs,
                                      .udpRelay = m_bUdpRelay,
                                      .lifetime = options.lifetime,
                                      .bandwidth = msOcs ? std::optional(options.bandwidth) : std::nullopt,
                                      .sequenceValue = CTurnClient::IncrementMsSequenceNumber(m_MsSequence),
                                      .evenPort = static_cast<uint8_t>(options.evenPort & kEvenPortMask),
                                      .dontFragment = m_bDontFragment,
                                      .addSoftware = !msOcs};
    CTurnClient client = MakeClient();
    client.SetAuthenticationEnforced(m_bTurnAuthToBeEnforced);
    CBaseStunMessage message;
    std::vector<uint8_t> bytes = client.GenerateAllocateRequest(message, request);
    return MakeTransaction({.type = EStunAllocateRequest}, message,
                           msOcs ? FrameForMsTurnServer(std::move(bytes)) : std::move(bytes));
}

TurnAllocateResult ESocket::RequestAllocation(const TurnAllocateOptions& options)
{
    const CStunServerAddress server = GetTurnServer();
    if (const int wait = ConnectToTurnServer(server.m_iTi, {Load(m_proxy.address.m_iTi), server.m_iTi});
        wait != kWaitReady) {
        Log(5, "WARNING @ ESocket::RequestAllocation() # ", wait == kWaitTimeout ? "Timeout" : "Select exception",
            ", returning -3");
        return ETurnAllocateConnectFailed;
    }
    const TurnTransaction transaction = BuildAllocateTransaction(options);
    if (transaction.bytes.empty()) {
        Log(4, "Allocation request is empty!");
        return ETurnAllocateFailed;
    }

    Exchange exchange(*this, transaction.id, server.GetAddrPort(),
                      {.foreignId = "TransactionID in response do not match request"});
    const Schedule schedule = m_bMsOcsMode ? MsSchedule(IsStream()) : StandardSchedule(server, IsStream());
    for (int i = 0; i < schedule.tries; ++i) {
        Log(9, "Try no: ", i + 1, ", timeout: ", schedule.WaitOf(i));
        if (!exchange.Send(transaction.bytes)) {
            Log(4, "Failed to send allocation request ", transaction.bytes.size());
            return ETurnAllocateFailed;
        }
        const auto outcome = exchange.Await(schedule.WaitOf(i));
        if (outcome == Exchange::EOutcome::Answered)
            return JudgeAllocateAnswer(exchange.GetAnswer());
        if (outcome == Exchange::EOutcome::Failed) {
            Log(6, "RecvFromWithTimeout returned: -1");
            return ETurnAllocateFailed;
        }
        if (m_bMsOcsMode && options.lifetime == 0) {
            Log(10, "@ ESocket::RequestAllocation Lifetime value is zero and release connect...");
            return ETurnAllocateSuccess;
        }
        Log(6, "Timeout while waiting for allocation response");
    }
    Log(9, "Timeout waiting for response to allocation request");
    return exchange.OnlyStrangersAnswered() ? ETurnAllocateForeignSource : ETurnAllocateNoAnswer;
}

TurnAllocateResult ESocket::JudgeAllocateAnswer(const CBaseStunMessage& answer)
{
    if (answer.GetType() == EStunAllocateErrorResponse)
        return JudgeAllocateError(answer);
    if (answer.GetType() != EStunAllocateResponse) {
        Log(4, "ERROR @ ESocket::RequestAllocation() # Unexpected response from TURN. Type: ", answer.GetType());
        return ETurnAllocateFailed;
    }
    if (!GetBwResponseKind(answer) && PassesIntegrityRule(answer) && ProcessTurnAllocateResponse(answer))
        return ETurnAllocateSuccess;
    Log(4, "ERROR @ ESocket::RequestAllocation() # Failed to parse allocation response from UpdateTurnState");
    return ETurnAllocateFailed;
}

TurnAllocateResult ESocket::JudgeAllocateError(const CBaseStunMessage& answer)
{
    uint32_t code = 0;
    std::string reason;
    if (!answer.GetError(code, reason)) {
        Log(6, "Failed to get error code from allocation error response");
        return ETurnAllocateFailed;
    }
    if (IsAuthenticationError(code)) {
        Log(6, "Authentication error for TURN.");
        return ETurnAllocateAuthenticationError;
    }
    switch (code) {
    case EStunTryAlternate:
    case EStunUnauthorized: return IsUsingAuthToken() ? ETurnAllocateTokenRefused : LearnChallenge(answer, code);
    case EStunStaleNonce: return LearnChallenge(answer, code);
    case EStunInvalidTransport:
    case EStunUnsupportedTransport:
        Log(6, "Error @RequestAllocation: ", reason);
        return static_cast<TurnAllocateResult>(code);
    case EStunAllocationMismatch:
        Log(6, "Error @RequestAllocation: Allocation Mis-match error for TURN.");
        return ETurnAllocateMismatch;
    case EStunAdmissionRefused:
        Log(6, "Error @RequestAllocation: CAC policy available, ", reason);
        return ETurnAllocateAdmissionRefused;
    }
    if (code == EStunUnknownAttribute && ListsDontFragment(answer)) {
        Store(m_bDontFragment, false);
        Log(4, "EStunDontFragment unknown to server?");
    } else {
        Log(4, "ERROR @ ESocket::RequestAllocation() # Unexpected response from TURN. Error code: ", code,
            ", reason: ", reason);
    }
    return ETurnAllocateFailed;
}

TurnAllocateResult ESocket::LearnChallenge(const CBaseStunMessage& answer, uint32_t code)
{
    TurnChallenge challenge;
    const bool hasNonce = answer.GetAttribute(m_bMsOcsMode ? EStunMsNonce : EStunNonce, challenge.nonce);
    const bool hasRealm = answer.GetAttribute(m_bMsOcsMode ? EStunMsRealm : EStunRealm, challenge.realm);
    if (!answer.GetAddressAttribute(EStunMsAlternateServer, challenge.alternateServer))
        answer.GetAddressAttribute(EStunAlternateServer, challenge.alternateServer);

    // A redirect needs neither realm nor nonce (RFC 5389, section 11).
    if (!StoreRealmAndNonce(challenge) && code != EStunTryAlternate) {
        Log(6, !hasNonce   ? "Nonce not found in the allocate error response"
               : !hasRealm ? "Realm not found in the allocate error response"
                           : "Realm/nonce missing in allocation error response!");
        return ETurnAllocateFailed;
    }
    return FollowRedirect(challenge.alternateServer, code);
}

bool ESocket::StoreRealmAndNonce(const TurnChallenge& challenge)
{
    if (challenge.realm.empty() || challenge.nonce.empty())
        return false;
    PAL::Critical_Section lock(m_pMutex);
    m_credentials.realm = challenge.realm;
    m_credentials.nonce = challenge.nonce;
    m_bOwnsNonce = true;
    return true;
}

TurnAllocateResult ESocket::FollowRedirect(IpPortPair alternate, uint32_t code)
{
    PAL::Critical_Section lock(m_pMutex);
    // Over UDP an edge server's load balancer names the real server in the challenge itself.
    const bool implied = !IsStream() && alternate.IsValid() && alternate.m_u32Ip != m_TurnServer.m_u32Ip;
    if (code != EStunTryAlternate && !implied)
        return ETurnAllocateChallenged;
    if (!alternate.IsValid())
        return ETurnAllocateFailed;
    m_redirectedFrom = GetStoredRemote();
    SetTurnServerAddrPort(alternate);
    return ETurnAllocateAlternateServer;
}

int ESocket::TurnRefresh(uint32_t lifetime, bool wait)
{
    Notify("ESocket::TurnRefresh");
    if (lifetime == 0 && m_bMsOcsMode)
        return ReleaseMsAllocation(wait);

    TurnTransaction transaction;
    {
        PAL::Critical_Section lock(m_pMutex);
        if (!HoldsAllocation() || !m_TurnServer.IsValid())
            return -1;
        transaction = BuildTransaction({.type = EStunRefreshRequest, .lifetime = lifetime});
        if (!wait)
            return SendTransaction(transaction) ? 0 : -1;
    }
    return RunRefreshExchange(transaction);
}

int ESocket::ReleaseMsAllocation(bool wait)
{
    if (m_bBandwidthManagement)
        return SendBwReservationUpdateRequest(0, {}, m_u32BwUpdateParam, {}) ? 1 : 0;
    const TurnAllocateOptions release{.lifetime = 0, .sendSoftware = Load(m_bSendSoftware)};
    if (wait)
        return TurnAllocate(release);
    PAL::Critical_Section lock(m_pMutex);
    return m_TurnServer.IsValid() && SendTransaction(BuildAllocateTransaction(release)) ? 0 : -1;
}

int ESocket::RunRefreshExchange(const TurnTransaction& transaction)
{
    const CStunServerAddress server = GetTurnServer();
    const Schedule schedule = StandardSchedule(server, IsStream());
    Exchange exchange(*this, transaction.id, server.GetAddrPort(), {});
    for (int i = 0; i < schedule.tries; ++i) {
        if (!exchange.Send(transaction.bytes))
            return -1;
        const auto outcome = exchange.Await(schedule.WaitOf(i));
        if (outcome == Exchange::EOutcome::TimedOut)
            continue;
        if (outcome == Exchange::EOutcome::Failed) {
            Log(4, "Error on select: ", GetLastNetworkError());
            return -1;
        }

        const CBaseStunMessage& answer = exchange.GetAnswer();
        PAL::Critical_Section lock(m_pMutex);
        ExpectAnswer(transaction);
        const bool accepted = UpdateTurnState(answer);
        if (answer.GetType() != EStunRefreshResponse || !accepted)
            return accepted && IsChallenge(answer) ? kRefreshChallenged : -1;
        if (const int64_t nextWaitMs = schedule.WaitOf(i + 1); !IsStream() && nextWaitMs != schedule.firstWaitMs)
            m_TurnServer.UpdateRto(static_cast<int32_t>(std::min<int64_t>(nextWaitMs, INT32_MAX)));
        return 0;
    }
    return -1;
}
