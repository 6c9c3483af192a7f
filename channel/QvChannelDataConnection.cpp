// RFC 6062 data connections: for each peer of a TCP relay, a further connection to the TURN server carries its bytes.
#include "channel/QvChannel.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/WorkerGroup.h"
#include "Sources/relay/ESocket.h"
#include "engine/QvSharedObjects.h"
#include "ice/IceCheckCandidatePair.h"
#include "store/QvPortRanges.h"

namespace {

// Given separately to the connect and to the wait that follows it, so the two steps together may
// ask for up to 15600 ms.
constexpr int kDataConnectTimeoutMs = 7800;
constexpr int kConnectRetryMs = 500;
constexpr uint32_t kConnectionTimeoutOrFailure = 447;

} // namespace

// Runs when the TURN server has answered a Connect request on a control connection. Only a check
// that is still wanted, and whose local candidate uses this very socket, goes on to a data
// connection.
void CQvChannel::ProcessConnectResponse(const CBaseStunMessage& response, const SocketPtr& socket)
{
    if (socket->IsUdpRelay() || !socket->IsStream())
        return;
    Log(9, "Received Connect response from ", socket->GetLocalAddrPort());

    const PairPtr pair = FindPendingConnectCheck(socket);
    // Taken off the list whatever its state, so that the same answer arriving twice does not open
    // a second data connection. If the check goes on, BindDataConnectionOfCheck lists it again
    // under the new socket.
    RemovePendingConnectCheck(socket);
    if (!pair) {
        Log(9, "Check not found. May be stopped for Connect timeout");
    } else if (pair->GetStoredState() == EIceCheckState::Failed) {
        Log(9, "Already abandoned the check for Connect timeout");
    } else if (pair->GetLocalCandidate()->GetSocket() != socket) {
        Log(9, "Abandoning the check for socket mismatch ", *pair);
        pair->StopCheck();
    } else {
        OpenTcpRelayDataConnection(response, socket, pair);
    }
}

void CQvChannel::ProcessConnectError(const CBaseStunMessage& response, const SocketPtr& socket)
{
    const PairPtr pair = FindPendingConnectCheck(socket);
    if (!pair)
        return;
    // The offerer's relay turns connections away until the offerer has read the answer and given its permission.
    uint32_t code = 0;
    // The pair stays pending here, because RepeatConnectRequest looks it up by the same socket.
    // Code 447 from a relay candidate is tried again after 500 ms, while 447 from a host
    // candidate, or another code, ends the check below.
    if (response.GetError(code) && code == kConnectionTimeoutOrFailure && pair->GetRemoteCandidate()->IsRelay())
        return Schedule(EQvChannelItem::EItemConnectTcpRetry, kConnectRetryMs, socket.get());

    RemovePendingConnectCheck(socket);
    pair->StopCheck();
    ::Log(9, "Received Connect Error response from socket. Abandoning the check ", *pair);
}

// Until the check's own time runs out, or another pair has won.
void CQvChannel::RepeatConnectRequest(const SocketPtr& control)
{
    const PairPtr pair = control ? FindPendingConnectCheck(control) : nullptr;
    // The state is looked at again because the check may have failed, or ICE may have finished,
    // during the delay before the retry.
    if (!pair || pair->GetStoredState() == EIceCheckState::Failed || IsIceCheckCompleted())
        return;
    if (control->SendTurnConnectRequest(pair->GetRemoteCandidate()->GetAddrPort()) == 0)
        ScheduleConnectTcpTimeout();
}

// A result of 0 means only that the worker has started. Whether the connection comes about shows
// later in the state of the pair.
int32_t CQvChannel::OpenTcpRelayDataConnection(const CBaseStunMessage& message, const SocketPtr& controlSocket,
                                               const PairPtr& pair)
{
    std::string connectionId;
    if (!message.GetAttribute(EStunConnectionId, connectionId))
        return -1;
    // This path runs outside a connect operation, so it takes the channel's own signal. The abort
    // signal in m_Connect may be read only under operationMutex.
    const SocketPtr connection = MakeDataConnection(*controlSocket, m_pAbortSignal);
    if (!connection)
        return -1;

    // The caller is a polling thread, on which other checks and media must not wait for a connect and a handshake.
    const auto open = [self = SharedFromThis(), connection, connectionId, pair, tls = controlSocket->IsTls()] {
        if (self->ConnectDataConnection(*connection, tls))
            self->BindDataConnectionOfCheck(connection, connectionId, pair);
    };
    return m_pSharedObjects->m_pWorkers->Start(open) ? 0 : -1;
}

// Binds a new socket to the local address of the control connection and copies its TURN settings,
// from which ConnectDataConnection later reads the server's address. Returns null if no port of
// the media TCP range can be bound.
CQvChannel::SocketPtr CQvChannel::MakeDataConnection(const ESocket& control, const PAL::AbortSignalPtr& abort) const
{
    const QvPortRange ports = QvPortRanges::GetMediaTcp();
    SocketPtr connection =
        ESocket::CreateAndBind(/*udp=*/false, control.GetLocalAddr(), ports.bottom, ports.top, /*reuseAddress=*/false);
    if (!connection) {
        Log(4, "TCP Active relay data connection socket bind failed");
        return nullptr;
    }
    Log(4, "TCP Active relay data connection socket created successfully ", connection->GetLocalAddrPort());
    connection->SetAbortSignal(abort);
    connection->InheritTurnSettings(control);
    connection->SetUdpRelay(false);
    ApplySocketOption(*connection);
    return connection;
}

// Blocks through connect, wait and handshake, so it must not run on a polling thread or under
// m_pMutex. TLS is used exactly when the control connection uses it, and has to stand before the
// bind request is sent.
bool CQvChannel::ConnectDataConnection(ESocket& connection, bool tls) const
{
    const IpPortPair server = connection.GetTurnServerAddrPort();
    if (connection.ConnectWithTimeout(server, kDataConnectTimeoutMs) < 0) {
        Log(9, "Failed to connect with TURN server ", server, " using data socket!!!");
        return false;
    }
    const int wait = connection.WaitForConnect(kDataConnectTimeoutMs);
    if (wait != PAL::Network::kWaitReady) {
        Log(4, wait == PAL::Network::kWaitTimeout ? "Timed out" : "Error", " connecting to TCP TURN via TCP");
        return false;
    }
    if (tls) {
        Log(5, "Info @ CQvChannel:: Data socket is converted to TLS");
        if (!StartTlsToTurnServer(connection))
            return false;
    }
    Log(9, "Data socket successfully connected with TURN server ", server);
    return true;
}

void CQvChannel::BindDataConnectionOfCheck(const SocketPtr& connection, const std::string& connectionId,
                                           const PairPtr& pair)
{
    const IpPortPair peer = pair->GetRemoteCandidate()->GetAddrPort();
    {
        // Before the request leaves, since the polling thread may have the answer at once.
        PAL::Critical_Section lock(m_pMutex);
        if (!AddDataConnectionSocket(connection, peer))
            return;
        AddPendingConnectCheck(pair, connection);
        ScheduleConnectionBindTimeout();
    }
    // The connection will carry ICE checks and media as packets, which need a length in front to
    // be told apart in a byte stream. The connect without ICE asks for no framing, since there the
    // peer's bytes pass as they are.
    if (connection->SendConnectionBindRequest(connectionId, peer, EPeerFraming::Length) >= 0) {
        Log(9, "TCP Data connection socket Send Connection Bind Request successfully");
        return;
    }
    Log(4, "TCP Data connection socket Send Connection Bind Request failed. Abandoning the check ", *pair);
    // No answer can come for a request that was not sent, so the pending entry and its timer are
    // withdrawn before the check is stopped.
    RemovePendingConnectCheck(connection);
    CancelConnectionBindTimeout();
    pair->StopCheck();
}

// The counterpart of OpenTcpRelayDataConnection for a connect without ICE: it waits on the calling
// thread and returns the connection only after the server has confirmed the binding. The socket is
// not registered for polling yet, as AwaitConnectionBind reads the answer itself; UseStreamPath
// registers it afterwards.
CQvChannel::SocketPtr CQvChannel::OpenTcpRelayDataConnectionForPeer(const CBaseStunMessage& response, IpPortPair peer,
                                                                    const SocketPtr& control)
{
    std::string connectionId;
    if (!response.GetAttribute(EStunConnectionId, connectionId))
        return nullptr;
    SocketPtr connection = MakeDataConnection(*control, m_Connect.abort);
    if (!connection || !ConnectDataConnection(*connection, control->IsTls()) ||
        connection->SendConnectionBindRequest(connectionId, peer, EPeerFraming::None) < 0)
        return nullptr;

    ScheduleConnectionBindTimeout();
    const bool bound = AwaitConnectionBind(*connection);
    CancelConnectionBindTimeout();
    return bound ? connection : nullptr;
}

bool CQvChannel::AwaitConnectionBind(ESocket& connection) const
{
    CBaseStunMessage message;
    // Success shows in the state of the connection, refusal in the type of the message, and other
    // messages are skipped. Each read gets the full timeout anew, so unrelated messages can
    // stretch the whole wait beyond it.
    while (ReadTurnMessage(connection, message, kTcpRelayAnswerTimeoutMs) > 0) {
        if (connection.IsTcpRelayDataBound()) {
            Log(7, "QvChannel: Received Connectionbind Success Response");
            return true;
        }
        if (message.GetType() == EStunConnectionBindErrorResponse) {
            Log(4, "QvChannel: Failed to do TURN connect");
            return false;
        }
    }
    Log(4, "QvChannel: Did not receive connect status ESTABLISHED");
    return false;
}

// BindDataConnectionOfCheck and UseStreamPath already hold m_pMutex when they call this, so it has
// to be a mutex that the same thread can lock again.
bool CQvChannel::AddDataConnectionSocket(const SocketPtr& connection, IpPortPair peer)
{
    PAL::Critical_Section lock(m_pMutex);
    connection->SetDataConnectionPeer(peer);
    if (!StoreSocket(connection, m_pSockInfo->m_vTcpRelaySocket))
        return false;
    m_pSockInfo->m_vTcpActiveHostSocket.push_back(connection);
    m_pSockInfo->m_pSelectedDataSocket = connection;
    Log(1, "@ CQvChannel::AddDataConnectionSocket() # Adding to poll array fd = ", connection->GetSocket(),
        ", port = ", PAL::NetworkToHost16(connection->GetLocalPort()));
    return RegisterSocket(connection);
}
