// The path of a tcp or tls channel through a TURN server: the allocation, then the server's connection to the peer.
#include "channel/QvChannel.h"

#include "Sources/pal/Clock.h"
#include "Sources/relay/ESocket.h"
#include "store/QvPortRanges.h"
#include "store/QvServerInfoManager.h"

#include <array>

namespace {

// An MS-TURN relay has no data connection. TLS runs bare on its control connection, which needs a socket object that
// knows nothing of the allocation and so adds no TURN framing.
std::shared_ptr<ESocket> TakeOverConnection(ESocket& relay)
{
    using namespace PAL::Network;
    auto bare = std::make_shared<ESocket>(kFamilyIpv4, kSocketStream, kProtocolTcp);
    // The descriptor must be read before DetachSocket gives it up. Afterwards only the new object
    // owns it, so closing the relay object no longer ends the connection.
    const int descriptor = relay.GetSocket();
    relay.DetachSocket();
    bare->AttachSocket(descriptor);
    return bare;
}

} // namespace

// Allocates a relay address, then has the server connect to the peer. A failure before activation
// leaves relay null, which ActivateRelay answers with null, so all failures leave through one
// exit. On success connection and relay may be the same object.
QvStreamPath CQvChannel::ConnectTcpRelay()
{
    Log(9, "QvChannel: Trying TCP relay...");
    const CStunServerAddress peer = GetStreamTarget();
    SocketPtr relay;
    if (IsUsableStreamTarget(peer)) {
        // A direct connection keeps the channel's own port until the relay stands.
        relay = MakeTcpSocket(CQvServerInfoManager::GetBestInterfaceForTurn(),
                              IsConnected() ? QvPortRanges::GetMediaTcp() : GetTcpPorts());
        if (!relay) {
            Log(4, "QvChannel: TCP-TCP socket create and bind failed");
        } else {
            // The proxy is chosen inside the log argument, before the allocation contacts the
            // server. Removing this log line would remove the choice as well.
            Log(9, ChooseProxyForTurn(*relay) ? "QvChannel: TCP-TCP socket will be using tunneling"
                                              : "QvChannel: TCP-TCP will be used without tunneling");
            if (AllocateStreamRelay(relay)) {
                const IpPort relayed(relay->GetRelayedAddrPort());
                Log(6, "QvChannel: Relay[TCP] info: ", relayed);
                // Held only to store the address, not during the network exchange above.
                PAL::Critical_Section lock(m_pMutex);
                m_pSockInfo->AddTcpRelayAddress(relayed);
            } else {
                Log(4, "QvChannel: TCP-TCP socket failed to allocate relay port");
            }
        }
    }

    const SocketPtr connection = ActivateRelay(relay, peer);
    if (!connection) {
        Log(4, "QvChannel: TCP-TCP Relay activation error");
        // The relay socket, if there is one, is still handed back so that the caller can deal with
        // it.
        return {.relay = relay};
    }
    Log(9, "QvChannel: TCP-TCP Relay activation success");
    return {connection, relay};
}

QvStreamPath CQvChannel::ConnectTlsRelay()
{
    Log(9, "Trying TLS relay...");
    const CStunServerAddress peer = GetStreamTarget();
    SocketPtr relay;
    if (IsUsableStreamTarget(peer)) {
        relay = MakeTcpSocket(CQvServerInfoManager::GetBestInterfaceForTurn(), QvPortRanges::GetMediaTcp());
        if (!relay) {
            Log(4, "TCP socket create and bind failed");
        } else if (AllocateStreamRelay(relay)) {
            Log(9, relay->IsUsingHttpProxy() ? "Will be using HTTP TURN" : "Will be using TCP TURN");
        } else {
            Log(4, "TLS Relay port allocation error");
            // Unlike the Tcp variant, a failed allocation ends here with an empty path and no
            // attempt at activation.
            return {};
        }
    }

    SocketPtr connection = ActivateRelay(relay, peer);
    if (!connection) {
        Log(4, "TLS Relay activation error");
        return {.relay = relay};
    }
    Log(9, "TLS Relay activation success");
    // The same object means that the peer is reached over the control connection itself. The
    // descriptor has to move to the bare socket before the old object is discarded, or the discard
    // would close the connection. The exchange leaves relay null, so the returned path does not
    // name a discarded socket.
    if (connection == relay) {
        connection = PrepareSocket(TakeOverConnection(*relay));
        DiscardSocket(std::exchange(relay, nullptr));
    }
    // TLS starts only now, on top of the relayed connection, so the handshake runs with the peer
    // and not with the TURN server.
    if (!ConvertTcpToTls(*connection)) {
        Log(4, "TLS [TCP-TCP relay] connection failed");
        return {.relay = relay};
    }
    Log(9, "QvChannel: TLS [TCP-TCP relay] connection succeessful");
    return {connection, relay};
}

// Drops the socket when it gets no allocation.
bool CQvChannel::AllocateStreamRelay(SocketPtr& socket)
{
    const std::vector<CStunServerAddress> servers = GetTurnServers(ETurnTransport::TcpOverTcp);
    if (servers.empty())
        Log(6, "@CQvChannel::FinishConnect() : No TCP TURN Server is configured");
    // Only the first configured server is tried. The socket is passed by reference, so after a
    // failure the caller's own pointer is null too.
    if (servers.empty() || !GetTurnPorts(socket, ETurnTransport::TcpOverTcp, servers.front()))
        socket.reset();
    return socket != nullptr;
}

// Sends CONNECT and reads answers until the state settles. Returns the relay itself when the state
// is ESTABLISHED, a separate data connection when the server answers with connected, and null on
// refusal, timeout or a failed bind.
CQvChannel::SocketPtr CQvChannel::ActivateRelay(const SocketPtr& relay, const IpPort& destination)
{
    if (!relay)
        return nullptr;
    if (!destination.IsValid()) {
        Log(4, "Destination peer is invalid");
        return nullptr;
    }
    Log(6, "Activate relay for destination address : ", destination);
    Log(9, "Sending CONNECT request to TURN server");
    if (relay->SendTurnConnectRequest(destination.GetAddrPort()) < 0) {
        Log(9, "Failed to send CONNECT request to TURN server");
        return nullptr;
    }

    int32_t state = ETcpRelayPending;
    PAL::Deadline deadline(kTcpRelayAnswerTimeoutMs);
    CBaseStunMessage message;
    // A length of zero ends the loop, whether through a timeout or a receive error. Any other
    // packet only triggers a new look at the relay's connection state.
    while (const size_t length = ReadTurnMessage(*relay, message, deadline.RemainingMs())) {
        Log(6, "Received Connect Response Message", length);
        state = relay->GetTcpRelayConnectionState(destination.GetAddrPort());
        switch (state) {
        // A packet that leaves the state pending does not extend the deadline, so unrelated
        // traffic cannot prolong the wait.
        case ETcpRelayPending: break;
        case ETcpRelayMsConnectAnswered:
        case ETcpRelayListen:
            Log(7, "QvChannel: Received connect ", state == ETcpRelayListen ? "status LISTEN" : "response");
            // Progress restarts the clock: the step to ESTABLISHED gets the full timeout again,
            // counted from this answer.
            deadline = PAL::Deadline(kTcpRelayAnswerTimeoutMs);
            break;
        case ETcpRelayEstablished: Log(7, "QvChannel: Received connect status ESTABLISHED"); return relay;
        case ETcpRelayClosed: Log(4, "QvChannel: Failed to do TURN connect to ", destination); return nullptr;
        case ETcpRelayConnected: {
            Log(7, "QvChannel: Received connect tcp response");
            // Uses the message just parsed, so it has to run before another read replaces it.
            SocketPtr connection = OpenTcpRelayDataConnectionForPeer(message, destination.GetAddrPort(), relay);
            Log(7, connection ? "QvChannel: Received connection Bind response successfully"
                              : "QvChannel: ERROR connection bind response");
            return connection;
        }
        default: Log(4, "QvChannel: Received unknown connect status ", state);
        }
        // Needed besides the read timeout, since packets that keep arriving could otherwise hold
        // the loop open after the time is up.
        if (deadline.HasPassed())
            break;
    }
    Log(4, "QvChannel: Did not receive connect ", state == ETcpRelayPending ? "response" : "status ESTABLISHED");
    return nullptr;
}

// Returns the length received, not whether it parsed. An unreadable packet must not look like a
// timeout, because zero makes ActivateRelay give up.
size_t CQvChannel::ReadTurnMessage(ESocket& socket, CBaseStunMessage& message, int timeoutMs)
{
    std::array<uint8_t, 2048> buffer;
    IpPortPair source;
    const int length = socket.RecvFromWithTimeout(buffer, source, timeoutMs, /*turnFraming=*/true);
    if (length <= 0)
        return 0;
    Bytes packet(buffer.data(), static_cast<size_t>(length));
    // Keeps the contents of an earlier message from being taken for this packet's.
    if (socket.TurnParse(message, packet, source) != ETurnParseMessage)
        message.Reset();
    return static_cast<size_t>(length);
}
