#include "Sources/relay/ESocket.h"

#include "Sources/log/Log.h"

using namespace PAL::Network;

namespace {

constexpr int kSystemBufferSize = 131072;
constexpr int kHighestPort = 65535;

} // namespace

ESocket::ESocket(int family, int type, int protocol, ESocketListener* listener)
    : PALSocket(family, type, protocol), m_pListener(listener)
{
    if (!CreateSocket())
        return;
    // A fixed receive buffer would keep the kernel from widening a stream's window as the path allows.
    if (IsStream())
        SetSendBufferSize(kSystemBufferSize);
    else
        SetBufferSizes(kSystemBufferSize);
}

ESocket::~ESocket()
{
    m_onBacklog = nullptr;
    ESocket::CloseSocket();
}

std::shared_ptr<ESocket> ESocket::CreateAndBind(bool udp, uint32_t localAddress, int lowestPort, int highestPort,
                                                bool reuseAddress)
{
    if (lowestPort < 1 || highestPort < 1)
        lowestPort = highestPort = 0;
    auto pSocket = std::make_shared<ESocket>(kFamilyIpv4, udp ? kSocketDatagram : kSocketStream,
                                             udp ? kProtocolUdp : kProtocolTcp);
    if (pSocket->GetSocket() == kInvalidSocket)
        return nullptr;

    // A UDP port is free as soon as it is closed; all that reuse would add is two sockets taking each other's packets.
    if (reuseAddress && !udp) {
        const bool set = SetReuseAddress(pSocket->GetSocket());
        Log(9, "SO_REUSEADDR: port = ", lowestPort, ", result: ", set ? "succeeded" : "failed");
    }
    for (int port = lowestPort; port <= std::min(highestPort, kHighestPort); ++port) {
        if (pSocket->Bind(localAddress, static_cast<uint16_t>(port)) == 0)
            return pSocket;
        if (!LastErrorIsPortTaken())
            break;
    }
    return nullptr;
}

void ESocket::CloseSocket()
{
    PAL::Critical_Section lock(m_pMutex);
    // An edge server releases a stream's allocation when the stream ends.
    const bool endsByItself = IsStream() && m_bMsOcsMode;
    if (!endsByItself && HoldsAllocation() && GetSocket() != kInvalidSocket)
        TurnRefresh(0);
    SendBufferedData();
    PALSocket::CloseSocket();
    ForgetStream();
    m_mapTransactions.clear();
    if (endsByItself)
        return;
    m_bTurnAllocated = false;
    m_bTcpRelayDataBound = false;
    m_bDataConnection = false;
    ClearTurnChannelBindings();
    ClearTurnPermissions();
}

void ESocket::ForgetStream()
{
    PAL::Critical_Section lock(m_pMutex);
    m_backlog.Clear();
    m_serverStream.Clear();
    m_peerStream.Clear();
    m_bHadAllocation = false;
}

void ESocket::Notify(std::string_view operation) const
{
    if (m_pListener)
        m_pListener->OnSocketOperation(operation);
}

void ESocket::SetBacklogHandler(std::function<void()> handler)
{
    Store(m_onBacklog, std::move(handler));
}

void ESocket::SetPermissionTimerHandler(std::function<void(uint32_t)> handler)
{
    Store(m_onPermissionRequest, std::move(handler));
}

void ESocket::SetMappedAddrPort(IpPortPair mapped)
{
    Store(m_MappedAddrPort, mapped);
}

IpPortPair ESocket::GetMappedAddrPort() const
{
    return Load(m_MappedAddrPort);
}

uint32_t ESocket::GetMappedAddr() const
{
    const uint32_t mapped = GetMappedAddrPort().m_u32Ip;
    return mapped != 0 ? mapped : GetLocalAddr();
}

uint16_t ESocket::GetMappedPort() const
{
    const uint16_t mapped = GetMappedAddrPort().m_u16Port;
    return mapped != 0 ? mapped : GetLocalPort();
}

IpPortPair ESocket::GetRelayedAddrPort() const
{
    return Load(m_RelayedAddrPort);
}

uint32_t ESocket::GetRelayedAddr() const
{
    return GetRelayedAddrPort().m_u32Ip;
}

uint16_t ESocket::GetRelayedPort() const
{
    return GetRelayedAddrPort().m_u16Port;
}

std::string ESocket::GetLocalAddrPortString() const
{
    return GetLocalAddrPort().ToString();
}

void ESocket::SetTurnServer(const CStunServerAddress& server)
{
    PAL::Critical_Section lock(m_pMutex);
    if (server != m_TurnServer)
        m_bOwnsNonce = false;
    m_TurnServer = server;
}

void ESocket::SetTurnServerAddrPort(IpPortPair server)
{
    PAL::Critical_Section lock(m_pMutex);
    m_TurnServer.SetAddrPort(server);
}

CStunServerAddress ESocket::GetTurnServer() const
{
    return Load(m_TurnServer);
}

IpPortPair ESocket::GetTurnServerAddrPort() const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_TurnServer.GetAddrPort();
}

void ESocket::SetTurnCredentials(std::string_view username, std::string_view password, std::string_view nonce,
                                 std::string_view realm)
{
    PAL::Critical_Section lock(m_pMutex);
    m_credentials.username = username;
    m_credentials.password = password;
    if (m_bOwnsNonce || m_bTurnAllocated)
        return;
    m_credentials.nonce = nonce;
    m_credentials.realm = realm;
}

TurnCredentials ESocket::GetTurnCredentials() const
{
    return Load(m_credentials);
}

void ESocket::SetTurnAuthenticationToken(std::string_view token)
{
    if (!token.empty())
        Store(m_sTurnAuthToken, std::string(token));
}

bool ESocket::IsUsingAuthToken() const
{
    PAL::Critical_Section lock(m_pMutex);
    return !m_sTurnAuthToken.empty();
}

void ESocket::SetLocationProfile(const QvConnectionReport& report)
{
    PAL::Critical_Section lock(m_pMutex);
    m_LocationProfile = report;
    if (report.connectionKind == QvConnectionReport::EKindRelay && IsStream())
        m_LocationProfile->connectionKind =
            m_bUseHttpProxy ? QvConnectionReport::EKindProxyRelay : QvConnectionReport::EKindTcpRelay;
}

uint32_t ESocket::GetTurnLifetime() const
{
    return Load(m_u32TurnLifetime);
}

uint32_t ESocket::GetTurnBandwidth() const
{
    return Load(m_u32TurnBandwidth);
}

bool ESocket::GetAllocateResponseSignal() const
{
    return Load(m_bAllocateResponseSignal);
}
