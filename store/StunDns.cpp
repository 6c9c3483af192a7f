#include "store/StunDns.h"

#include "Sources/log/Log.h"
#include "Sources/relay/ESocket.h"
#include "store/StoreSockets.h"
#include "store/StunExchange.h"
#include "stun/StunDnsMessage.h"

#include <algorithm>

namespace {

using AddressList = std::vector<CStunServerAddress>;

template <typename... Pieces>
bool Fail(const Pieces&... pieces)
{
    Log(4, "STUN DNS: ", pieces...);
    return false;
}

const CStunServerAddress* FindServer(const AddressList& preferred, const AddressList& others,
                                     bool (IpPort::*isUsable)() const)
{
    for (const AddressList* list : {&preferred, &others}) {
        const auto found = std::find_if(list->begin(), list->end(), std::mem_fn(isUsable));
        if (found != list->end())
            return &*found;
    }
    return nullptr;
}

bool IsAnswered(EStunWait outcome, const char* path)
{
    switch (outcome) {
    case EStunWait::Answered: break;
    case EStunWait::TimedOut: return Fail(path, " Request timed out");
    case EStunWait::WaitFailed: return Fail(path, " Request error");
    case EStunWait::ReadFailed: return Fail("Error reading from ", path, " socket");
    }
    return true;
}

} // namespace

CStunDns::CStunDns(EQvFirewallType udpType, EQvFirewallType tcpType, const CQvServerInfo& serverInfo,
                   const CQvHttpProxyInfo& proxyInfo)
    : m_eUdpType(udpType), m_eTcpType(tcpType), m_serverInfo(serverInfo), m_proxyInfo(proxyInfo)
{}

bool CStunDns::LookupIPv4Address(const std::string& name, std::vector<IpPortPair>& results, bool srv,
                                 const PAL::AbortSignalPtr& abort)
{
    results.clear();
    BuildRequest(name, srv);
    if (name.empty() || m_vRequestBytes.empty())
        return Fail("Invalid parameters");
    if (!Exchange(abort))
        return false;

    StunDnsAnswer answer;
    if (!CStunDnsMessage::ParseDnsLookupResponse(m_response, answer) || answer.name != name)
        return Fail("Error in response for ", name);
    results = std::move(answer.addresses);
    for (const IpPortPair& result : results)
        Log(6, "STUN DNS: ", name, " = ", PAL::Network::IpToString(result.m_u32Ip));
    return true;
}

void CStunDns::BuildRequest(const std::string& name, bool srv)
{
    CStunDnsMessage builder;
    if (m_serverInfo.IsAuthenticationEnforced()) {
        if (m_serverInfo.HasTurnAuthenticationToken())
            builder.SetAuthenticationToken(m_serverInfo.GetTurnAuthenticationToken());
        else
            builder.SetUsernamePassword(m_serverInfo.GetStunUsername(), m_serverInfo.GetStunPassword());
    }
    m_vRequestBytes = builder.GenerateDnsLookupRequest(m_request, name, srv);
}

bool CStunDns::Exchange(const PAL::AbortSignalPtr& abort)
{
    const QvServerEntry stun = m_serverInfo.GetStunServerEntry();
    const QvServerEntry turn = m_serverInfo.GetTurnServerEntry();
    if (m_eUdpType != EQvFirewallUnknown && m_eUdpType != EQvFirewallBlocked) {
        if (const auto* server = FindServer(stun.udpAddresses, turn.udpAddresses, &IpPort::IsValid))
            return ExchangeOverUdp(*server, abort);
    }
    if (m_eTcpType == EQvFirewallTcpDirect || m_eTcpType == EQvFirewallTcpPort443) {
        if (const auto* server = FindServer(turn.tcpAddresses, stun.tcpAddresses, &IpPort::IsValid))
            return ExchangeOverTcp(*server, abort);
    }
    if (m_eTcpType == EQvFirewallProxy) {
        if (const auto* server = FindServer(stun.tcpAddresses, turn.tcpAddresses, &IpPort::IsHostOnPort443))
            return ExchangeThroughProxy(*server, abort);
    }
    return Fail("Did not connect to UDP or TCP STUN Servers");
}

bool CStunDns::ExchangeOverUdp(const CStunServerAddress& server, const PAL::AbortSignalPtr& abort)
{
    const SocketPtr socket = BindUdpSocket(abort);
    if (!socket)
        return Fail("Failed to create and bind UDP socket");

    StunRetransmission schedule(server);
    EStunWait outcome = EStunWait::TimedOut;
    while (outcome == EStunWait::TimedOut && schedule.HasSendsLeft() && !PAL::IsRaised(abort)) {
        socket->SendTo(m_vRequestBytes, server.m_u32Ip, server.m_u16Port);
        outcome = WaitForUdpAnswer(*socket, server.GetAddrPort(), m_request, m_response, schedule.TakeWaitMs());
    }
    return IsAnswered(outcome, "UDP");
}

bool CStunDns::ExchangeOverTcp(const CStunServerAddress& server, const PAL::AbortSignalPtr& abort)
{
    // The UDP range on purpose: unlike the TCP range, it is always set.
    const SocketPtr socket = BindTcpSocket(QvPortRanges::GetInternalUdp(), abort);
    if (!socket)
        return Fail("Failed to create and bind TCP socket");
    if (socket->Connect(server.m_u32Ip, server.m_u16Port) != 0)
        return Fail("TCP connect failed immediately");
    if (socket->WaitForConnect(server.m_iTi) != PAL::Network::kWaitReady)
        return Fail("TCP connect failed");
    return ExchangeOnStream(*socket, server.m_iTi, "TCP");
}

bool CStunDns::ExchangeThroughProxy(const CStunServerAddress& server, const PAL::AbortSignalPtr& abort)
{
    const std::shared_ptr<ESocket> socket = BindProxySocket(m_proxyInfo, QvPortRanges::GetInternalTcp(), abort);
    if (!socket)
        return Fail("Failed to bind TCP socket for HTTP tunneling");
    const int result = socket->ConnectViaHttpProxy(server.m_sHost, server.m_u16Port,
                                                   m_proxyInfo.GetProxyAddress().m_iTi, server.m_iTi);
    if (result < 0) {
        Fail("Failed immediately to connect using HTTP proxy");
        if (result == ESocket::kProxyAuthenticationFailed)
            Fail("HTTP Proxy authentication failed");
        return false;
    }
    if (socket->WaitForConnect(server.m_iTi) != PAL::Network::kWaitReady)
        return Fail("HTTP proxy connect failure [Timeout/Error]");
    return ExchangeOnStream(*socket, server.m_iTi, "HTTP");
}

bool CStunDns::ExchangeOnStream(PAL::Network::PALSocket& socket, int timeoutMs, const char* path)
{
    if (!socket.SendAll(m_vRequestBytes, timeoutMs))
        return IsAnswered(EStunWait::WaitFailed, path);
    return IsAnswered(WaitForStreamAnswer(socket, m_request, m_response, timeoutMs), path);
}
