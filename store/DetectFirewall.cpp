#include "store/DetectFirewall.h"

#include "Sources/log/Log.h"
#include "Sources/pal/WorkerGroup.h"
#include "store/QvServerInfo.h"

#include <algorithm>

namespace {

constexpr int kBindRetries = 14;
constexpr int kBindRetryPauseMs = 300;

bool IsDirectTcp(EQvFirewallType type)
{
    return type == EQvFirewallTcpDirect || type == EQvFirewallTcpPort443;
}

bool IsTcpCutOff(EQvFirewallType type)
{
    return type == EQvFirewallProxyAuthFailed || type == EQvFirewallBlocked;
}

EQvOverallFirewallType GetOverallType(EQvFirewallType udp, EQvFirewallType tcp)
{
    if (udp == EQvFirewallNone)
        return EQvOverallFirewallNone;
    if (udp >= EQvFirewallNatPortPreserving && udp <= EQvFirewallNatUPnP)
        return EQvOverallFirewallNat;
    if (IsDirectTcp(tcp))
        return EQvOverallFirewallTcpOnly;
    if (tcp == EQvFirewallProxy)
        return EQvOverallFirewallProxyOnly;
    return IsTcpCutOff(tcp) || udp == EQvFirewallBlocked ? EQvOverallFirewallBlocked : EQvOverallFirewallUnknown;
}

} // namespace

CDetectFirewall::CDetectFirewall(const CQvServerInfo& serverInfo, const CQvHttpProxyInfo& proxyInfo, UPnPManager& upnp,
                                 const CQvNetworkInterfaces& interfaces, ServerInfoUpdateInterface& updates,
                                 PAL::AbortSignalPtr abort)
    : m_serverInfo(serverInfo), m_proxyInfo(proxyInfo), m_upnp(upnp), m_interfaces(interfaces), m_updates(updates),
      m_pAbort(std::move(abort))
{}

void CDetectFirewall::DetectFirewall(const QvFirewallDetectionParams& params)
{
    if (m_serverInfo.IsMsOcsMode())
        return AssumeMsOcsNetwork();

    const PAL::Deadline upnpDeadline(std::max(params.UPnPDeviceDiscoveryTimeout, 0));
    Path proxyPath;
    std::vector<std::function<void()>> probes;
    if (params.DetectUdp || params.DetectUPnP)
        probes.emplace_back([&] { UdpDetectionThreadImpl(params, upnpDeadline); });
    if (params.DetectTcp)
        probes.emplace_back([&] { TcpDetectionThreadImpl(); });
    if (params.DetectProxy)
        probes.emplace_back([&] { proxyPath = ProxyDetectionThreadImpl(); });
    PAL::RunInParallel(std::move(probes));
    RecordProxyPath(proxyPath);
}

void CDetectFirewall::AssumeMsOcsNetwork()
{
    Log(6, "Skipping STUN firewall detection for MSOCS mode.");
    RecordUdpPath({EQvFirewallNatPortPreserving});
    RecordTcpPath({EQvFirewallTcpPort443});
}

void CDetectFirewall::ResetState()
{
    PAL::Critical_Section lock(m_mutex);
    m_findings = {.overallType = m_findings.overallType,
                  .udpInterface = m_findings.udpInterface,
                  .tcpInterface = m_findings.tcpInterface};
}

FirewallFindings CDetectFirewall::GetFindings() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_findings;
}

void CDetectFirewall::SetUdpFirewallType(EQvFirewallType type)
{
    PAL::Critical_Section lock(m_mutex);
    m_findings.udpType = type;
    UpdateOverallFirewallType();
}

void CDetectFirewall::SetTcpFirewallType(EQvFirewallType type)
{
    PAL::Critical_Section lock(m_mutex);
    m_findings.tcpType = type;
    UpdateOverallFirewallType();
}

void CDetectFirewall::UpdateOverallFirewallType()
{
    m_findings.overallType = GetOverallType(m_findings.udpType, m_findings.tcpType);
    if (m_findings.udpType != EQvFirewallUnknown)
        m_findings.lastKnownUdpType = m_findings.udpType;
    if (m_findings.tcpType != EQvFirewallUnknown)
        m_findings.lastKnownTcpType = m_findings.tcpType;
}

void CDetectFirewall::RecordUdpPath(const Path& path)
{
    PAL::Critical_Section lock(m_mutex);
    const bool reached = path.type != EQvFirewallUnknown && path.type != EQvFirewallBlocked;
    m_findings.udpServer = reached ? std::optional(path.server) : std::nullopt;
    m_findings.udpInterface = path.localAddress;
    SetUdpFirewallType(path.type);
}

void CDetectFirewall::RecordTcpPath(const Path& path)
{
    PAL::Critical_Section lock(m_mutex);
    m_findings.tcpThroughProxy = path.type == EQvFirewallProxy;
    const bool reached = m_findings.tcpThroughProxy || IsDirectTcp(path.type);
    m_findings.tcpServer = reached ? std::optional(path.server) : std::nullopt;
    m_findings.tcpInterface = path.localAddress;
    SetTcpFirewallType(path.type);
}

// Without a server to try, the UDP path is unknown; the interface that reached one earlier still says where TURN is.
void CDetectFirewall::ForgetUdpPath()
{
    PAL::Critical_Section lock(m_mutex);
    m_findings.udpServer.reset();
    SetUdpFirewallType(EQvFirewallUnknown);
}

// A proxy that works wins. One that does not matters only where there is no direct way, because a TCP type of
// "blocked" forbids every relay.
void CDetectFirewall::RecordProxyPath(const Path& path)
{
    PAL::Critical_Section lock(m_mutex);
    if (path.type == EQvFirewallProxy && !path.server.IsValid()) {
        // The proxy resolved a name that this host could not, so there is no address to report the path by; the
        // server that a direct connection reached, if any, stays the one to use.
        SetTcpFirewallType(path.type);
        return;
    }
    if (path.type == EQvFirewallProxy || (IsTcpCutOff(path.type) && !IsDirectTcp(m_findings.tcpType)))
        RecordTcpPath({path.type, path.server, m_findings.tcpInterface});
}

// An address that has only just appeared cannot be bound for a while.
SocketPtr CDetectFirewall::BindPatiently(uint32_t localAddress, bool udp) const
{
    for (int retries = 0;; ++retries) {
        const bool firstTcpTry = !udp && retries == 0;
        const QvPortRange range = firstTcpTry ? QvPortRange() : QvPortRanges::GetInternalUdp();
        if (SocketPtr socket = BindSocketTo(localAddress, udp, range, m_pAbort))
            return socket;

        const int error = PAL::Network::GetLastNetworkError();
        if (firstTcpTry)
            Log(6, "Socket bind failed with error for TCP: ", error);
        else
            Log(10, "Socket bind failed with error ", error);
        if (error != PAL::Network::kErrorAddressNotAvailable || retries == kBindRetries ||
            !m_pAbort->Sleep(kBindRetryPauseMs))
            return nullptr;
    }
}
