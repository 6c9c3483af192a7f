#include "Sources/relay/ESocket.h"

#include "Sources/log/Log.h"
#include "Sources/pal/ByteOrder.h"
#include "Sources/relay/ESocketExchange.h"
#include "Sources/relay/StunBindingClient.h"
#include "Sources/text/TextUtil.h"
#include "Sources/transport/HttpNetwork.h"

using namespace PAL::Network;

namespace {

constexpr uint16_t kHttpsPort = 443;
constexpr int kWritableWaitMs = 1000;

// A proxy "domain" of the form host:port means that the destination is itself the proxy, and names the real one.
void RedirectByDomain(std::string_view domain, HttpTunnelRequest& request)
{
    const size_t colon = domain.find(':');
    if (colon == 0 || colon == domain.npos)
        return;
    uint32_t port = 0;
    ParseDecimal(port, domain.substr(colon + 1));
    request.m_sProxyHost = request.m_sTargetHost;
    request.m_u16ProxyPort = request.m_u16TargetPort;
    request.m_sTargetHost = domain.substr(0, colon);
    request.m_u16TargetPort = static_cast<uint16_t>(port);
}

} // namespace

void ESocket::SetHttpProxy(const CStunServerAddress& proxy)
{
    Store(m_proxy.address, proxy);
}

bool ESocket::SetHttpProxyCredentials(std::string_view username, std::string_view password, std::string_view domain)
{
    PAL::Critical_Section lock(m_pMutex);
    m_proxy.username = username;
    m_proxy.password = password;
    m_proxy.domain = domain;
    return true;
}

int ESocket::ConnectWithTimeout(IpPortPair destination, int timeoutMs)
{
    if (!m_bUseHttpProxy)
        return Connect(destination.m_u32Ip, destination.m_u16Port);
    return ConnectViaHttpProxy(IpToString(destination.m_u32Ip), destination.m_u16Port, Load(m_proxy.address.m_iTi),
                               timeoutMs);
}

int ESocket::ConnectViaHttpProxy(const std::string& host, uint16_t port, int proxyWaitMs, int timeoutMs)
{
    return OpenTunnel(host, port, {proxyWaitMs, timeoutMs}, Load(m_proxy.domain));
}

int ESocket::OpenTunnel(const std::string& host, uint16_t port, TunnelWaits waits, std::string_view redirectingDomain)
{
    uint32_t address = 0;
    ParseDottedQuad(host, address);
    SetRemote(address, port);
    const HttpProxy proxy = Load(m_proxy);
    if (!proxy.address.IsValid())
        return -1;

    HttpTunnelRequest request{.m_sProxyHost = IpToString(proxy.address.m_u32Ip),
                              .m_u16ProxyPort = PAL::NetworkToHost16(proxy.address.m_u16Port),
                              .m_sTargetHost = host,
                              .m_u16TargetPort = PAL::NetworkToHost16(port),
                              .m_iConnectTimeoutMs = waits.connectMs,
                              .m_iReplyTimeoutMs = waits.replyMs};
    RedirectByDomain(redirectingDomain, request);
    HttpNetwork network;
    network.SetCredentials(proxy.username, proxy.password, proxy.domain);
    const HttpProxyState state = network.ConnectProxyHttpsWithAuth(*this, request);
    if (state == HttpProxyState::None)
        return 0;
    return IsAuthenticationFailure(state) ? kProxyAuthenticationFailed : -1;
}

bool ESocket::CreateTCPConnection(const std::shared_ptr<ESocket>& socket, IpPortPair server, int timeoutMs)
{
    Log(9, "ESocket::CreateTCPConnection: ", timeoutMs);
    if (!socket)
        return false;
    socket->SetUseHttpProxy(false);
    return socket->ConnectWithTimeout(server, 0) >= 0 && socket->WaitForConnect(timeoutMs) == kWaitReady;
}

bool ESocket::CreateTCPConnectionViaProxy(const std::shared_ptr<ESocket>& socket, const CStunServerAddress& server,
                                          const CStunServerAddress& proxy, std::string_view username,
                                          std::string_view password, std::string_view domain,
                                          bool& authenticationFailed, int timeoutMs)
{
    authenticationFailed = false;
    if (!socket)
        return false;
    socket->SetUseHttpProxy(true);
    socket->SetHttpProxyCredentials(username, password, domain);
    socket->SetHttpProxy(proxy);
    // Many proxies tunnel to no other port.
    const int result =
        socket->ConnectViaHttpProxy(server.m_sHost, PAL::HostToNetwork16(kHttpsPort), proxy.m_iTi, timeoutMs);
    authenticationFailed = result == kProxyAuthenticationFailed;
    return result >= 0;
}

int ESocket::ConnectDirectly(IpPortPair server, int timeoutMs)
{
    if (Connect(server.m_u32Ip, server.m_u16Port) != 0)
        return kWaitFailed;
    const int result = WaitForConnect(timeoutMs);
    return result == kWaitReady ? WaitForWrite(kWritableWaitMs) : result;
}

int ESocket::ConnectToTurnServer(int directMs, TunnelWaits tunnelWaits)
{
    if (!IsStream() || m_bTurnAllocated)
        return kWaitReady;
    if (IsConnected()) {
        if (Load(m_redirectedFrom) != GetStoredRemote())
            return kWaitReady;
        // TLS is the owner's to start, and a plain connection must not take its place.
        if (IsTls() || !ChangeSocket())
            return kWaitFailed;
    }
    ForgetStream();
    Store(m_redirectedFrom, std::optional<IpPortPair>());
    const IpPortPair server = GetTurnServerAddrPort();
    if (!m_bUseHttpProxy)
        return ConnectDirectly(server, directMs);
    return OpenTunnel(IpToString(server.m_u32Ip), server.m_u16Port, tunnelWaits, {}) == 0 ? kWaitReady : kWaitFailed;
}

bool ESocket::DetectAddressPort(CStunServerAddress& server, bool sendSoftware, bool useCredentials,
                                std::string_view username, std::string_view password, uint32_t& serverValue)
{
    if (server.m_u16Port == 0)
        return false;
    Store(m_bSendSoftware, sendSoftware);
    CStunBindingClient client;
    if (IsUsingAuthToken())
        client.SetAuthenticationToken(Load(m_sTurnAuthToken));
    else if (useCredentials)
        client.SetUsernamePassword(username, password);
    CBaseStunMessage message;
    const std::vector<uint8_t> request = client.GenerateRequest(message, sendSoftware);
    client.ClearUsernamePassword();

    if (IsStream() && !IsConnected() && ConnectDirectly(server.GetAddrPort(), server.m_iTi) != kWaitReady) {
        Log(10, "@ ESocket::DetectAddressPort() QVE can not connect the server ...");
        return false;
    }
    Exchange exchange(*this, message.GetTransactionId(), server.GetAddrPort(), {});
    StunBindingResult result;
    if (!RunBindingExchange(exchange, request, client, server, result))
        return false;
    SetMappedAddrPort(result.mapped);
    serverValue = result.serverValue;
    return true;
}

bool ESocket::RunBindingExchange(Exchange& exchange, std::span<const uint8_t> request, const CStunBindingClient& client,
                                 CStunServerAddress& server, StunBindingResult& result)
{
    const int64_t rto = server.GetRto();
    const int tries = IsStream() ? 1 : server.m_iRc;
    int64_t doublingMs = rto;
    int64_t waitMs = 0;
    bool rejected = false;
    for (int number = 1; number <= tries; ++number) {
        exchange.Send(request);
        if (!rejected && number == server.m_iRc - 2)
            waitMs = rto * server.m_iRm;
        else if (!rejected)
            waitMs = doublingMs = Doubled(doublingMs);
        const auto outcome = exchange.Await(IsStream() ? server.m_iTi : waitMs);
        if (outcome == Exchange::EOutcome::Failed)
            return false;
        if (outcome == Exchange::EOutcome::Answered && client.ParseResponse(exchange.GetAnswer(), result)) {
            if (doublingMs != rto)
                server.UpdateRto(static_cast<int32_t>(doublingMs));
            return true;
        }
        rejected = outcome == Exchange::EOutcome::Answered;
    }
    return false;
}
