// The TCP probe, which connects to every server from every interface at once, and the probe through the HTTP proxy.
#include "store/DetectFirewall.h"

#include "Sources/log/Log.h"
#include "Sources/relay/ESocket.h"
#include "engine/QvNetworkInterfaces.h"
#include "store/QvHttpProxyInfo.h"
#include "store/QvServerInfo.h"

#include <algorithm>

using namespace PAL::Network;

std::vector<CStunServerAddress> CDetectFirewall::GetTcpServers() const
{
    std::vector<CStunServerAddress> servers = m_serverInfo.GetStunServerEntry().tcpAddresses;
    const QvServerEntry turn = m_serverInfo.GetTurnServerEntry();
    servers.insert(servers.end(), turn.tcpAddresses.begin(), turn.tcpAddresses.end());
    return servers;
}

void CDetectFirewall::TcpDetectionThreadImpl()
{
    std::vector<uint32_t> interfaces = m_interfaces.GetInterfaceAddresses();
    Log(6, "Number of interface for TCP: ", interfaces.size());
    interfaces.push_back(kAnyAddress);

    Path path;
    std::vector<SocketPtr> started;
    int timeoutMs = 0;
    bool anyServer = false;
    bool anyBound = false;
    for (const CStunServerAddress& server : GetTcpServers()) {
        timeoutMs = std::max(timeoutMs, server.m_iTi);
        if (server.IsValid()) {
            anyServer = true;
            anyBound |= StartTcpConnects(server, interfaces, started);
        }
    }
    if (anyServer && !anyBound)
        path.type = EQvFirewallBlocked;
    if (!started.empty()) {
        Log(9, "TcpDetectionThreadImpl: nMaxTcpTimeout: ", timeoutMs);
        path = FinishConnectTCP(started, timeoutMs);
    }

    if (path.localAddress == 0)
        Log(6, "Firewall type blocked or Unknown. Setting local TCP interface to 0.0.0.0:");
    else
        Log(6, "Setting local TCP interface to :", IpToString(path.localAddress));
    RecordTcpPath(path);
}

// True when any socket could be bound. A connect that fails at once, as for want of a route, counts as refused.
bool CDetectFirewall::StartTcpConnects(const IpPort& server, const std::vector<uint32_t>& interfaces,
                                       std::vector<SocketPtr>& started) const
{
    bool anyBound = false;
    for (size_t i = 0; i < interfaces.size() && !m_pAbort->IsRaised(); ++i) {
        Log(6, "Found ", i + 1, " TCP interface with IP : ", IpToString(interfaces[i]));
        SocketPtr socket = BindPatiently(interfaces[i], /*udp=*/false);
        anyBound |= socket != nullptr;
        if (!socket || socket->Connect(server.m_u32Ip, server.m_u16Port) != 0)
            continue;
        Log(6, "Selected ", i + 1, " TCP interface IP : ", IpToString(interfaces[i]));
        started.push_back(std::move(socket));
    }
    return anyBound;
}

// Connects that are refused or time out leave the type unknown: "blocked" would forbid relays over UDP as well.
CDetectFirewall::Path CDetectFirewall::FinishConnectTCP(const std::vector<SocketPtr>& started, int timeoutMs) const
{
    Log(6, "FinishConnectTCP: Number of Sockets : ", started.size());
    std::vector<PollEntry> connecting;
    for (const SocketPtr& socket : started)
        connecting.push_back({socket->GetSocket(), PAL::kPollOut});

    const PAL::Deadline deadline(timeoutMs);
    while (!connecting.empty() && Poll(connecting, deadline.RemainingMs(), m_pAbort) >= 0) {
        for (const PollEntry& entry : connecting) {
            const IpPort server(GetPeerName(entry.m_socket));
            if (entry.m_returned != PAL::kPollOut || !server.IsValid())
                continue;
            const IpPort local(GetSocketName(entry.m_socket));
            Log(6, "select iFd = ", entry.m_socket, "Local : ", local, "server:", server);
            return {server.IsHostOnPort443() ? EQvFirewallTcpPort443 : EQvFirewallTcpDirect, server, local.m_u32Ip};
        }
        std::erase_if(connecting, [](const PollEntry& entry) { return entry.m_returned != 0; });
        if (deadline.HasPassed())
            break;
    }
    return {};
}

// The type stays unknown when there is nothing to try; otherwise the last server tried decides.
CDetectFirewall::Path CDetectFirewall::ProxyDetectionThreadImpl() const
{
    Path path;
    if (!m_proxyInfo.GetProxyAddress().IsValid()) {
        Log(4, "DetectFirewall: ERROR [Invalid HTTP proxy info]");
        return path;
    }
    for (const CStunServerAddress& server : GetTcpServers()) {
        if (server.m_sHost.empty() || server.m_u16Port == 0)
            continue;
        path = {ConnectCheckWithProxy(server), server};
        if (path.type == EQvFirewallProxy || m_pAbort->IsRaised())
            break;
    }
    return path;
}

EQvFirewallType CDetectFirewall::ConnectCheckWithProxy(const CStunServerAddress& server) const
{
    const std::shared_ptr<ESocket> socket = BindProxySocket(m_proxyInfo, QvPortRange(), m_pAbort);
    if (!socket)
        return EQvFirewallBlocked;
    const CStunServerAddress proxy = m_proxyInfo.GetProxyAddress();
    Log(9, "ConnectCheckWithProxy: proxy timeout: ", proxy.m_iTi, ", dest timeout: ", server.m_iTi, ", proxy: ", proxy);
    const int result = socket->ConnectViaHttpProxy(server.m_sHost, server.m_u16Port, proxy.m_iTi, server.m_iTi);
    if (result == ESocket::kProxyAuthenticationFailed)
        return EQvFirewallProxyAuthFailed;
    return result == 0 ? EQvFirewallProxy : EQvFirewallBlocked;
}
