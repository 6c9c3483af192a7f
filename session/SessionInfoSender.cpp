#include "session/SessionInfoSender.h"

#include "Sources/relay/ESocket.h"
#include "store/QvHttpProxyInfo.h"
#include "store/QvServerInfoManager.h"

#include <utility>

namespace {

constexpr int kConnectTimeoutMs = CStunServerAddress::kDefaultTiMs;
constexpr int kTunnelAllowanceMs = 10000;

std::unique_ptr<PAL::Network::PALSocket> BindSocket(bool udp, QvPortRange ports)
{
    return PAL::Network::CreateBoundSocket(udp, CQvServerInfoManager::GetBestInterfaceForTurn(), ports.bottom,
                                           ports.top);
}

bool SendOnceConnected(PAL::Network::PALSocket& socket, std::span<const uint8_t> message)
{
    return socket.WaitForConnect(kConnectTimeoutMs) == PAL::Network::kWaitReady &&
           socket.SendAll(message, kConnectTimeoutMs);
}

} // namespace

SessionInfoSender::SessionInfoSender(Route route, SessionInfoReport report, PAL::AbortSignalPtr abort)
    : m_Route(std::move(route)), m_Report(std::move(report)), m_pAbort(std::move(abort))
{}

bool SessionInfoSender::Send(bool finalReport)
{
    if (finalReport ? m_bFinalReportSent.exchange(true) : m_bFinalReportSent.load())
        return false;

    CBaseStunMessage indication;
    const std::vector<uint8_t> message = m_Report.GenerateSessionInfoIndication(indication, finalReport);
    if (m_Route.udpServer.IsValid())
        return SendOverUdp(message);
    if (m_Route.tcpServer.IsValid())
        return m_Route.proxy ? SendThroughProxy(message) : SendOverTcp(message);
    return false;
}

bool SessionInfoSender::SendOverUdp(std::span<const uint8_t> message) const
{
    const auto socket = BindSocket(true, m_Route.udpPorts);
    return socket && socket->SendTo(message, m_Route.udpServer.m_u32Ip, m_Route.udpServer.m_u16Port) ==
                         static_cast<int>(message.size());
}

bool SessionInfoSender::SendOverTcp(std::span<const uint8_t> message) const
{
    // A direct report leaves from the same range of ports whichever its transport.
    const auto socket = BindSocket(false, m_Route.udpPorts);
    if (!socket)
        return false;
    socket->SetAbortSignal(m_pAbort);
    return socket->Connect(m_Route.tcpServer.m_u32Ip, m_Route.tcpServer.m_u16Port) >= 0 &&
           SendOnceConnected(*socket, message);
}

bool SessionInfoSender::SendThroughProxy(std::span<const uint8_t> message) const
{
    const auto socket = ESocket::CreateAndBind(false, CQvServerInfoManager::GetBestInterfaceForTurn(),
                                               m_Route.tcpPorts.bottom, m_Route.tcpPorts.top, false);
    if (!socket)
        return false;
    socket->SetAbortSignal(m_pAbort);
    m_Route.proxy->ApplyTo(*socket);

    const int proxyWaitMs = m_Route.proxy->GetProxyAddress().m_iTi;
    return socket->ConnectViaHttpProxy(m_Route.tcpServer.m_sHost, m_Route.tcpServer.m_u16Port, proxyWaitMs,
                                       proxyWaitMs + kTunnelAllowanceMs) >= 0 &&
           SendOnceConnected(*socket, message);
}
