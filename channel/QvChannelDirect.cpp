// The paths to a peer that need no relay: a UDP socket, a TCP connection, or a tunnel through the HTTP proxy.
#include "channel/QvChannel.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/relay/ESocket.h"
#include "engine/QorvaneManager.h"
#include "session/MediaStream.h"
#include "store/QvPortRanges.h"
#include "store/QvServerInfoManager.h"

namespace {

constexpr int kTlsHandshakeTimeoutMs = 10000;

// Asked only after the direct attempt gave no path. With a firewall type outside these three, the
// proxy is passed over and the relay is next.
bool MayNeedProxy(EQvFirewallType type)
{
    return type == EQvFirewallUnknown || type == EQvFirewallProxy || type == EQvFirewallBlocked;
}

} // namespace

// For a datagram channel the empty result is no failure: the choice is left in m_pSockInfo, where
// FinishDatagramConnect finds it. A state other than EConnect, as after a close, also gives an
// empty path.
QvStreamPath CQvChannel::TryDirectConnection()
{
    if (m_eState != EQvChannelState::EConnect)
        return {};
    if (!IsDatagramType())
        return TryDirectStream();
    SelectDirectUdpSocket();
    return {};
}

void CQvChannel::SelectDirectUdpSocket()
{
    // Worked out before the lock is taken, since it resolves a host name and the polling thread
    // needs m_pMutex.
    const bool hostIsDefault = IsDefaultCandidateLocalHost();
    // A medium's channel without a choice goes on reading all the sockets that it has gathered.
    const bool needsChoice = !IsMediaType() || m_Connect.boundWithoutIce;

    PAL::Critical_Section lock(m_pMutex);
    const SocketPtr& relaySocket = m_pSockInfo->m_pUdpRelaySocket;
    SocketPtr socket;
    // The order is the host socket if the SDP names it as default, then an allocated UDP relay,
    // then a UDP relay over a stream. The relay socket without an allocation comes last, as a
    // plain UDP socket. An Rtp channel bound with ICE and without an allocation skips that last
    // step, selects nothing and keeps polling all its sockets.
    if (hostIsDefault && !m_pSockInfo->m_vUdpHostSocket.empty())
        socket = m_pSockInfo->m_vUdpHostSocket.front();
    else if (relaySocket && relaySocket->IsTurnAllocated())
        socket = relaySocket;
    else
        socket = FindUdpRelayOverStream();
    if (!socket && needsChoice)
        socket = relaySocket;

    if (socket && RegisterSocket(socket)) {
        m_pSockInfo->SetSelectedMemberSocket(socket);
        PollOnlySelectedSockets();
    }
}

bool CQvChannel::IsDefaultCandidateLocalHost() const
{
    const auto stream = IsMediaType() ? GetMediaStream() : nullptr;
    const std::optional<IpPort> host = GetLocalHostIpPort();
    if (!stream || !host)
        return false;
    const bool rtp = m_eType == EQvChannelType::Rtp;
    const uint32_t ip = PAL::Network::ResolveHost(rtp ? stream->GetDefaultRtpIp() : stream->GetDefaultRtcpIp());
    const uint16_t port = rtp ? stream->GetDefaultRtpPort() : stream->GetDefaultRtcpPort();
    // The stream gives its port in host order, the address pair holds network order. On a
    // little-endian machine port 5004 (0x138C) becomes 35859 (0x8C13), so without the conversion
    // equal ports would not match.
    return host->GetAddrPort() == IpPortPair{ip, PAL::HostToNetwork16(port)};
}

// Tries a direct connection, then the proxy, and if both fail marks the relay for activation.
// FinishStreamConnect reads that mark to choose between the returned path and a relay.
QvStreamPath CQvChannel::TryDirectStream()
{
    {
        PAL::Critical_Section lock(m_pMutex);
        // Reset before the early returns below. With an unusable target, or no socket, relay
        // activation stays off, so FinishStreamConnect takes the empty path and the connect fails.
        m_pSockInfo->m_bDirectPathUp = true;
        StreamRelayActivation() = false;
    }
    const CStunServerAddress target = GetStreamTarget();
    if (!IsUsableStreamTarget(target))
        return {};

    const EQvFirewallType firewall = GetTcpFirewallType();
    QvStreamPath path;
    // An unresolved target is never dialled: address 0 would reach this host.
    if (firewall != EQvFirewallProxy && target.IsValid()) {
        Log(9, "QvChannel: Trying direct TCP connection");
        const SocketPtr socket = MakeDirectTcpSocket();
        if (!socket)
            return {};
        path = ConnectDirectly(socket, target);
    } else if (target.IsHostOnPort443()) {
        Log(4, "QvChannel: Direct TCP connection failure");
    }

    // The proxy attempt gets a socket of its own, as the first one may already have been used for
    // a failed connect. An unresolved host on port 443 with firewall type EQvFirewallNone gets
    // neither attempt and goes straight to the relay decision.
    if (!path && m_Options.UseHttpProxy() && target.IsHostOnPort443() && MayNeedProxy(firewall) &&
        m_Store.proxyInfo->GetProxyAddress().IsValid()) {
        Log(9, "Trying proxy connection...");
        // Without a socket the proxy was never asked, so neither its failure nor a relay would be the right answer.
        const SocketPtr socket = MakeDirectTcpSocket();
        if (!socket)
            return {};
        path = ConnectByProxy(socket, target);
    }

    // A negative timeout rules the relay out, so a failed direct attempt is then final.
    if (!path && m_Options.GetNoDataTimeoutMs() >= 0) {
        PAL::Critical_Section lock(m_pMutex);
        StreamRelayActivation() = m_Options.UseTurn();
    }
    return path;
}

// A failed handshake counts like a failed connect: the path is empty, and TryDirectStream goes on
// to the proxy or the relay. The relay member stays null, which tells UseStreamPath that there is
// no allocation.
QvStreamPath CQvChannel::ConnectDirectly(const SocketPtr& socket, const CStunServerAddress& target)
{
    if (!ESocket::CreateTCPConnection(socket, target.GetAddrPort(), target.m_iTi)) {
        Log(4, "QvChannel: Direct TCP connection failure");
        return {};
    }
    Log(6, "QvChannel: Direct TCP connection successful");
    if (m_eType != EQvChannelType::Tls)
        return {.connection = socket};

    if (!ConvertTcpToTls(*socket)) {
        Log(4, "QvChannel: Direct TLS Connection failed");
        return {};
    }
    Log(6, "QvChannel: Direct TLS connection successful");
    return {.connection = socket};
}

CQvChannel::SocketPtr CQvChannel::MakeDirectTcpSocket() const
{
    SocketPtr socket = MakeTcpSocket(CQvServerInfoManager::GetBestInterfaceForTurn(), GetTcpPorts());
    if (!socket)
        Log(4, "CQvChannel::TryDirectConnection() : tcpRelaySocket bind failed (possibley Network Interface Change "
               "Period)");
    return socket;
}

QvStreamPath CQvChannel::ConnectByProxy(const SocketPtr& socket, const CStunServerAddress& target)
{
    if (!ConnectThroughHttpProxy(socket, target)) {
        Log(4, "TCP socket creation failed in connect");
        Log(4, "Proxy connection failed...");
        return {};
    }

    if (m_eType != EQvChannelType::Tls) {
        Log(8, "Proxy connection success...");
        return {.connection = socket};
    }
    const bool secured = ConvertTcpToTls(*socket);
    Log(8, "Proxy TLS Connection ", secured ? "succeeded" : "failed");
    return {.connection = secured ? socket : nullptr};
}

bool CQvChannel::ConnectThroughHttpProxy(const SocketPtr& socket, const CStunServerAddress& target)
{
    if (!m_Options.UseHttpProxy())
        return false;

    const CQvHttpProxyInfo& proxy = *m_Store.proxyInfo;
    bool refused = false;
    if (ESocket::CreateTCPConnectionViaProxy(socket, target, proxy.GetProxyAddress(), proxy.GetUsername(),
                                             proxy.GetPassword(), proxy.GetDomain(), refused, target.m_iTi))
        return true;
    // An attempt that was called off says nothing about the proxy, so no event is posted for it.
    if (m_Connect.abort->IsRaised())
        return false;

    Log(4, refused ? "HTTP Proxy authentication failed" : "HTTP Proxy connection failure");
    PostEvent(refused ? EQvEventHttpProxyAuthenticationFailed : EQvEventHttpProxyConnectionFailed);
    return false;
}

// Reads m_Connect.tlsPeerName, so the caller must be inside a connect operation.
bool CQvChannel::ConvertTcpToTls(ESocket& socket) const
{
    if (StartTls(socket, m_Connect.tlsPeerName, kTlsHandshakeTimeoutMs))
        return true;
    Log(4, "Convert TCP to TLS failed");
    return false;
}

bool CQvChannel::StartTls(ESocket& socket, const std::string& peerName, int timeoutMs) const
{
    // The callback's context is the channel id packed into a pointer, not an address: it must be
    // cast back to an integer and never dereferenced.
    return socket.ConvertTcpToTls(GetManager().GetTurnSslCertificateVerificationCallback(),
                                  reinterpret_cast<void*>(intptr_t{GetChannelId()}), peerName, timeoutMs);
}

// A name that could not be resolved here is still usable on port 443, because an HTTP proxy can
// resolve it itself.
bool CQvChannel::IsUsableStreamTarget(const CStunServerAddress& target) const
{
    return target.IsValid() || (m_Options.UseHttpProxy() && target.IsHostOnPort443());
}

// Returns a reference into m_pSockInfo, so read or write it while holding m_pMutex. Every type but
// Tls gets the TCP flag.
bool& CQvChannel::StreamRelayActivation() const
{
    return m_eType == EQvChannelType::Tls ? m_pSockInfo->m_bActivateTlsRelay : m_pSockInfo->m_bActivateTcpRelay;
}

// Replaces the connection that the channel had. The caller holds m_pMutex.
void CQvChannel::UseStreamPath(const QvStreamPath& path)
{
    CSockInfo& sockets = *m_pSockInfo;
    // Must come before the new path is stored, which goes into the same list. The list is emptied
    // first, so the loop runs over its own copy whatever DiscardSocket changes.
    for (const SocketPtr& old : std::exchange(sockets.m_vTcpRelaySocket, {}))
        DiscardSocket(old);

    const IpPortPair peer = GetStreamTarget().GetAddrPort();
    // There are three shapes of path: a direct one has no relay, in MS-OCS mode relay and
    // connection are the same socket, and otherwise a control connection stands beside the data
    // connection. Only the last needs the control socket registered separately.
    const bool hasDataConnection = path.relay && path.relay != path.connection;
    // The control connection is read too: the answers that keep the allocation alive arrive on it.
    if (hasDataConnection && RegisterSocket(path.relay)) {
        sockets.m_vTcpRelayConnectionSocket.push_back(path.relay);
        sockets.SetSelectedControlSocket(path.relay);
        path.relay->AddTurnPermission(peer.m_u32Ip);
    }

    const bool tls = m_eType == EQvChannelType::Tls;
    if (tls) {
        sockets.m_bTlsCanWrite = RegisterTlsSocket(path.connection);
    } else if (hasDataConnection ? AddDataConnectionSocket(path.connection, peer)
                                 : StoreSocket(path.connection, sockets.m_vTcpRelaySocket)) {
        if (path.relay == path.connection)
            Log(9, "QvChannel: TCP-TCP Relay socket is updated in Address arrayList");
        RegisterSocket(path.connection);
        sockets.SetSelectedMemberSocket(path.connection);
        sockets.m_bTcpCanWrite = true;
    }

    std::vector<IpPort>& local = tls ? sockets.m_LocalAddresses.tls.host : sockets.m_LocalAddresses.tcp.host;
    // Cleared so that a reconnect does not pile up old ports. Each interface address is then
    // listed with the one port of the new connection: two interfaces and port 50000 give two
    // entries, both with 50000.
    local.clear();
    for (const uint32_t address : GetInterfaceAddresses())
        local.emplace_back(address, path.connection->GetLocalPort());
}
