/*
 * Carries one candidate pair from Frozen through Waiting and InProgress to Succeeded or Failed.
 * PerformCheck creates the transaction and starts its requests, ProcessResponse filters what comes
 * back, and ConcludeCheck settles the result. Role changes, revival and nomination go through
 * StartRequests, which generates new requests for the same transaction object. State changes after
 * construction pass through SetState, which tells the listener. When a response reveals a new
 * mapped address, HandOverTo equips another pair to be nominated in place of this one.
 */
#include "ice/IceCheckCandidatePair.h"

#include "Sources/log/Log.h"
#include "Sources/pal/Clock.h"
#include "Sources/relay/ESocket.h"
#include "ice/IceBindingClient.h"
#include "ice/IceCandidateList.h"
#include "ice/StunTransaction.h"

#include <algorithm>
#include <utility>

namespace {

// As long as the channel waits for the answer to a Connect.
constexpr int64_t kDataConnectionTimeoutMs = 39000;

// The peer gives this priority to a peer-reflexive candidate that it learns from the check, so the
// local type preference is replaced: 0x7EFFFFFF is sent as 0x6EFFFFFF. A relayed candidate gets
// type preference 0 instead and stays behind the others.
uint32_t GetPriorityAttribute(const CCandidate& local)
{
    return local.IsRelay() ? WithoutTypePreference(local.GetPriority()) : AsPeerReflexivePriority(local.GetPriority());
}

// One server-reflexive end is enough, but simultaneous open counts only when both ends use it. The
// answer becomes the keepTrying flag of the transaction's path.
bool IsWorthRedialling(const CCandidate& local, const CCandidate& remote)
{
    return local.GetType() == ECandidateType::ServerReflexive || remote.GetType() == ECandidateType::ServerReflexive ||
           (local.GetTransport() == ECandidateTransport::TcpSimultaneousOpen &&
            remote.GetTransport() == ECandidateTransport::TcpSimultaneousOpen);
}

} // namespace

CIceCheckCandidatePair::CIceCheckCandidatePair(CandidatePtr local, CandidatePtr remote, SocketPtr socket,
                                               IceCheckSettings settings, bool controlling)
    : m_pLocalCandidate(std::move(local)), m_pRemoteCandidate(std::move(remote)), m_pSocket(std::move(socket)),
      m_settings(std::move(settings)), m_bControlling(controlling)
{
    ComputePriority(controlling);
}

CIceCheckCandidatePair::CIceCheckCandidatePair(const CIceCheckCandidatePair& other, CandidatePtr local)
    : CIceCheckCandidatePair(std::move(local), other.m_pRemoteCandidate, other.m_pSocket, other.m_settings,
                             other.m_bControlling)
{
    // Written directly, as the new pair has no listener to tell yet. The priority is not copied:
    // the delegated constructor computed it from the new local candidate.
    m_eState = other.GetStoredState();
    m_bTriggered = other.m_bTriggered;
    m_bFavored = other.m_bFavored;
    m_bImplementationVersion = other.m_bImplementationVersion;
}

CIceCheckCandidatePair::~CIceCheckCandidatePair() = default;

std::string CIceCheckCandidatePair::GetFoundation() const
{
    return m_pLocalCandidate->GetFoundation() + m_pRemoteCandidate->GetFoundation();
}

std::string CIceCheckCandidatePair::ToString() const
{
    return "Local:  " + m_pLocalCandidate->GetSdpLine() + "Remote: " + m_pRemoteCandidate->GetSdpLine() +
           "Pair priority: " + std::to_string(GetPriority()) +
           ", state : " + std::to_string(static_cast<int>(GetStoredState())) + "\r\n";
}

// RFC 5245 section 5.7.2.
void CIceCheckCandidatePair::ComputePriority(bool controlling)
{
    // Both agents get the same number, because g belongs to the controlling side on either end.
    // With g = 5 and d = 3 the upper half is 3 and the lower half 11; with the values exchanged
    // the lower half is 10. The OR equals a sum while priorities stay below 2^31, so that the
    // lower half fits in 32 bits.
    const uint64_t g = (controlling ? m_pLocalCandidate : m_pRemoteCandidate)->GetPriority();
    const uint64_t d = (controlling ? m_pRemoteCandidate : m_pLocalCandidate)->GetPriority();
    m_u64Priority = (std::min(g, d) << 32) | (2 * std::max(g, d) + (g > d ? 1 : 0));
}

EIceCheckState CIceCheckCandidatePair::GetState()
{
    // A time-out is noticed by asking: until this is called, a check that has timed out can remain
    // stored as InProgress.
    const EIceCheckState state = m_eState;
    if (state == EIceCheckState::InProgress && m_pTransaction && m_pTransaction->IsTimedOut())
        SetState(EIceCheckState::Failed);
    return state;
}

void CIceCheckCandidatePair::SetState(EIceCheckState state)
{
    // The exchange reads and replaces the state in one step, so when two threads set the same
    // state, one of them reports the change. The state changes even without a listener.
    const EIceCheckState oldState = m_eState.exchange(state);
    if (oldState == state)
        return;
    if (const auto listener = m_pListener.lock())
        listener->OnStateChanged(oldState, state, *this);
    else
        Log(6, "@ CIceCheckCandidatePair::SetState() # ICE state change listener not set.");
}

void CIceCheckCandidatePair::MoveFromFrozenToWaitingState()
{
    if (m_eState == EIceCheckState::Frozen)
        SetState(EIceCheckState::Waiting);
}

void CIceCheckCandidatePair::MoveFromWaitingToFrozenState()
{
    if (m_eState == EIceCheckState::Waiting)
        SetState(EIceCheckState::Frozen);
}

void CIceCheckCandidatePair::SetType(bool triggered)
{
    // The flag is stored in any state, but an unchanged type or a check that is not in progress is
    // not reported.
    if (std::exchange(m_bTriggered, triggered) == triggered || m_eState != EIceCheckState::InProgress)
        return;
    const auto listener = m_pListener.lock();
    if (!listener)
        Log(4, "ERROR @ CIceCheckCandidatePair::", triggered ? "SetTypeTriggered" : "SetTypePeriodic",
            "() # ICE state is IN-PROGRESS and type is ", triggered ? "triggered" : "periodic",
            ". But ICE state change listener is not set.");
    else if (triggered)
        listener->OnTypeTriggered(*this);
    else
        listener->OnTypePeriodic(*this);
}

void CIceCheckCandidatePair::SetFavored(bool favored)
{
    if (const auto listener = m_pListener.lock()) {
        // Stored before the call, so the listener already sees the new value. Setting the same
        // value again is reported again.
        m_bFavored = favored;
        listener->OnFavoredChanged(*this, favored);
    }
}

void CIceCheckCandidatePair::SetControlling(bool controlling)
{
    // The role is part of the request, so a check in progress has to start over with new ones. The
    // pair priority is left alone; ComputePriority has to be called for that.
    if (std::exchange(m_bControlling, controlling) != controlling && m_eState == EIceCheckState::InProgress)
        StartRequests(m_bUseCandidate);
}

void CIceCheckCandidatePair::PerformCheck(const IceCredentials& local, const IceCredentials& remote, bool useCandidate)
{
    // The flag is set whatever the state, so a call on a Frozen pair uses up its one start. Move
    // the pair to Waiting first.
    if (std::exchange(m_bPerformed, true) || m_eState != EIceCheckState::Waiting)
        return;
    // A name that did not resolve leaves address 0, which Linux would deliver to this host.
    if (!m_pSocket || NeedsTcpRelayDataConnection() || !m_pRemoteCandidate->GetAddrPort().IsValid())
        return SetState(EIceCheckState::Failed);
    // The transaction has to exist before the state says InProgress, because StartRequests and the
    // listener's callbacks may rely on it from then on.
    CreateTransaction(local, remote);
    SetState(EIceCheckState::InProgress);
    StartRequests(useCandidate);
}

bool CIceCheckCandidatePair::ReviveCheck()
{
    // Failed is not final: a check that timed out can return to InProgress. PerformCheck would
    // refuse it, as the pair was already performed. The new requests keep the earlier
    // use-candidate choice.
    if (m_eState == EIceCheckState::Succeeded || !m_pTransaction ||
        !(m_pTransaction->IsTimedOut() || m_pTransaction->IsAbandoned()))
        return false;
    SetState(EIceCheckState::InProgress);
    StartRequests(m_bUseCandidate);
    return true;
}

bool CIceCheckCandidatePair::IsCheckRunning() const
{
    // The state alone is not enough, since it can still be InProgress after the transaction has
    // timed out.
    return m_eState == EIceCheckState::InProgress && m_pTransaction && m_pTransaction->IsRunning();
}

bool CIceCheckCandidatePair::SendUseCandidate()
{
    Log(6, "@ CIceCheckCandidatePair::SendUseCandidate() # ", Describe(*this));
    if (!m_pTransaction) {
        Log(4, "@ CIceCheckCandidatePair::SendUseCandidate() # NO STUN request message!");
        return false;
    }
    // The state is not touched, so a pair that has succeeded stays so while its nomination is
    // under way.
    StartRequests(true);
    return true;
}

void CIceCheckCandidatePair::ResendRequest()
{
    // No new requests are generated, so the transaction IDs that responses are matched against
    // stay the same.
    if (m_pTransaction)
        m_pTransaction->Send();
}

void CIceCheckCandidatePair::StopCheck()
{
    // ConcludeCheck gets here with the mutex already held by its caller, so the mutex has to let
    // its owner enter again.
    PAL::Critical_Section lock(m_settings.pContext->pMutex);
    if (m_eState != EIceCheckState::Succeeded)
        SetState(EIceCheckState::Failed);
    if (m_pTransaction)
        m_pTransaction->Stop();
}

void CIceCheckCandidatePair::CreateTransaction(const IceCredentials& local, const IceCredentials& remote)
{
    // Kept because later requests are generated from them and responses are verified with them.
    m_localCredentials = local;
    m_remoteCredentials = remote;
    CStunTransaction::Path path;
    // Over a TURN-TCP relay the check has to travel on the data connection that will carry the
    // media, not on the control connection.
    path.pSocket = HasDataConnection() ? GetDataSocket() : m_pSocket;
    path.source = m_pLocalCandidate->GetAddrPort();
    path.destination = m_pRemoteCandidate->GetAddrPort();
    path.throughRelay = m_pLocalCandidate->IsRelay();
    path.keepTrying = !m_settings.msOcs && IsWorthRedialling(*m_pLocalCandidate, *m_pRemoteCandidate);
    m_pTransaction = std::make_shared<CStunTransaction>(m_settings, std::move(path));
}

void CIceCheckCandidatePair::StartRequests(bool useCandidate)
{
    m_bUseCandidate = useCandidate;
    // Remembers the role these requests state. SetControlling restarts a check in progress only,
    // so in other states the pair's role can move on without them.
    m_bRequestControlling = m_bControlling;
    GenerateRequests();
    m_pTransaction->Start();
}

// Until an MS-ICE2 peer has shown that it knows IMPLEMENTATION-VERSION, it gets each request in both forms.
void CIceCheckCandidatePair::GenerateRequests()
{
    const IceBindingClient client(m_settings, m_localCredentials, m_remoteCredentials);
    const std::string foundation = m_pLocalCandidate->GetFoundation();
    const IceCheckParams check{GetPriorityAttribute(*m_pLocalCandidate), m_bUseCandidate, foundation};
    const auto generate = [&](EIceMessageForm form) {
        CBaseStunMessage message;
        message.SetMsOcsMode(m_settings.msOcs);
        auto bytes = client.GenerateIceRequest(message, DescribeAgent(m_settings, m_bControlling, form), check);
        return CStunTransaction::Request{std::move(bytes), message.GetTransactionId(), message.GetTransactionIdHex()};
    };
    CStunTransaction::Request standard;
    CStunTransaction::Request ms;
    // Without msOcs there is just the standard form. With it there are both, until the peer is
    // known to understand the MS form, and then that one alone. A form that is left out stays an
    // empty request.
    if (m_settings.msOcs)
        ms = generate(EIceMessageForm::Ms);
    if (!m_settings.msOcs || !m_bImplementationVersion)
        standard = generate(EIceMessageForm::Standard);
    m_pTransaction->SetRequests(std::move(standard), std::move(ms));
}

std::string CIceCheckCandidatePair::GetRequestTransactionId() const
{
    return m_pTransaction ? m_pTransaction->GetRequest().transactionId : std::string();
}

std::string CIceCheckCandidatePair::GetMsRequestTransactionId() const
{
    return m_pTransaction ? m_pTransaction->GetMsRequest().transactionId : std::string();
}

bool CIceCheckCandidatePair::IsMyTransaction(const std::string& transactionId) const
{
    // An empty ID has to be refused first: a pair without a transaction reports empty IDs, and the
    // two would match.
    return !transactionId.empty() &&
           (transactionId == GetRequestTransactionId() || transactionId == GetMsRequestTransactionId());
}

bool CIceCheckCandidatePair::IsSignedByPeer(const CBaseStunMessage& response) const
{
    return response.IsMessageIntegrityValid(m_remoteCredentials.userFrag, m_remoteCredentials.password);
}

bool CIceCheckCandidatePair::IsAuthentic(const CBaseStunMessage& response, IpPortPair source) const
{
    return IsSignedByPeer(response) && source == m_pRemoteCandidate->GetAddrPort();
}

IceResponseOutcome CIceCheckCandidatePair::ProcessResponse(const CBaseStunMessage& response, IpPortPair source)
{
    if (!m_pTransaction)
        return {EIceResultNoRequest};
    if (!IsMyTransaction(response.GetTransactionId()))
        return {EIceResultOtherTransaction};
    if (!m_settings.msOcs && CStunBindingClient::HasForeignMcid(response, m_settings.mediaComponentId))
        return {EIceResultIgnored};
    // The signature comes before the source address, so a mismatch is reported only for a response
    // the peer signed. An ignored response leaves the check running.
    if (!IsSignedByPeer(response))
        return {EIceResultIgnored};
    if (source != m_pRemoteCandidate->GetAddrPort())
        return {EIceResultSourceMismatch};
    // A repeated or late response gets the result already reached, without another state change.
    if (m_eState == EIceCheckState::Succeeded)
        return {EIceResultSucceeded};
    if (m_eState == EIceCheckState::Failed)
        return {EIceResultFailed};
    return ConcludeCheck(response);
}

IceResponseOutcome CIceCheckCandidatePair::ConcludeCheck(const CBaseStunMessage& response)
{
    StunBindingResult parsed;
    if (!IceBindingClient(m_settings, m_localCredentials, m_remoteCredentials).ParseIceResponse(response, parsed)) {
        Log(6, "CIceCheckCandidatePair::ProcessResponse EIceCheckResult eResult = EIceResultFailed");
        StopCheck();
        return {EIceResultFailed};
    }
    // A bad fingerprint drops this response but does not end the check, so another one can still
    // conclude it.
    if (parsed.errorCode == EStunInvalidFingerprint)
        return {EIceResultIgnored};

    const IpPortPair local = m_pLocalCandidate->GetAddrPort();
    Log(6, "CIceCheckCandidatePair::ProcessResponse EIceCheckResult eResult = EIceResultSucceeded");
    Log(6, "CIceCheckCandidatePair::ProcessResponse u32MappedAddress:", parsed.mapped.m_u32Ip,
        ",u16MappedPort:", parsed.mapped.m_u16Port, ",local addr:", local.m_u32Ip, ",local port", local.m_u16Port);
    // Assumes that the mapped address differs from the local one. If the peer saw port 62000 where
    // the local candidate has 5000, there is a new peer-reflexive candidate; for a relayed
    // candidate a difference is a failure.
    EIceCheckResult result = m_pLocalCandidate->IsRelay() ? EIceResultFailed : EIceResultNewPeerReflexive;
    if (parsed.mapped == local) {
        Log(6, "CIceCheckCandidatePair::ProcessResponse EIceCheckResult eResult = EIceSucceeded");
        // Has to come before StopCheck, which turns a pair that has not succeeded into Failed.
        // That is what happens to this pair when the address is new.
        SetState(EIceCheckState::Succeeded);
        result = EIceResultSucceeded;
    }
    StopCheck();
    return {result, parsed.mapped, m_settings.msOcs && parsed.validFingerprint};
}

void CIceCheckCandidatePair::HandOverTo(const IceCheckPtr& validPair)
{
    m_pValidPair = validPair;
    // The flags are merged, so a nomination the valid pair already had is not lost. A pair with
    // its own transaction needs nothing more.
    validPair->m_bFavored |= m_bFavored;
    validPair->m_bUseCandidate |= m_bUseCandidate;
    if (validPair->m_pTransaction)
        return;
    // The data socket goes first, since CreateTransaction picks the path by it. No request is sent
    // here; SendUseCandidate can do that later, while the performed flag keeps PerformCheck from
    // starting a check.
    if (HasDataConnection())
        validPair->SetDataSocket(GetDataSocket());
    validPair->m_bPerformed = true;
    validPair->CreateTransaction(m_localCredentials, m_remoteCredentials);
}

bool CIceCheckCandidatePair::UsesTcpRelay() const
{
    return !m_settings.msOcs && m_pLocalCandidate->IsRelay() && m_pSocket && !m_pSocket->IsUdpRelay();
}

bool CIceCheckCandidatePair::NeedsTcpRelayDataConnection() const
{
    return UsesTcpRelay() && !HasDataConnection();
}

CIceCheckCandidatePair::SocketPtr CIceCheckCandidatePair::GetControllConnectionSocket() const
{
    if (UsesTcpRelay())
        return m_pSocket;
    Log(4, "@CIceCheckCandidatePair::GetControllConnectionSocket### Controll connction found NULL");
    return nullptr;
}

void CIceCheckCandidatePair::MarkAwaitingDataConnection()
{
    // The first call fixes the deadline and later calls do not extend it. Marked at 1000 ms, the
    // pair is overdue from 40000 ms on.
    if (!m_dataConnectionDeadline)
        m_dataConnectionDeadline = PAL::GetTimeMs() + kDataConnectionTimeoutMs;
}

void CIceCheckCandidatePair::StopIfDataConnectionIsOverdue()
{
    if (IsAwaitingDataConnection() && PAL::GetTimeMs() >= *m_dataConnectionDeadline)
        StopCheck();
}

CIceCheckCandidatePair::SocketPtr CIceCheckCandidatePair::GetDataSocket() const
{
    PAL::Critical_Section lock(m_dataSocketMutex);
    return m_pDataSocket;
}

void CIceCheckCandidatePair::SetDataSocket(SocketPtr socket)
{
    PAL::Critical_Section lock(m_dataSocketMutex);
    // The swap leaves the old socket in the parameter, which outlives the lock, so this reference
    // is released outside the mutex.
    m_pDataSocket.swap(socket);
    // Set after the socket is in place, so a thread that sees the flag also finds the socket.
    m_bDataConnection = true;
}
