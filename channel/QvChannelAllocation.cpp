// One TURN allocation for a channel: reaching the server, following its redirects, and telling the application.
#include "channel/QvChannel.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/relay/ESocket.h"
#include "ice/IceComponentLocalInfoManagerImpl.h"
#include "session/MediaStream.h"
#include "session/Session.h"
#include "store/QvPortRanges.h"
#include "store/QvServerInfoManager.h"

namespace {

constexpr const char* kLog = "@ CQvChannel::GetTurnPorts() # ";
constexpr int kMaxRedirects = 5;
constexpr int kMaxMismatchRetries = 5;

bool IsOverTls(ETurnTransport transport)
{
    return transport == ETurnTransport::UdpOverTls || transport == ETurnTransport::TcpOverTls;
}

bool RelaysUdp(ETurnTransport transport)
{
    return transport != ETurnTransport::TcpOverTcp && transport != ETurnTransport::TcpOverTls;
}

// A server known by name vouches for its alternates, whose certificates must carry that name (RFC 8489 section 10).
CStunServerAddress MoveTo(CStunServerAddress server, IpPortPair alternate)
{
    server.SetAddrPort(alternate);
    if (PAL::Network::IsDottedQuad(server.m_sTlsName))
        server.m_sTlsName = server.m_sHost;
    return server;
}

std::optional<EQvEvent> GetFailureEvent(TurnAllocateResult result)
{
    switch (result) {
    case ETurnAllocateNoAnswer:
    case ETurnAllocateConnectFailed: return EQvEventTurnServerUnreachable;
    case ETurnAllocateAuthenticationError:
    case ETurnAllocateChallenged: return EQvEventTurnAuthenticationFailed;
    case ETurnAllocateFailed:
    case ETurnAllocateInvalidTransport:
    case ETurnAllocateUnsupportedTransport: return EQvEventTurnAllocationFailed;
    case ETurnAllocateTokenRefused: return EQvEventTurnUnauthorized;
    case ETurnAllocateForeignSource: return EQvEventTurnForbidden;
    default: return std::nullopt;
    }
}

const char* GetFailureText(TurnAllocateResult result)
{
    switch (result) {
    case ETurnAllocateInvalidTransport:
    case ETurnAllocateUnsupportedTransport: return ": Received turn allocate response Unsupported Transport Protocol";
    case ETurnAllocateTokenRefused:
        return ": Received turn allocate response unauthorized including AUTHENTICATION_TOKEN";
    case ETurnAllocateForeignSource: return ": Turn allocate response message received from invalid source";
    case ETurnAllocateAdmissionRefused: return "The request did not contain a bandwidth admission control attribute";
    default: return nullptr;
    }
}

const char* GetProxyFailureText(int result)
{
    if (result == ESocket::kProxyAuthenticationFailed)
        return "Authentication failed while connecting to TCP TURN via proxy";
    return result == -1 ? "Failed to connect to TCP TURN via proxy" : "Unexpected TCP TURN connect error via proxy";
}

} // namespace

bool CQvChannel::GetTurnPorts(SocketPtr& socket, ETurnTransport transport, const CStunServerAddress& server)
{
    const EQvFirewallType tcpFirewall = GetTcpFirewallType();
    if (tcpFirewall == EQvFirewallProxyAuthFailed || tcpFirewall == EQvFirewallBlocked)
        return false;
    if (GetTurnServers(transport).empty()) {
        Log(5, kLog, "QvChannel: No available relay servers");
        return false;
    }

    SocketPtr attempt = socket;
    for (int retries = 0; attempt; ++retries) {
        attempt->SetAbortSignal(m_Connect.abort);
        attempt->SetUdpRelay(RelaysUdp(transport));
        if (attempt->IsStream())
            ChooseProxyForTurn(*attempt);

        const auto result = AllocateFollowingRedirects(attempt, transport, ChooseTurnServer(server));
        if (result == ETurnAllocateSuccess) {
            socket = attempt;
            NoteAllocation(socket);
            return true;
        }
        if (!result || *result < 0)
            Log(4, kLog, "QvChannel: --- turn port allocation failed ---");
        if (result != ETurnAllocateMismatch || retries == kMaxMismatchRetries)
            break;
        attempt = MakeSocketAfterMismatch(*attempt);
    }
    return false;
}

std::optional<TurnAllocateResult>
CQvChannel::AllocateFollowingRedirects(const SocketPtr& socket, ETurnTransport transport, CStunServerAddress server)
{
    for (int redirects = 0;; ++redirects) {
        LoadTurnCredentials(*socket);
        socket->SetTurnServer(server);
        if (socket->IsStream() && !ConnectToTurnServer(*socket, server))
            return std::nullopt;
        if (IsOverTls(transport) && !StartTlsToTurnServer(*socket))
            return std::nullopt;

        Log(3, kLog, "-------------QvChannel: Sending Allocation request to ", server.GetAddrPort());
        const std::optional<TurnAllocateResult> result =
            IsBandwidthManagementEnabled() ? SendBandwidthManagedAllocate(*socket) : SendAllocate(*socket);
        // An attempt that was called off says nothing about the server.
        if (!result || m_Connect.abort->IsRaised())
            return std::nullopt;
        ReportAllocateResult(*result);
        if (result != ETurnAllocateAlternateServer)
            return result;

        server = MoveTo(server, socket->GetTurnServerAddrPort());
        {
            PAL::Critical_Section lock(m_pMutex);
            m_Relay.alternateServer = server;
        }
        if (redirects == kMaxRedirects || (socket->IsStream() && !socket->ChangeSocket()))
            return result;
    }
}

// RTCP follows its medium's RTP to the server that RTP was sent to.
CStunServerAddress CQvChannel::ChooseTurnServer(const CStunServerAddress& configured) const
{
    const auto stream = m_eType == EQvChannelType::Rtcp ? GetMediaStream() : nullptr;
    const auto rtp = stream ? stream->GetChannelByComponentId(kRtpComponentId) : nullptr;
    const CStunServerAddress alternate = rtp ? rtp->GetAlternateServerAddress() : CStunServerAddress();
    if (!alternate.IsValid())
        return configured;
    Log(6, "@CQvChannel::GetTurnPorts() # Found alternate server address for RTP component.");
    return MoveTo(configured, alternate.GetAddrPort());
}

std::vector<CStunServerAddress> CQvChannel::GetTurnServers(ETurnTransport transport) const
{
    const QvServerEntry entry = m_Store.serverInfo->GetTurnServerEntry();
    if (transport == ETurnTransport::UdpOverUdp)
        return entry.udpAddresses;
    return IsOverTls(transport) ? entry.tlsAddresses : entry.tcpAddresses;
}

bool CQvChannel::ChooseProxyForTurn(ESocket& socket) const
{
    const bool useProxy = m_Options.UseHttpProxy() && GetTcpFirewallType() == EQvFirewallProxy;
    if (useProxy)
        m_Store.proxyInfo->ApplyTo(socket);
    else
        socket.SetUseHttpProxy(false);
    return useProxy;
}

void CQvChannel::LoadTurnCredentials(ESocket& socket) const
{
    const CQvServerInfo& info = *m_Store.serverInfo;
    TurnCredentials known = socket.GetTurnCredentials();
    if (!IsMsOcsMode()) {
        socket.m_bTurnAuthToBeEnforced = info.IsAuthenticationEnforced();
        if (info.HasTurnAuthenticationToken())
            return socket.SetTurnAuthenticationToken(info.GetTurnAuthenticationToken());
        if (const auto shared = GetRealmNonce()) {
            known.nonce = shared->GetNonce();
            known.realm = shared->GetRealm();
        }
    }
    socket.SetTurnCredentials(info.GetStunUsername(), info.GetStunPassword(), known.nonce, known.realm);
}

bool CQvChannel::ConnectToTurnServer(ESocket& socket, const CStunServerAddress& server)
{
    if (socket.IsConnected())
        return true;
    Log(6, kLog, "Connecting to TCP TURN server at ", server.GetAddrPort());
    const int started = socket.ConnectWithTimeout(server.GetAddrPort(), server.m_iTi);
    if (socket.IsUsingHttpProxy()) {
        if (started != 0) {
            Log(4, kLog, GetProxyFailureText(started));
            RenewAfterProxyFailure(socket);
        }
        return started == 0;
    }
    if (started != 0) {
        Log(4, kLog, "Failed to connect to TCP TURN via TCP");
        return false;
    }

    const int wait = socket.WaitForConnect(server.m_iTi);
    if (wait == PAL::Network::kWaitReady)
        Log(4, "@QvChannel::GetTurnPorts() TCP Connection successful in TCP TURN server");
    else
        Log(4, kLog, wait == PAL::Network::kWaitTimeout ? "Timed out" : "Error", " connecting to TCP TURN via TCP");
    return wait == PAL::Network::kWaitReady;
}

// A caller that keeps a failed socket must not be left with a connection to the proxy.
void CQvChannel::RenewAfterProxyFailure(ESocket& socket) const
{
    const QvPortRange ports = QvPortRanges::GetMediaTcp();
    socket.CloseSocket();
    if (!socket.CreateSocket())
        Log(4, kLog, "Failed to create new socket to retry TCP TURN via proxy");
    else if (!socket.CreateAndBindInRange(CQvServerInfoManager::GetBestInterfaceForTurn(), ports.bottom, ports.top))
        Log(4, kLog, "Failed to bind new socket to retry TCP TURN via proxy");
}

bool CQvChannel::StartTlsToTurnServer(ESocket& socket) const
{
    return StartTls(socket, socket.GetTurnServer().m_sTlsName, ESocket::kTlsHandshakeTimeoutMs);
}

TurnAllocateResult CQvChannel::SendAllocate(ESocket& socket) const
{
    Log(6, kLog, "TURN allocation with BWM disabled.");
    TurnAllocateOptions options;
    options.bandwidth = static_cast<uint32_t>(m_Options.GetOption(EQvOptionTurnBandwidth));
    options.evenPort = static_cast<uint8_t>(m_Options.GetOption(EQvOptionTurnEvenPort));
    options.dontFragment = m_Options.GetOption(EQvOptionTurnDontFragment) != 0;
    options.sendSoftware = m_Options.SendSoftwareAttribute();

    const TurnAllocateResult result = socket.TurnAllocate(options);
    Log(9, kLog, "Returned TurnAllocate() value of iRet = pESocket->TurnAllocate() : ", result);
    Log(9, kLog, "Returned TurnAllocate() with ESocket turn detected local ip ",
        PAL::Network::IpToString(socket.GetRelayedAddr()));
    return result;
}

std::optional<TurnAllocateResult> CQvChannel::SendBandwidthManagedAllocate(ESocket& socket)
{
    const std::optional<IpPort> localHost = GetLocalHostIpPort();
    if (!localHost) {
        Log(4, "ERROR ", kLog, "Local Host IpPort not found.");
        return std::nullopt;
    }
    Log(6, kLog, "Local Host IpPort = ", *localHost);
    Log(6, kLog, "TURN allocation with BWM enabled.");

    BwAllocateOptions options;
    options.bandwidth = static_cast<uint32_t>(m_Options.GetOption(EQvOptionTurnBandwidth));
    options.msOcs = IsMsOcsMode();
    options.reservation = MakeBandwidthCheck(socket, localHost->GetAddrPort());
    const TurnAllocateResult result = socket.TurnAllocate(options);

    const BwReservationState granted = socket.GetBwReservationState();
    if (granted.pstnFailOver) {
        Log(1, kLog, "TurnAllocate signal: PSTN fail over");
        PostEvent(EQvEventPstnFailover);
    }
    if (result == ETurnAllocateSiteForbidden)
        m_Relay.bandwidthAvailable = false;
    if (result == ETurnAllocateSuccess) {
        SetOption(EQvOptionHostSendBandwidth, granted.host.send);
        SetOption(EQvOptionHostReceiveBandwidth, granted.host.receive);
        SetOption(EQvOptionRelaySendBandwidth, granted.relay.send);
        SetOption(EQvOptionRelayReceiveBandwidth, granted.relay.receive);
    }
    return result;
}

BwReservationRequest CQvChannel::MakeBandwidthCheck(const ESocket& socket, IpPortPair localHost) const
{
    const auto amount = [this](EQvChannelOption option) { return static_cast<uint32_t>(m_Options.GetOption(option)); };
    BwReservationRequest check;
    check.amount = {amount(EQvOptionMinSendBandwidth), amount(EQvOptionMaxSendBandwidth),
                    amount(EQvOptionMinReceiveBandwidth), amount(EQvOptionMaxReceiveBandwidth)};
    check.serviceQuality = static_cast<uint32_t>(m_Options.GetReservationParameter());
    check.localSite = localHost;

    if (const ComponentPtr peer = GetIceComponent()) {
        check.remoteSite = {peer->GetRemoteIp(), peer->GetRemotePort()};
        check.remoteRelaySite = socket.IsStream()
                                    ? IpPortPair{peer->GetRemoteTcpRelayIp(), peer->GetRemoteTcpRelayPort()}
                                    : IpPortPair{peer->GetRemoteUdpRelayIp(), peer->GetRemoteUdpRelayPort()};
    }

    const auto stream = GetMediaStream();
    const auto session = stream ? stream->GetSession() : nullptr;
    const LocationProfile location = session ? session->GetLocationProfile() : LocationProfile{};
    check.location = {static_cast<uint8_t>(location.peerLocation), static_cast<uint8_t>(location.selfLocation),
                      static_cast<uint8_t>(location.federation)};
    if (session)
        check.sipIdentifier = session->GetSipCallIdentifier();
    return check;
}

void CQvChannel::ReportAllocateResult(TurnAllocateResult result) const
{
    if (const char* text = GetFailureText(result))
        Log(4, kLog, text);
    if (const std::optional<EQvEvent> event = GetFailureEvent(result))
        PostEvent(*event);
    if (result <= 0)
        Log(3, kLog, "-------------QvChannel: Returns from Allocation request. TurnAllocate returned: ", result);
}

// The server still holds an allocation for the old port, so the application is asked for another.
CQvChannel::SocketPtr CQvChannel::MakeSocketAfterMismatch(const ESocket& old) const
{
    const QvLocalPortCallback askForPort = m_Application.localPortCallback;
    if (!askForPort)
        return nullptr;
    const uint16_t oldPort = PAL::NetworkToHost16(old.GetLocalPort());
    Log(6, kLog, "Old relay socket local Port ", oldPort);
    const uint32_t answer = askForPort(oldPort, old.IsStream() ? 0 : 1);
    Log(6, kLog, "Assigned New relay socket local Port.", answer);
    if (answer > UINT16_MAX)
        return nullptr;

    const auto port = static_cast<int32_t>(answer);
    const uint32_t address = CQvServerInfoManager::GetBestInterfaceForTurn();
    SocketPtr socket = old.IsStream() ? MakeTcpSocket(address, {port, port}) : MakeUdpSocket(address, port);
    if (socket) {
        socket->m_bEdgeLess = old.m_bEdgeLess.load();
        socket->m_bTcpLengthFraming = old.m_bTcpLengthFraming.load();
    }
    return socket;
}

void CQvChannel::NoteAllocation(const SocketPtr& socket)
{
    const TurnCredentials credentials = socket->GetTurnCredentials();
    const auto shared = GetRealmNonce();
    if (shared && !credentials.realm.empty() && !credentials.nonce.empty()) {
        shared->SetRealm(credentials.realm);
        shared->SetNonce(credentials.nonce);
    }

    PAL::Critical_Section lock(m_pMutex);
    m_Connect.allocateResponseSignal = socket->GetAllocateResponseSignal();
    if (m_Connect.allocateResponseSignal)
        m_pSockInfo->m_ConnectionReport.flags |= QvChannelReport::kAllocateResponseSignal;
    // From here on the channel's close releases the allocation.
    if (AdoptSocket(socket))
        ScheduleTurnRefresh(socket);
}

std::optional<IpPort> CQvChannel::GetLocalHostIpPort() const
{
    for (const ECandidateTransport transport : {ECandidateTransport::Udp, ECandidateTransport::TcpActive})
        if (const CandidatePtr host =
                m_pLocalInfo->GetLocalCandidateByTypeAndTransport(ECandidateType::Host, transport))
            return host->GetAddress();
    return std::nullopt;
}

CQvChannel::SocketPtr CQvChannel::FindUdpRelayOverStream() const
{
    for (const SocketPtr& socket : m_pSockInfo->m_vTcpRelaySocket)
        if (socket->IsTurnAllocated() && socket->IsUdpRelay())
            return socket;
    return nullptr;
}
