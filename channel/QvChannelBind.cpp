// Where a channel's sockets come from, and the UDP sockets that it has before anything is sent.
#include "channel/QvChannel.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/relay/ESocket.h"
#include "engine/QorvaneManager.h"
#include "engine/QvNetworkInterfaces.h"
#include "engine/QvSharedObjects.h"
#include "ice/IceComponentLocalInfoManagerImpl.h"
#include "store/QvPortRanges.h"
#include "store/QvServerInfoManager.h"

namespace {

// A positive fixed port becomes a range of one, so 5000 gives 5000 to 5000 and the bind has no
// other port to fall back on. Zero or a negative value means "not fixed" and yields the given
// range.
QvPortRange ChoosePorts(int32_t fixedPort, const QvPortRange& range)
{
    return fixedPort > 0 ? QvPortRange{fixedPort, fixedPort} : range;
}

std::shared_ptr<ESocket> BindTcp(uint32_t address, const QvPortRange& ports, bool shared)
{
    return ESocket::CreateAndBind(/*udp=*/false, address, ports.bottom, ports.top, shared);
}

} // namespace

// Only UDP sockets are bound here. For TCP the method just records whether candidates are to be
// gathered, and an in-process channel needs no sockets at all.
bool CQvChannel::Bind()
{
    if (IsInProcessType())
        return true;

    // A named object, so it lives until Bind returns and spans all the work below.
    const QvChannelConnectState::Operation operation(m_Connect, m_pAbortSignal);
    if (IsDatagramType() && !BindUdpSockets())
        return false;
    // Only the RTP component gathers TCP candidates; for any other component the flag is false
    // even if they are wanted.
    m_Connect.gatherTcpCandidates = WantsTcpCandidates() && GetComponentId() == kRtpComponentId;
    ConfigureAllSockets();
    m_eLocalAddress = EQvTransportState::Host;
    return true;
}

// Binds the relay connection's socket first, then one host socket per interface. The first failure
// ends the loop with false, and the sockets stored before it stay in m_pSockInfo.
bool CQvChannel::BindUdpSockets()
{
    const std::vector<uint32_t> interfaces = GetInterfaceAddresses();
    // This is also true when both ports are zero. The wildcard is then left alone, because each
    // socket takes its own port from the range and there is no common port to collide on.
    const bool portsEqual = m_Ports.iUdpHostPort == m_Ports.iUdpServerConnectionPort;
    uint32_t turnInterface = GetStoreInterfaceForTurn();
    // A socket on the wildcard address would keep the host sockets from the port that they are to share with it.
    if (turnInterface == PAL::Network::kAnyAddress && portsEqual && m_Ports.iUdpHostPort > 0 && !interfaces.empty())
        turnInterface = interfaces.front();

    // StoreSocket takes the same mutex again inside the loop, so the mutex has to be recursive.
    PAL::Critical_Section lock(m_pMutex);
    const SocketPtr relaySocket = MakeUdpSocket(turnInterface, m_Ports.iUdpServerConnectionPort);
    if (!relaySocket || !AdoptSocket(relaySocket)) {
        Log(4, "UDP relay connection socket bind failed");
        return false;
    }
    Log(6, "@ CQvChannel::Bind() Mode MS-OCS is ", IsMsOcsMode() ? "Enabled" : "Disabled");
    m_pSockInfo->m_pUdpRelaySocket = relaySocket;

    for (const uint32_t address : interfaces) {
        // With equal ports, the interface of the relay socket reuses that socket, as a second bind
        // to the same address and port would fail. For interfaces A and B, both ports 5000 and the
        // relay socket on A, A shares it and B gets its own socket on 5000. AdoptSocket then sees
        // the shared socket twice.
        const SocketPtr socket =
            portsEqual && address == turnInterface ? relaySocket : MakeUdpSocket(address, m_Ports.iUdpHostPort);
        if (!socket || !StoreSocket(socket, m_pSockInfo->m_vUdpHostSocket)) {
            Log(4, "QvChannel: UDP host socket bind failed");
            return false;
        }
        // The port is read back from the socket because the bind may have picked it from a range.
        const IpPort& host = m_pSockInfo->m_LocalAddresses.udp.host.emplace_back(address, socket->GetLocalPort());
        Log(6, "Local[UDP] info: ", host);
    }
    return true;
}

// One UDP socket serves as both host and relay socket here, and no TCP candidates are gathered.
// Earlier sockets and candidates are dropped first, so the method can follow a Bind.
bool CQvChannel::NonIceBind()
{
    m_Connect.boundWithoutIce = true;
    m_Connect.gatherTcpCandidates = false;
    if (IsInProcessType())
        return true;

    // This must come before the new bind, since an old socket may still hold the fixed port that
    // is wanted again.
    ForgetLocalPaths();
    if (IsDatagramType()) {
        const uint32_t address = CQvServerInfoManager::GetBestInterfaceForTurn();
        // A media channel takes the host port, any other channel the server connection port. If
        // that port isn't positive, the media UDP range is used.
        const SocketPtr socket =
            MakeUdpSocket(address, IsMediaType() ? m_Ports.iUdpHostPort : m_Ports.iUdpServerConnectionPort);
        PAL::Critical_Section lock(m_pMutex);
        if (!socket || !StoreSocket(socket, m_pSockInfo->m_vUdpHostSocket)) {
            Log(4, "QvChannel: UDP relay connection socket bind failed");
            return false;
        }
        m_pSockInfo->m_pUdpRelaySocket = socket;
        Log(6, "@CQvChannel::NonIceBind()");
        const IpPort& host = m_pSockInfo->m_LocalAddresses.udp.host.emplace_back(address, socket->GetLocalPort());
        Log(6, "Local[UDP] info: ", host);
    }
    ConfigureAllSockets();
    m_eLocalAddress = EQvTransportState::Host;
    return true;
}

void CQvChannel::ForgetLocalPaths()
{
    // The threads are joined before the mutex is taken: a thread waiting for that mutex could
    // never finish while it was held here.
    JoinListeningThreads();
    DeleteUPnPMapping();
    {
        // For a closed channel the return inside this block leaves the whole method, so its
        // candidates, timers and path state stay untouched too.
        PAL::Critical_Section lock(m_pMutex);
        // Close looks after a closed channel's sockets.
        if (IsClosed())
            return;
        CloseAllSockets();
        m_pSockInfo->m_LocalAddresses = {};
        m_pSockInfo->m_bActivateUdpRelay = false;
        m_pSockInfo->m_bActivateTcpRelay = false;
        m_pSockInfo->m_bActivateTlsRelay = false;
        m_pSockInfo->m_bDirectPathUp = false;
        m_bGathered = false;
    }

    m_pLocalInfo->ClearLocalCandidates();
    m_Connect.infoText.clear();
    m_Connect.allocateResponseSignal = false;
    m_Relay.overTls = false;

    // A new socket has yet to show whether the direct path works.
    Cancel(EQvChannelItem::EItemNoData);
    // Both timers go together with the path state below, so a timer set for the old sockets can't
    // start a fallback on the new ones.
    Cancel(EQvChannelItem::EItemRelayNoData);
    m_Path.fallback = EQvNoDataFallbackState::NotScheduled;
    m_Path.dataReceived = false;
    m_Path.connectionType = EQvConnectionUnknown;
}

CQvChannel::SocketPtr CQvChannel::MakeUdpSocket(uint32_t address, int32_t fixedPort) const
{
    const QvPortRange ports = ChoosePorts(fixedPort, QvPortRanges::GetMediaUdp());
    // Two UDP sockets on one port would steal each other's datagrams.
    return PrepareSocket(
        ESocket::CreateAndBind(/*udp=*/true, address, ports.bottom, ports.top, /*reuseAddress=*/false));
}

CQvChannel::SocketPtr CQvChannel::MakeTcpSocket(uint32_t address, const QvPortRange& ports) const
{
    return PrepareSocket(BindTcp(address, ports, /*shared=*/false));
}

// A fixed port is bound as shared from the start. Otherwise a port is first won exclusively from
// the range and then opened for sharing, with a rebind as the last resort.
CQvChannel::SocketPtr CQvChannel::MakeSharedTcpSocket(uint32_t address, int32_t fixedPort) const
{
    if (fixedPort > 0)
        return PrepareSocket(BindTcp(address, {fixedPort, fixedPort}, /*shared=*/true));

    // Sharing is switched on only after the bind, or every channel would settle on the first port of the range.
    SocketPtr socket = MakeTcpSocket(address, QvPortRanges::GetMediaTcp());
    // Returns either null after a failed bind or a socket that is now reusable; only a refused
    // option goes on to the rebind.
    if (!socket || PAL::Network::SetReuseAddress(socket->GetSocket()))
        return socket;

    Log(4, "Could not make first socket reusable! Windows Enhanced Socket Security active? (later than WinXp). "
           "Try to rebind with SO_REUSEADDR first");
    // The port must be read before the socket is closed, and converted because the bind takes host
    // order: on a little-endian machine 5000 would otherwise read as 34835.
    const int32_t port = PAL::NetworkToHost16(socket->GetLocalPort());
    // The exclusive socket has to let go of the port before the rebind. The call below goes only
    // one level deep, since a positive port takes the first branch.
    socket->CloseSocket();
    socket = MakeSharedTcpSocket(address, port);
    if (!socket)
        Log(4, "QvChannel: rebind with SO_REUSEADDR preset failed. Aborting");
    return socket;
}

// The Make methods all pass through here, so mode, abort signal and socket option are set before
// anyone else gets the socket. Null passes through, which lets callers test once at the end.
CQvChannel::SocketPtr CQvChannel::PrepareSocket(SocketPtr socket) const
{
    if (socket) {
        socket->m_bMsOcsMode = IsMsOcsMode();
        socket->SetAbortSignal(m_Connect.abort);
        ApplySocketOption(*socket);
    }
    return socket;
}

void CQvChannel::ApplySocketOption(ESocket& socket) const
{
    m_Options.WithSocketOption([&socket](const QvSocketOption& option) {
        socket.SetSockOpt(option.level, option.name, option.value, option.length);
    });
}

QvPortRange CQvChannel::GetTcpPorts() const
{
    return ChoosePorts(m_Ports.iTcpPort, QvPortRanges::GetMediaTcp());
}

// A socket enters the list only after AdoptSocket has accepted it, and both steps happen under one
// lock.
bool CQvChannel::StoreSocket(const SocketPtr& socket, SocketList& list)
{
    PAL::Critical_Section lock(m_pMutex);
    if (!AdoptSocket(socket))
        return false;
    list.push_back(socket);
    return true;
}

std::vector<uint32_t> CQvChannel::GetInterfaceAddresses() const
{
    return m_pSharedObjects->m_pNetworkInterfaces->GetInterfaceAddresses();
}

EQvFirewallType CQvChannel::GetUdpFirewallType() const
{
    return GetManager().GetUdpFirewallType(m_Store.id);
}

EQvFirewallType CQvChannel::GetTcpFirewallType() const
{
    return GetManager().GetTcpFirewallType(m_Store.id);
}
