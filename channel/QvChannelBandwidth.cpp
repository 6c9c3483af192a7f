// Bandwidth management with an MS-TURN edge server: its policy on candidates, and the reservation for the chosen pair.
#include "Sources/relay/ESocket.h"
#include "channel/QvChannel.h"
#include "ice/IceCheckCandidatePair.h"
#include "session/Session.h"
#include "stun/StunWire.h"

namespace {

// Milliseconds that CommitBW allows for an answer, counted from a request that went out. A request
// that could not be sent posts the failure event at once and starts no timer.
constexpr int32_t kCommitTimeoutMs = 5000;
// Seconds that UpdateBW asks for. The timing of the next update rests on the lifetime in the
// server's answer, not on this value.
constexpr uint32_t kRequestedLifetimeSeconds = 600;

// The four values are positional: minimum before maximum, send before receive. They are read from
// the options at each call, so a changed option reaches the server with the next commit or update.
BwReservationAmount AmountOf(const QvChannelOptions& options)
{
    const auto read = [&options](EQvChannelOption option) { return static_cast<uint32_t>(options.GetOption(option)); };
    return {read(EQvOptionMinSendBandwidth), read(EQvOptionMaxSendBandwidth), read(EQvOptionMinReceiveBandwidth),
            read(EQvOptionMaxReceiveBandwidth)};
}

// A relayed candidate names two sites: the relay's, and the one behind it.
void DescribeSites(const CCandidate& candidate, IpPortPair& site, std::optional<IpPortPair>& relaySite)
{
    // For a relayed candidate the related address is the site and the candidate's own address is
    // the relay's. For the other types relaySite stays empty, and SendBwCommitRequest reads two
    // empty relay sites as a direct path.
    if (candidate.IsRelay()) {
        site = candidate.GetRelatedAddress().GetAddrPort();
        relaySite = candidate.GetAddrPort();
    } else {
        site = candidate.GetAddrPort();
    }
}

} // namespace

// The ban comes from the policy that the relay socket holds. Wherever that policy can't be
// consulted the answer is false, so a candidate is dropped only on an explicit ban.
bool CQvChannel::IsForbiddenCandidate(const CandidatePtr& candidate, bool local) const
{
    if (!candidate) {
        Log(4, "ERROR @ CQvChannel::IsForbiddenCandidate() # Invalid argument found.");
        return false;
    }
    if (!IsMsOcsMode() || !IsBandwidthManagementEnabled())
        return false;
    // The candidate's transport picks the socket: a UDP candidate asks the UDP allocation first
    // and falls back to the TCP one, while a TCP candidate asks only the TCP one.
    const SocketPtr relaySocket = FindAllocation(candidate->IsUdp());
    if (!relaySocket)
        return false;
    const BwReservationState policy = relaySocket->GetBwReservationState();
    switch (candidate->GetType()) {
    case ECandidateType::Host:
    // For these two types a nonzero value bans the whole side; the candidate's address isn't
    // compared.
    case ECandidateType::ServerReflexive: return (local ? policy.forbiddenLocalSite : policy.forbiddenRemoteSite) != 0;
    case ECandidateType::Relay:
        // A local relay candidate is banned by any nonzero value, a remote one only if its IP
        // equals the banned one, whatever its port. The test against zero keeps "no ban" from
        // matching a candidate whose IP is zero.
        return local ? policy.forbiddenLocalRelaySite != 0
                     : policy.forbiddenRemoteRelaySite != 0 &&
                           policy.forbiddenRemoteRelaySite == candidate->GetAddrPort().m_u32Ip;
    default: return false;
    }
}

// The UDP relay socket if it is preferred and holds an allocation, else the TCP relay socket if that does.
CQvChannel::SocketPtr CQvChannel::FindAllocation(bool preferUdp) const
{
    // The mutex guards the socket fields of m_pSockInfo, so both lookups see one consistent state.
    PAL::Critical_Section lock(m_pMutex);
    if (preferUdp && HoldsAllocation(m_pSockInfo->m_pUdpRelaySocket))
        return m_pSockInfo->m_pUdpRelaySocket;
    const SocketPtr stream = m_pSockInfo->GetFirstValidTcpRelaySocket();
    return HoldsAllocation(stream) ? stream : nullptr;
}

// Nothing is cached: the socket is worked out anew from the current selection at each call. The
// response handlers use it too, so they process an answer on the socket that fits the selection at
// that moment.
CQvChannel::SocketPtr CQvChannel::GetRelaySocketForBWM() const
{
    const SocketPtr selected = GetSelectedMemberSocket();
    if (!selected) {
        Log(4, "ERROR @ CQvChannel::GetRelaySocketForBWM() # Selected member socket not found.");
        return nullptr;
    }
    // A selected UDP socket leads to the UDP relay socket first and then the TCP one. A selected
    // stream leads straight to the TCP one.
    SocketPtr socket = FindAllocation(!selected->IsStream());
    Log(9, "@ CQvChannel::GetRelaySocketForBWM() # Valid ", socket && !socket->IsStream() ? "UDP" : "TCP",
        " relay socket ", socket ? "found." : "NOT found.");
    return socket;
}

// The outcome arrives as an event. A missing relay socket or a failed send posts
// EQvEventBandwidthCommitFailed from here, while success is posted later by
// ReceiveBwReservationCommitResponse.
void CQvChannel::CommitBW(const CIceCheckCandidatePair& pair)
{
    // ReceiveBwReservationCommitResponse sets this flag once an answer is accepted, so a new
    // attempt after a failed one still gets through. A call that is turned away here posts no
    // event.
    if (m_bBandwidthCommitted) {
        ::Log(4, "ERROR @ CQvChannel::CommitBW() # Attempt to commit BW again when BW is already committed.");
        return;
    }
    const SocketPtr relaySocket = GetRelaySocketForBWM();
    if (!relaySocket) {
        Log(4, "ERROR @ CQvChannel::CommitBW() # Relay socket for committing bandwidth not found.");
        PostEvent(EQvEventBandwidthCommitFailed);
        return;
    }
    Log(6, "@ CQvChannel::CommitBW() # About to commit for ICE selected ", pair);
    // True means only that the request went out; the reservation isn't granted until the answer
    // has been processed.
    const bool sent = SendBwCommitRequest(pair, relaySocket);
    if (sent)
        Schedule(EQvChannelItem::EItemBandwidthCommitTimeout, kCommitTimeoutMs);
    else
        PostEvent(EQvEventBandwidthCommitFailed);
    Log(6, "@ CQvChannel::CommitBW() # CommitBW() returned ", sent ? 0 : -1);
}

bool CQvChannel::SendBwCommitRequest(const CIceCheckCandidatePair& pair, const SocketPtr& relaySocket)
{
    BwReservationRequest request;
    DescribeSites(*pair.GetLocalCandidate(), request.localSite, request.localRelaySite);
    DescribeSites(*pair.GetRemoteCandidate(), request.remoteSite, request.remoteRelaySite);
    // This comes before AmountOf because both work on m_Options: the request is then built from
    // options that already hold the granted limits. The path is direct only if neither side is
    // relayed, so a local host candidate paired with a remote relay one takes the relay limits.
    ApplyGrantedBandwidth(!request.localRelaySite && !request.remoteRelaySite, *relaySocket);
    request.amount = AmountOf(m_Options);
    request.serviceQuality = m_Options.GetReservationParameter();

    const std::shared_ptr<CSession> session = GetMediaSession();
    // Without a session the request still goes out, with a default location profile and an empty
    // SIP identifier.
    const LocationProfile location = session ? session->GetLocationProfile() : LocationProfile{};
    // The order is positional, with the peer's location ahead of our own, and each value is cut to
    // one byte.
    request.location = {static_cast<uint8_t>(location.peerLocation), static_cast<uint8_t>(location.selfLocation),
                        static_cast<uint8_t>(location.federation)};
    request.sipIdentifier = session ? session->GetSipDialogIdentifier() : std::string();

    // The receivers and the poller must be in place before the request leaves, or a quick answer
    // could arrive with nobody to take it.
    PrepareBwExchange(relaySocket);
    return relaySocket->SendBwReservationCommitRequest(request);
}

// Unlike CommitBW, this reports no failure by event and starts no answer timeout. The next update
// is timed by ReceiveBwReservationUpdateResponse when it accepts the answer.
void CQvChannel::UpdateBW()
{
    const SocketPtr relaySocket = GetRelaySocketForBWM();
    if (!relaySocket) {
        Log(4, "ERROR @ CQvChannel::UpdateBW() # Relay socket for updating bandwidth not found.");
        return;
    }
    Log(6, "Sending ", relaySocket->IsStream() ? "TCP" : "UDP", " allocation Update request");
    const std::shared_ptr<CSession> session = GetMediaSession();
    PrepareBwExchange(relaySocket);
    relaySocket->SendBwReservationUpdateRequest(kRequestedLifetimeSeconds, AmountOf(m_Options),
                                                m_Options.GetReservationParameter(),
                                                session ? session->GetSipDialogIdentifier() : std::string());
}

// With the socket polled, a request returns at once and the poller brings the answer; a timer repeats it meanwhile.
void CQvChannel::PrepareBwExchange(const SocketPtr& relaySocket)
{
    // Both receivers are set whichever request follows, so commit and update share this
    // preparation.
    relaySocket->SetBwCommitResponseReceiver(SharedFromThis());
    relaySocket->SetBwUpdateResponseReceiver(SharedFromThis());
    // The flag keeps a socket that the poller already reads from being registered again.
    if (!relaySocket->m_bReadByPoller)
        RegisterSocket(relaySocket);
    // TCP repeats lost data itself, so only a datagram socket needs the timer.
    if (!relaySocket->IsStream())
        Schedule(EQvChannelItem::EItemBandwidthRetransmit, ESocket::kBwRetransmitMs, relaySocket.get());
}

// Each successful repeat sets the timer for the next, always at the same interval. The chain ends
// when the socket is gone or RetransmitBwReservationRequest returns false.
void CQvChannel::RetransmitBwRequest(const SocketPtr& relaySocket)
{
    if (relaySocket && relaySocket->RetransmitBwReservationRequest())
        Schedule(EQvChannelItem::EItemBandwidthRetransmit, ESocket::kBwRetransmitMs, relaySocket.get());
}

void CQvChannel::ReceiveBwReservationCommitResponse(const CBaseStunMessage& response)
{
    Log(8, "@ CQvChannel::ReceiveBwReservationCommitResponse()");
    const SocketPtr relaySocket = GetRelaySocketForBWM();
    uint32_t lifetime = 0;
    if (!relaySocket) {
        Log(4, "ERROR @ CQvChannel::ReceiveBwReservationCommitResponse() # Relay socket not found.");
    } else if (relaySocket->ProcessBwReservationCommitResponse(response, lifetime)) {
        // A repeated answer that is accepted sets the update timer again, though the event below
        // is posted only once.
        ScheduleBandwidthUpdate(lifetime);
        // The exchange tests and sets in one step, so of two answers handled at once only one sees
        // false and posts the event.
        if (!m_bBandwidthCommitted.exchange(true))
            PostEvent(EQvEventBandwidthCommitted);
    }
}

void CQvChannel::ReceiveBwReservationUpdateResponse(const CBaseStunMessage& response)
{
    Log(8, "@ CQvChannel::ReceiveBwReservationUpdateResponse()");
    const SocketPtr relaySocket = GetRelaySocketForBWM();
    if (!relaySocket) {
        Log(4, "ERROR @ CQvChannel::ReceiveBwReservationUpdateResponse() # Relay socket not found.");
        return;
    }
    // The commit judged this by the chosen pair's candidates; here it is the channel's present
    // connection type that decides which limits apply.
    const bool direct = GetConnectionType() == EQvConnectionP2P;
    uint32_t lifetime = 0;
    const bool accepted = relaySocket->ProcessBwReservationUpdateResponse(response, lifetime, direct);
    // This must follow the processing above, since it reads the state that the socket holds
    // afterwards. It runs for a refused answer too, whereas the update timer is set only for an
    // accepted one.
    ApplyGrantedBandwidth(direct, *relaySocket);
    if (accepted) {
        ::Log(6, "@ ReceiveBwReservationUpdateResponse update life time is : ", lifetime);
        ScheduleBandwidthUpdate(lifetime);
    }
}

// Copies the host or the relay limits from the socket's state into the matching pair of options,
// then makes them the reservation maximum. The other pair of options is not written.
void CQvChannel::ApplyGrantedBandwidth(bool direct, const ESocket& relaySocket)
{
    const BwReservationState state = relaySocket.GetBwReservationState();
    const BwLimits& granted = direct ? state.host : state.relay;
    m_Options.SetOption(direct ? EQvOptionHostSendBandwidth : EQvOptionRelaySendBandwidth, granted.send);
    m_Options.SetOption(direct ? EQvOptionHostReceiveBandwidth : EQvOptionRelayReceiveBandwidth, granted.receive);
    m_Options.SetReservationMaximum(static_cast<int32_t>(granted.send), static_cast<int32_t>(granted.receive));
}

// At nine tenths of the reservation's lifetime.
void CQvChannel::ScheduleBandwidthUpdate(uint32_t lifetimeSeconds)
{
    // Nine tenths of a second is 900 ms, so 600 s gives 540000 ms and leaves 60 s for the
    // exchange. The widening comes before the multiplication because 32 bits would overflow above
    // 4772185 s. A lifetime of zero cancels the pending update.
    if (lifetimeSeconds > 0)
        Schedule(EQvChannelItem::EItemBandwidthUpdate, int64_t{lifetimeSeconds} * 900);
    else
        Cancel(EQvChannelItem::EItemBandwidthUpdate);
}

// The text is empty both without a relay socket and while the socket still holds a default id, so
// callers can't tell the two apart except in the log.
std::string CQvChannel::GetReservationId() const
{
    const SocketPtr relaySocket = GetRelaySocketForBWM();
    if (!relaySocket) {
        Log(4, "ERROR @ CQvChannel::GetReservationId() # Relay socket for BWM not found.");
        return {};
    }
    const BwReservationId id = relaySocket->GetBwReservationState().reservationId;
    if (id == BwReservationId{}) {
        Log(1, "GetReservationId: empty");
        return {};
    }
    std::string text = StunWire::ToHex(id, StunWire::EHexCase::Lower, " ");
    Log(1, "GetReservationId: ", text);
    return text;
}
