// Connecting without ICE: the sequence, its finish, and the fallback to a relay when the peer stays silent.
#include "channel/QvChannel.h"

#include "Sources/relay/ESocket.h"
#include "session/MediaStream.h"
#include "session/Session.h"

namespace {

bool IsNat(EQvFirewallType type)
{
    return type >= EQvFirewallNatPortPreserving && type <= EQvFirewallNatUPnP;
}

} // namespace

bool CQvChannel::NonIceConnect(const std::string& target)
{
    return RunConnect(target, [this] {
        if (!NonIceBind())
            return false;
        if (m_Options.GetNoDataTimeoutMs() != 0)
            return FinishConnect(TryDirectConnection());
        PrepareForRelayActivation();
        GatherOnce();
        return FinishConnect();
    });
}

// The sockets stay, since the peer knows their addresses from the SDP.
bool CQvChannel::Connect(const std::string& target)
{
    return RunConnect(target, [this] {
        const QvStreamPath direct = TryDirectConnection();
        GatherOnce();
        return FinishConnect(direct);
    });
}

bool CQvChannel::RunConnect(const std::string& target, const std::function<bool()>& makePath)
{
    if (IsDatagramType()) {
        // A fallback that is under way serves the old target, and could keep this connect waiting for a long time.
        PAL::Critical_Section lock(m_pMutex);
        if (m_Connect.fallbackCancel)
            m_Connect.fallbackCancel->Raise();
    }

    const QvChannelConnectState::Operation operation(m_Connect, m_pAbortSignal);
    if (StartConnect(target)) {
        if (IsConnected() || makePath())
            return true;
        SetLastError(EQvErrorConnectFailed);
    }

    PAL::Critical_Section lock(m_pMutex);
    if (!IsClosed())
        m_eState = m_bGathered ? EQvChannelState::EGatherCandidatesDone : EQvChannelState::EIdle;
    // There is no connection left whose timers the next attempt could take over.
    m_pSockInfo->m_RemoteAddresses = {};
    Cancel(EQvChannelItem::EItemKeepAlive);
    Cancel(EQvChannelItem::EItemNoData);
    Cancel(EQvChannelItem::EItemRelayNoData);
    m_Path.fallback = EQvNoDataFallbackState::NotScheduled;
    return false;
}

bool CQvChannel::StartConnect(const std::string& target)
{
    Log(8, "Start Non-ICE connect");
    {
        PAL::Critical_Section lock(m_pMutex);
        if (IsClosed()) {
            Log(4, "Failed to connect after close");
            SetLastError(EQvErrorChannelClosed);
            return false;
        }
        if (IsConnected() && !IsDatagramType()) {
            Log(6, "Already connected");
            return true;
        }
        m_eState = EQvChannelState::EConnect;
        m_bConnected = false;
    }
    StartConnectionReport(QvChannelReport::kNonIceConnect);
    ClearIceNeeded();

    m_Connect.sameTarget = false;
    if (!ResolveTargets(target)) {
        Log(4, "No valid hosts to connect to");
        SetLastError(EQvErrorNoTarget);
        return false;
    }
    // Cleared here and not at the finish, where it could wipe out the mark of a peer that speaks first.
    if (!m_Connect.sameTarget)
        m_Path.dataReceived = false;
    return true;
}

// The transport state changes only once the relay stands, so that sends keep to the direct path until then.
void CQvChannel::PrepareForRelayActivation()
{
    Log(9, "PrepareForRelayActivation");
    PAL::Critical_Section lock(m_pMutex);
    if (m_eType == EQvChannelType::Tcp || m_eType == EQvChannelType::Tls)
        StreamRelayActivation() = true;
    else
        m_pSockInfo->m_bActivateUdpRelay = true;
}

void CQvChannel::RunRelayFallback(const PAL::AbortSignalPtr& cancel)
{
    const QvChannelConnectState::Operation operation(m_Connect, m_pAbortSignal, cancel);
    if (m_Connect.abort->IsRaised())
        return;

    Log(5, "QvChannel: Did not receive any packets for ", m_Options.GetNoDataTimeoutMs(),
        " ms after connect...Will be using relay...");
    PrepareForRelayActivation();
    GatherOnce();
    if (m_Connect.abort->IsRaised())
        return;
    m_Path.fallback = EQvNoDataFallbackState::FellBack;
    const bool connected = FinishConnect();
    Log(9, "FinishConnect returns = ", connected);
    ReportRelayFallback();
}

bool CQvChannel::FinishConnect(const QvStreamPath& direct)
{
    // A channel that falls back stays connected throughout.
    if (IsClosed() || m_eState == EQvChannelState::EIdle) {
        Log(5, "WARNING @ CQvChannel::FinishConnect() # m_eState is neither EConnect nor EGatherCandidatesDone.");
        return false;
    }
    if (!(IsDatagramType() ? FinishDatagramConnect() : FinishStreamConnect(direct)))
        return false;
    ClearIceNeeded();
    StartConnectionTimers();
    return true;
}

bool CQvChannel::FinishStreamConnect(const QvStreamPath& direct)
{
    bool useRelay = false;
    {
        PAL::Critical_Section lock(m_pMutex);
        useRelay = StreamRelayActivation();
    }
    const QvStreamPath path = !useRelay                        ? direct
                              : m_eType == EQvChannelType::Tls ? ConnectTlsRelay()
                                                               : ConnectTcpRelay();

    // The polling thread needs this lock, so a handler that answers the peer's first bytes finds the channel connected.
    PAL::Critical_Section lock(m_pMutex);
    // If the silent peer has spoken after all, or hung up, a change of connection would falsify its stream.
    const bool keepConnection = IsConnected() && (m_Path.dataReceived || m_Path.connectionLost);
    if (!path || keepConnection) {
        if (path.relay)
            DiscardSocket(path.relay);
        StreamRelayActivation() = false;
        return false;
    }
    m_eLocalAddress = useRelay ? EQvTransportState::Relay : EQvTransportState::Host;
    UseStreamPath(path);
    return EnterConnectedState();
}

bool CQvChannel::FinishDatagramConnect()
{
    IpPort peer;
    {
        PAL::Critical_Section lock(m_pMutex);
        peer = m_pSockInfo->m_RemoteAddresses.udp.server;
    }
    if (!m_Connect.allocateResponseSignal && peer.IsValid()) {
        JudgeDirectUdpPath(peer);
        AddPeerPermissions();
    }

    const auto stream = GetMediaStream();
    const auto session = stream ? stream->GetSession() : nullptr;
    if (session && m_Store.mode == EQvStoreModeIbm && session->IsIbmMode())
        m_Path.fallback = EQvNoDataFallbackState::FellBack;

    PAL::Critical_Section lock(m_pMutex);
    const bool relayOnly = m_Options.GetNoDataTimeoutMs() == 0;
    const bool relayed = (relayOnly || m_Path.fallback == EQvNoDataFallbackState::FellBack) && SelectRelaySocket();
    if (!m_pSockInfo->m_pUdpRelaySocket || (!relayed && relayOnly && !IsConnected()))
        return false;

    // What came over the direct path says nothing about the relay.
    if (relayed && IsConnected())
        m_Path.dataReceived = false;
    m_eLocalAddress = relayed ? EQvTransportState::Relay : EQvTransportState::Host;
    m_pSockInfo->m_bUdpCanWrite = true;
    return EnterConnectedState();
}

void CQvChannel::JudgeDirectUdpPath(const IpPort& peer)
{
    const EQvFirewallType firewall = GetUdpFirewallType();
    const bool open = firewall == EQvFirewallNone;
    const bool privatePeer = PAL::Network::IsPrivateAddress(peer.m_u32Ip);
    if (!open && !privatePeer && !(m_Options.UseServerReflexive() && IsNat(firewall))) {
        Log(9, "QvChannel: Try UDP relay...?");
        return;
    }

    PAL::Critical_Section lock(m_pMutex);
    const IpPort& mapped = m_pSockInfo->m_LocalAddresses.udp.serverReflexive;
    // A peer at our own public address could be reached only by a NAT that hairpins.
    if (privatePeer || (peer.m_u32Ip != mapped.m_u32Ip && (open || mapped.IsValid())))
        m_pSockInfo->m_bDirectPathUp = true;
}

void CQvChannel::AddPeerPermissions()
{
    PAL::Critical_Section lock(m_pMutex);
    const QvAddressSet& remote = m_pSockInfo->m_RemoteAddresses;
    if (const SocketPtr stream = FindUdpRelayOverStream()) {
        stream->AddTurnPermission(remote.tcp.server.m_u32Ip);
        Log(9, "QvChannel: Permission Added for TCP Relay Socket.");
    }

    const SocketPtr& socket = m_pSockInfo->m_pUdpRelaySocket;
    if (!socket)
        Log(9, "QvChannel FinishConnect(): Could not get UDP Rellay Socket To Send CreatePermission");
    else if (!socket->IsTurnAllocated())
        Log(9, "QvChannel FinishConnect(): Could not send CreatePermission, No Port found from Turn Server");
    else if (socket->AddTurnPermission(remote.udp.server.m_u32Ip))
        Log(9, "QvChannel FinishConnect(): Request sent to Add Permission for UDP Relay Socket.");
    else
        Log(9, "QvChannel FinishConnect(): Could not send Add Permission request for UDP Relay Socket.");
}

bool CQvChannel::SelectRelaySocket()
{
    const SocketPtr& datagram = m_pSockInfo->m_pUdpRelaySocket;
    const SocketPtr socket = datagram && datagram->IsTurnAllocated() ? datagram : FindUdpRelayOverStream();
    if (!socket || !RegisterSocket(socket))
        return false;
    m_pSockInfo->SetSelectedMemberSocket(socket);
    Log(9, "QvChannel: Selected Socket is ", socket->IsStream() ? "TCP" : "UDP", " Relay Socket.");
    return true;
}

bool CQvChannel::EnterConnectedState()
{
    if (IsClosed())
        return false;
    ConfigureAllSockets();
    m_eState = EQvChannelState::EConnected;
    m_bConnected = true;
    MarkWritable();
    return true;
}

void CQvChannel::StartConnectionTimers()
{
    const int64_t keepAliveSeconds = m_Options.GetKeepAliveSeconds();
    if (keepAliveSeconds <= 0)
        return;
    StampLastSend();

    const int32_t noDataMs = m_Options.GetNoDataTimeoutMs();
    if (noDataMs > 0 && m_Path.fallback == EQvNoDataFallbackState::NotScheduled) {
        m_Path.fallback = EQvNoDataFallbackState::Scheduled;
        Schedule(EQvChannelItem::EItemNoData, noDataMs);
    }
    if (m_Connect.sameTarget)
        return;
    Schedule(EQvChannelItem::EItemKeepAlive, keepAliveSeconds * 1000);
    if (IsMediaType() && !IsIceNeeded())
        ScheduleRtpStart();
}
