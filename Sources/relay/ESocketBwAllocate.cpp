#include "Sources/relay/ESocket.h"

#include "Sources/log/Log.h"
#include "Sources/relay/ESocketExchange.h"

using namespace PAL::Network;

namespace {

constexpr int kDatagramTries = 9;
constexpr int kDatagramWaitMs = 650;
constexpr int kStreamWaitMs = 7900;

const char* AdmissionRefusedText(bool stream, bool first)
{
    if (stream)
        return first ? "Error @TurnAllocate(TCP first response)" : "Error @ ESocket::TurnAllocate() # (TCP)";
    return first ? "Error @TurnAllocate(UDP first response)" : "Error @TurnAllocate (UDP)";
}

} // namespace

// One allocation with a bandwidth check: a first request and, when that is challenged, a signed second one.
class ESocket::BwAllocation {
public:
    BwAllocation(ESocket& socket, const BwAllocateOptions& options)
        : m_socket(socket), m_options(options), m_bStream(socket.IsStream())
    {}

    TurnAllocateResult Run();

private:
    TurnTransaction BuildRequest();
    TurnAllocateResult Transact(const TurnTransaction& transaction);
    std::optional<TurnAllocateResult> Judge(const CBaseStunMessage& answer);
    std::optional<TurnAllocateResult> JudgeError(const CBaseStunMessage& answer);
    TurnAllocateResult LearnChallenge(const CBaseStunMessage& answer, uint32_t code);
    TurnAllocateResult ApplySuccess(const CBaseStunMessage& answer);
    void ApplySiteVerdicts(const BwCheckResult& check);
    const char* GetTransportTag() const { return m_bStream ? "(TCP)" : "(UDP)"; }

    ESocket& m_socket;
    const BwAllocateOptions& m_options;
    const bool m_bStream;
    bool m_bFirst = true;
    CTurnClient m_client;
};

TurnAllocateResult ESocket::TurnAllocate(const BwAllocateOptions& options)
{
    m_bBandwidthManagement = options.bandwidthManagement;
    Log(6, "ESocket::TurnAllocate");
    if (!GetTurnServerAddrPort().IsValid())
        return ETurnAllocateFailed;
    Notify("ESocket::TurnAllocate");
    if (GetTurnCredentials().username.empty())
        return ETurnAllocateFailed;
    return BwAllocation(*this, options).Run();
}

TurnAllocateResult ESocket::BwAllocation::Run()
{
    const TurnTransaction first = BuildRequest();
    if (first.bytes.empty())
        return ETurnAllocateFailed;
    if (m_socket.ConnectToEdgeServer() != kWaitReady)
        return ETurnAllocateConnectFailed;
    if (!m_options.waitForAnswer) {
        PAL::Critical_Section lock(m_socket.m_pMutex);
        return m_socket.SendTransaction(first) ? ETurnAllocateSuccess : ETurnAllocateFailed;
    }

    const TurnAllocateResult result = Transact(first);
    if (result != ETurnAllocateChallenged)
        return result;
    m_bFirst = false;
    if (m_bStream)
        Log(6, "before 2nd GenerateAllocateRequest");
    const TurnTransaction second = BuildRequest();
    if (m_bStream)
        Log(6, "after 2nd GenerateAllocateRequest");
    return Transact(second);
}

TurnTransaction ESocket::BwAllocation::BuildRequest()
{
    PAL::Critical_Section lock(m_socket.m_pMutex);
    const TurnAllocateRequest request{.msOcs = m_options.msOcs,
                                      .udpRelay = m_socket.m_bUdpRelay,
                                      .lifetime = m_options.lifetime,
                                      .bandwidth = m_options.bandwidth,
                                      .sequenceValue = CTurnClient::IncrementMsSequenceNumber(m_socket.m_MsSequence),
                                      .zeroSequence = !m_options.msOcs};
    m_client = m_socket.MakeLongTermClient();
    CBaseStunMessage message;
    auto bytes = m_client.GenerateAllocateRequest(message, request, m_options.reservation,
                                                  m_options.bandwidthManagement, m_socket.m_LocationProfile);
    return m_socket.MakeTransaction({.type = EStunAllocateRequest}, message,
                                    m_socket.FrameForMsTurnServer(std::move(bytes)));
}

TurnAllocateResult ESocket::BwAllocation::Transact(const TurnTransaction& transaction)
{
    Exchange exchange(m_socket, transaction.id, m_socket.GetTurnServerAddrPort(),
                      {.level = 5,
                       .foreignId = m_bFirst
                                        ? "WARNING @ ESocket:: Transaction ID did not match 1st Allocation request"
                                        : "WARNING @ ESocket:: Transaction ID did not match 2nd Allocation request"});
    for (int tries = m_bStream ? 1 : kDatagramTries; tries > 0; --tries) {
        if (!exchange.Send(transaction.bytes))
            return ETurnAllocateFailed;
        const auto outcome = exchange.Await(m_bStream ? kStreamWaitMs : kDatagramWaitMs);
        if (outcome == Exchange::EOutcome::Failed)
            return ETurnAllocateFailed;
        if (outcome == Exchange::EOutcome::Answered) {
            if (const auto result = Judge(exchange.GetAnswer()))
                return *result;
        } else if (!m_bStream) {
            Log(1, "Timeout happened while waiting for turn ",
                m_bFirst ? "response to first req?" : "allocation success?");
        }
    }
    return exchange.OnlyStrangersAnswered() ? ETurnAllocateForeignSource : ETurnAllocateFailed;
}

// No result: the request is sent again, while tries remain.
std::optional<TurnAllocateResult> ESocket::BwAllocation::Judge(const CBaseStunMessage& answer)
{
    if (m_bStream && m_bFirst)
        Log(6, "Got TURN allocate response");
    if (answer.GetType() == EStunAllocateResponse)
        return ApplySuccess(answer);
    if (!m_bFirst)
        return JudgeError(answer);
    if (answer.GetType() != EStunAllocateErrorResponse)
        return ETurnAllocateFailed;
    if (m_bStream)
        Log(1, "Got TURN allocate error response");
    return JudgeError(answer).value_or(ETurnAllocateFailed);
}

std::optional<TurnAllocateResult> ESocket::BwAllocation::JudgeError(const CBaseStunMessage& answer)
{
    uint32_t code = 0;
    std::string reason;
    if (!answer.GetError(code, reason))
        return std::nullopt;
    if (m_bStream && !m_bFirst)
        Log(6, "@ ESocket::TurnAllocate() # Error code = ", code, ", Reason phrase = ", reason);

    if (m_bFirst && (code == EStunTryAlternate || IsChallenge(answer)))
        return LearnChallenge(answer, code);
    if (IsAuthenticationError(code))
        return ETurnAllocateAuthenticationError;
    if (code == EStunAdmissionRefused) {
        Log(6, AdmissionRefusedText(m_bStream, m_bFirst), ": CAC policy available, ", reason);
        return ETurnAllocateAdmissionRefused;
    }
    if (m_bStream && (code == EStunInvalidTransport || code == EStunUnsupportedTransport)) {
        Log(6, "Error @TurnAllocate: ", reason);
        return static_cast<TurnAllocateResult>(code);
    }
    if (!m_bStream && m_bFirst)
        Log(6, "Error @TurnAllocate: BWM Enabled, ", reason);
    return std::nullopt;
}

TurnAllocateResult ESocket::BwAllocation::LearnChallenge(const CBaseStunMessage& answer, uint32_t code)
{
    Log(6, m_bStream ? "Got TURN allocate error response: unauthorized" : "bIsMSTURNUDPResponse");
    TurnChallenge challenge;
    if (!CTurnClient::ParseMSTURNAllocateErrorResponse(answer, challenge)) {
        if (m_bStream)
            Log(6, "ParseMSTURNAllocateErrorResponse failed!");
        if (code != EStunTryAlternate)
            return ETurnAllocateFailed;
        answer.GetAddressAttribute(EStunMsAlternateServer, challenge.alternateServer);
    }
    if (m_socket.StoreRealmAndNonce(challenge) && m_bStream)
        Log(6, "setting realm and nonce");
    const TurnAllocateResult result = m_socket.FollowRedirect(challenge.alternateServer, code);
    if (result == ETurnAllocateAlternateServer)
        Log(6, "@ ESocket::TurnAllocate() # Received alternate server ", challenge.alternateServer);
    return result;
}

TurnAllocateResult ESocket::BwAllocation::ApplySuccess(const CBaseStunMessage& answer)
{
    const bool edgeless = m_socket.m_bEdgeLess;
    TurnAllocation allocation;
    BwCheckResult check;
    if (!(edgeless ? m_client.ParseBwReservationCheckResponse(answer, allocation, check)
                   : m_client.ParseMSTURNAllocateResponse(answer, allocation, check)))
        return ETurnAllocateFailed;

    PAL::Critical_Section lock(m_socket.m_pMutex);
    BwReservationState& state = m_socket.m_bwState;
    state.host = check.host;
    state.relay = check.relay;
    state.pstnFailOver = check.pstnFailOver;
    if (m_options.bandwidthManagement)
        ApplySiteVerdicts(check);
    if (!edgeless) {
        m_socket.m_RelayedAddrPort = allocation.relayed;
        m_socket.m_MappedAddrPort = allocation.mapped;
    }
    m_socket.m_MsSequence = allocation.sequence;
    m_socket.m_u32TurnBandwidth = allocation.bandwidth;
    m_socket.m_bAllocateResponseSignal = false;
    m_socket.m_bEnableActiveDestination = false;
    m_socket.SetLifetime(allocation.lifetime);
    if (!m_bFirst)
        m_socket.m_bTurnAllocated = true;

    Log(6, m_bStream ? "@ ESocket::TurnAllocate() # TURN " : "@ESocket::TurnAllocate() ",
        "Connection Sequence Number value : ", IpToString(allocation.sequence.number));
    Log(6, "@ ESocket::TurnAllocate() # ", GetTransportTag(), " Bandwidth confirmed. Host: send=", state.host.send,
        ", receive=", state.host.receive, ". Relay: send=", state.relay.send, ", receive=", state.relay.receive);
    if (m_bStream)
        Log(6, "TurnAllocate TCP finished successfully");
    if (state.siteAddressForbidden)
        return ETurnAllocateSiteForbidden;
    return edgeless ? ETurnAllocateFailed : ETurnAllocateSuccess; // Without an edge there is no relay to use.
}

void ESocket::BwAllocation::ApplySiteVerdicts(const BwCheckResult& check)
{
    const auto record = [this](BwSiteVerdict verdict, std::string_view site, uint32_t& forbidden) {
        if (verdict.allowed)
            return;
        forbidden = verdict.address;
        Log(5, "WARNING @ ESocket::TurnAllocate() # ", GetTransportTag(), " Forbidden ", site,
            " site address: ", IpToString(verdict.address));
    };
    BwReservationState& state = m_socket.m_bwState;
    record(check.remote, "remote", state.forbiddenRemoteSite);
    record(check.remoteRelay, "remote relay", state.forbiddenRemoteRelaySite);
    record(check.local, "local", state.forbiddenLocalSite);
    record(check.localRelay, "local relay", state.forbiddenLocalRelaySite);
    if ((!check.local.allowed && !check.localRelay.allowed) || (!check.remote.allowed && !check.remoteRelay.allowed))
        state.siteAddressForbidden = true;
}
