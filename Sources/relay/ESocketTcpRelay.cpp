#include "Sources/relay/ESocket.h"

#include "Sources/log/Log.h"

using namespace PAL::Network;

namespace {

constexpr int kDataConnectionWaitMs = 7800;

void LogError(std::string_view text, const CBaseStunMessage& response)
{
    uint32_t code = 0;
    std::string reason;
    response.GetError(code, reason);
    Log(4, text, code, " Reason: ", reason);
}

} // namespace

int ESocket::SendTurnConnectRequest(IpPortPair peer)
{
    PAL::Critical_Section lock(m_pMutex);
    if (!IsStream() || !HoldsAllocation())
        return -1;
    const uint32_t type = m_bMsOcsMode ? EStunConnectRequest : EStunConnectTcpRequest;
    Log(9, "Sending connect request: Over control connection for ", peer);
    const bool sent = SendTransaction(BuildTransaction({.type = type, .peer = peer}));
    m_mapTcpRelayState[peer] = sent ? ETcpRelayPending : ETcpRelayClosed;
    return sent ? 0 : -1;
}

void ESocket::InheritTurnSettings(const ESocket& control)
{
    // One socket's mutex at a time.
    SetTurnServer(control.GetTurnServer());
    Store(m_credentials, control.GetTurnCredentials());
    Store(m_bOwnsNonce, true);
    Store(m_sTurnAuthToken, control.Load(control.m_sTurnAuthToken));
    Store(m_proxy, control.Load(control.m_proxy));
    m_bUseHttpProxy = control.IsUsingHttpProxy();
    m_bTurnAuthToBeEnforced = control.m_bTurnAuthToBeEnforced.load();
    m_bUdpRelay = false;
}

int ESocket::SendConnectionBindRequest(std::string_view connectionId, IpPortPair peer, EPeerFraming framing)
{
    Log(8, "@ESocket::SendConnectionBindRequest### starts for ", peer);
    if (!IsStream() || (!IsConnected() && WaitForConnect(kDataConnectionWaitMs) != kWaitReady))
        return -1;

    PAL::Critical_Section lock(m_pMutex);
    m_bDataConnection = true;
    m_bTurnAllocated = true;
    m_bTcpLengthFraming = framing == EPeerFraming::Length;
    m_DataConnectionPeer = peer;
    const bool sent = SendTransaction(BuildTransaction(
        {.type = EStunConnectionBindRequest, .peer = peer, .connectionId = std::string(connectionId)}));
    m_mapTcpRelayState[peer] = sent ? ETcpRelayPending : ETcpRelayClosed;
    if (!sent)
        Log(8, "@ESocket::SendConnectionBindRequest### SendToRawWithBuffering failed with return value ", -1);
    return sent ? 0 : -1;
}

void ESocket::ApplyTcpRelayResponse(const CBaseStunMessage& response, IpPortPair peer)
{
    int32_t& state = m_mapTcpRelayState[peer];
    state = ETcpRelayClosed;
    switch (response.GetType()) {
    case EStunConnectResponse: state = ETcpRelayMsConnectAnswered; break;
    case EStunConnectTcpResponse:
        Log(6, "@ESocket::UpdateTurnState() EStunConnectTcpResponse Received");
        state = ETcpRelayConnected;
        break;
    case EStunConnectionBindResponse:
        Log(6, "@ESocket::UpdateTurnState() EStunConnectionBindResponse Received");
        state = ETcpRelayBound;
        m_bTcpRelayDataBound = true;
        break;
    case EStunConnectTcpErrorResponse: LogError("Connect ERROR response error code: ", response); break;
    case EStunConnectionBindErrorResponse: LogError("Connection bind request returns error: ", response); break;
    }
}

bool ESocket::ApplyConnectStatus(const CBaseStunMessage& indication)
{
    uint32_t status = 0;
    IpPortPair peer;
    if (!IsStream() || !CTurnClient::ParseConnectStatusIndication(indication, status, peer))
        return false;
    m_mapTcpRelayState[peer] = static_cast<int32_t>(status);
    return true;
}

int32_t ESocket::GetTcpRelayConnectionState(IpPortPair peer) const
{
    PAL::Critical_Section lock(m_pMutex);
    const auto state = m_mapTcpRelayState.find(peer);
    return state == m_mapTcpRelayState.end() ? ETcpRelayClosed : state->second;
}

void ESocket::SetDataConnectionPeer(IpPortPair peer)
{
    Store(m_DataConnectionPeer, peer);
}

IpPortPair ESocket::GetDataConnectionPeer() const
{
    return Load(m_DataConnectionPeer);
}
