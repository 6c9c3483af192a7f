// Which socket, address and wrapping a send takes.
#include "Sources/relay/ESocket.h"
#include "channel/QvChannel.h"
#include "ice/IceCheckCandidatePair.h"
#include "ice/IceComponentLocalInfoManagerImpl.h"
#include "session/MediaStream.h"

// Works out where an outgoing send goes and returns it as a SendRoute: the kind of send, a socket,
// a destination and the TURN options. Tcp and Tls channels take the stream route; the others go
// over an ICE candidate pair when a component needs ICE, and otherwise over the non-ICE route. The
// route holds its own reference to the socket, so it stays usable after m_pMutex is released. A
// route may carry a null socket: that is logged here, and InternalSendTo later turns it into a
// failure, while an empty optional means that there is no destination at all.
std::optional<SendRoute> CQvChannel::GetStreamRoute() const
{
    PAL::Critical_Section lock(m_pMutex);
    const CSockInfo& sockets = *m_pSockInfo;
    const bool tls = m_eType == EQvChannelType::Tls;
    const IpPort& target = tls ? sockets.m_RemoteAddresses.tls.server : sockets.m_RemoteAddresses.tcp.server;
    // The target is checked only while the relay flag of this transport is set. Without the flag
    // the route carries the stored address as it is, valid or not.
    if ((tls ? sockets.m_bActivateTlsRelay : sockets.m_bActivateTcpRelay) && !target.IsValid()) {
        Log(4, tls ? "No TLS destination to send to" : "No TCP destination to send to");
        return std::nullopt;
    }
    SocketPtr socket = tls ? sockets.m_pTlsSocket : sockets.GetFirstTcpSocket();
    if (!socket)
        Log(4, tls ? "TLS Send socket is NULL" : "No TCP socket to send on");
    return SendRoute{tls ? SendRoute::Kind::Tls : SendRoute::Kind::Tcp, std::move(socket), target.GetAddrPort(), {}};
}

// To the peer of one ICE component; without a component, or when it needs no ICE, to the connect target.
std::optional<SendRoute> CQvChannel::GetPeerRoute(const ComponentPtr& component)
{
    // A component that needs ICE but has no usable check ends in failure. It does not fall back to
    // the connect target, because the else belongs to this outer condition.
    if (component && component->IsIceNeeded()) {
        const PairPtr check = GetIceCheckToSendMedia(component);
        // The address serves only as a test here, to turn down a remote candidate of unknown type.
        // GetIceRoute reads the address from the pair again.
        if (check && GetRemoteAddressOf(*check))
            return GetIceRoute(*check);
    } else if (const std::optional<IpPortPair> target = GetRemoteUdpAddress(nullptr)) {
        return GetNonIceRoute(*target);
    }
    Log(4, "No valid destination to send.");
    return std::nullopt;
}

// To an address of the application's choice. Of several peers' checks, the one that leads there is preferred.
SendRoute CQvChannel::GetAddressedRoute(IpPortPair destination)
{
    bool iceNeeded = false;
    // Starts with a null socket, so that if ICE is needed but no component yields a check, the
    // send fails instead of leaving by the non-ICE route.
    SendRoute chosen{SendRoute::Kind::IcePair};
    m_Components.ForEach([&](const ComponentPtr& component) {
        if (!component->IsIceNeeded())
            return;
        iceNeeded = true;
        const PairPtr check = GetIceCheckToSendMedia(component);
        // The first check with a socket is kept as a fallback, and a later one replaces it only
        // when its remote address is the destination. With peers A and B and destination B, A's
        // route is chosen first and then gives way to B's; with destination C, A's route stays.
        if (!check)
            Log(5, "@ CQvChannel::InternalSendTo() # No valid socket found.");
        else if (!chosen.socket || check->GetRemoteCandidate()->GetAddrPort() == destination)
            chosen = GetIceRoute(*check);
    });
    // One component that needs ICE is enough to rule out the non-ICE route. An empty component
    // list ends up here too.
    if (!iceNeeded)
        return GetNonIceRoute(destination);
    // The pair supplies only the socket and the options. The packet goes to the caller's address
    // even when no pair leads there.
    chosen.destination = destination;
    return chosen;
}

SendRoute CQvChannel::GetIceRoute(const CIceCheckCandidatePair& check) const
{
    // Once the pair has a data connection, that connection carries the payload instead of the
    // pair's own socket.
    SocketPtr socket = check.HasDataConnection() ? check.GetDataSocket() : check.GetSocket();
    if (!socket)
        Log(4, "ERROR @ CQvChannel::GetSocketToSendForICE() # No valid socket found.");
    const CCandidate& local = *check.GetLocalCandidate();
    // The local candidate decides the wrapping: a relay candidate sends through TURN, and one that
    // is not UDP needs framing, since a byte stream keeps no packet boundaries.
    const TurnSendOptions options{.throughRelay = local.IsRelay(),
                                  .mayChangeDestination = m_pLocalInfo->IsIceConfirmed(),
                                  .frame = !local.IsUdp()};
    return {SendRoute::Kind::IcePair, std::move(socket), check.GetRemoteCandidate()->GetAddrPort(), options};
}

SendRoute CQvChannel::GetNonIceRoute(IpPortPair destination)
{
    Log(10, "InternalSendTo: ICE not Needed");
    PAL::Critical_Section lock(m_pMutex);
    // Must run before m_eLocalAddress is read below, or the route could still use a relay that the
    // options have just ruled out. It also needs the lock taken above.
    UpdateLocalAddressKind();
    const CSockInfo& sockets = *m_pSockInfo;
    const bool relay = m_eLocalAddress == EQvTransportState::Relay;

    // A selected member socket counts only for media types. The others, and media before a
    // selection, start from the UDP relay socket, even when the path is not a relay.
    SocketPtr socket =
        IsMediaType() && sockets.m_pSelectedMemberSocket ? sockets.m_pSelectedMemberSocket : sockets.m_pUdpRelaySocket;
    if (m_eType == EQvChannelType::Data) {
        socket = sockets.GetFirstTcpSocket();
    } else if (relay && !HoldsAllocation(sockets.m_pUdpRelaySocket) && HoldsAllocation(sockets.GetFirstTcpSocket())) {
        // A UDP relay that is reached over TCP or TLS.
        socket = sockets.GetFirstTcpSocket();
    }
    if (!socket)
        Log(4, "No socket to send");
    // Both options follow the path kind: on a host or server reflexive path neither relaying nor a
    // change of destination is requested.
    return {SendRoute::Kind::NonIce,
            std::move(socket),
            destination,
            {.throughRelay = relay, .mayChangeDestination = relay}};
}

// Leaves a path that the options no longer allow. The caller holds m_pMutex.
void CQvChannel::UpdateLocalAddressKind()
{
    const QvUdpAddressGroup& local = m_pSockInfo->m_LocalAddresses.udp;
    const EQvTransportState state = m_eLocalAddress;
    // The replacement needs both the option and a valid local address, else the path drops to
    // Host. For example, with server reflexive disallowed, TURN allowed but no relay address yet,
    // the result is Host and not Relay. Host itself is never left here.
    if (state == EQvTransportState::ServerReflexive && IsDatagramType() && !m_Options.UseServerReflexive()) {
        const bool relay = m_Options.UseTurn() && local.relay.IsValid();
        m_eLocalAddress = relay ? EQvTransportState::Relay : EQvTransportState::Host;
    } else if (state == EQvTransportState::Relay && IsDatagramType() && !m_Options.UseTurn()) {
        const bool reflexive = m_Options.UseServerReflexive() && local.serverReflexive.IsValid();
        m_eLocalAddress = reflexive ? EQvTransportState::ServerReflexive : EQvTransportState::Host;
    } else if (state == EQvTransportState::Relay && m_eType == EQvChannelType::Tcp && !m_Options.UseTurn()) {
        // Tcp goes straight to Host, without trying a server reflexive address first.
        m_eLocalAddress = EQvTransportState::Host;
    }
}

// Returns null when nothing may be sent yet. Once the checks are complete the answer comes from
// the channel's own attached component, and the argument matters only for early media. That is why
// all components of a forked offer lead to one pair in the end.
CQvChannel::PairPtr CQvChannel::GetIceCheckToSendMedia(const ComponentPtr& component) const
{
    if (!IsSessionActive()) {
        Log(6, "INFO @ CQvChannel::GetIceCheckToSendMedia() # Since Close session is called, no more processing.");
        return nullptr;
    }
    if (const ComponentPtr attached = GetIceComponent(); attached && attached->IsIceCheckCompleted()) {
        PairPtr selected = attached->GetSelectedCandidatePair();
        if (!selected) {
            Log(4, "ERROR @ CQvChannel::GetIceCheckToSendMedia() # ICE check complete but selected candidate pair not "
                   "available.");
        }
        // A completed check without a selected pair gives null; it does not fall back to the early
        // media pair.
        return selected;
    }
    return m_Options.IsMsOcsGathering() && component ? GetEarlyMediaCheck(*component) : nullptr;
}

// MS-ICE2 lets media flow before the checks end: on the best pair once both components have one, else on the defaults.
CQvChannel::PairPtr CQvChannel::GetEarlyMediaCheck(const IceComponentRemoteInfoManager& component) const
{
    const std::shared_ptr<IceMediaInterface> media = component.GetParentIceMedia();
    const std::shared_ptr<CMediaStream> stream = GetMediaStream();
    if (!media || !stream)
        return nullptr;
    const bool rtp = GetComponentId() == kRtpComponentId;
    const auto bestOf = [](const ComponentPtr& each) {
        return each ? each->GetHighestPrioritySucceededCheck() : nullptr;
    };
    const PairPtr bestRtp = bestOf(media->GetRtpComponentRemoteInfoManager());
    const PairPtr bestRtcp = bestOf(media->GetRtcpComponentRemoteInfoManager());
    // One successful half is not enough. If RTP has a succeeded check and RTCP has none, both skip
    // this and use the default candidates, so the two halves switch to their best pairs under the
    // same condition.
    if (bestRtp && bestRtcp)
        return rtp ? bestRtp : bestRtcp;

    // Looks the pair up by the default addresses of both sides. RTP and RTCP share the IP on each
    // side and differ only in the port.
    PairPtr check = component.GetCheckForDefaultCandidate(
        stream->GetDefaultRtpIp(), rtp ? stream->GetDefaultRtpPort() : stream->GetDefaultRtcpPort(),
        media->GetDefaultRemoteIp(), rtp ? media->GetDefaultRemotePort() : media->GetDefaultRemoteRtcpPort());
    if (!check)
        Log(4, "ERROR @ CQvChannel::GetIceCheckToSendMedia() # FAILED to retrieve a check to send media.");
    return check;
}

// Follows the same rule as GetPeerRoute: a component that needs ICE but has no check gives no
// address, rather than the connect target. The lock is taken only for the stored address, not
// around the ICE lookup.
std::optional<IpPortPair> CQvChannel::GetRemoteUdpAddress(const ComponentPtr& component) const
{
    if (component && component->IsIceNeeded()) {
        const PairPtr check = GetIceCheckToSendMedia(component);
        return check ? GetRemoteAddressOf(*check) : std::nullopt;
    }
    PAL::Critical_Section lock(m_pMutex);
    const IpPortPair target = m_pSockInfo->m_RemoteAddresses.udp.server.GetAddrPort();
    return target.IsValid() ? std::optional(target) : std::nullopt;
}

std::optional<IpPortPair> CQvChannel::GetRemoteAddressOf(const CIceCheckCandidatePair& check) const
{
    const CCandidate& remote = *check.GetRemoteCandidate();
    if (remote.GetType() == ECandidateType::Unknown) {
        Log(4, "ERROR @ CQvChannel::GetRemoteUdpAddress() # ICE check's remote candidate type found UNKNOWN.");
        return std::nullopt;
    }
    return remote.GetAddrPort();
}
