/*
 * Runs the relay client against a live coturn, and in some tests tinyproxy, on a network that each
 * test builds for itself. A test starts the servers, adds the client's host, allocates a relay and
 * compares what client, peer and server saw. With TCP relaying, a control connection holds the
 * allocation, and each peer needs a second connection, bound to it by an id from the server.
 * Answers to permission requests are read before data depends on them.
 */
#include "tests/stun/RelayClient.h"

namespace test {
namespace {

const Address kTurn{kTurnIp, 3478};
const Address kTurnTls{kTurnIp, 443};
const CStunServerAddress kProxy{IpPort(ToPair({kProxyIp, kProxyPort}))};

class RealServer : public testing::Test {
protected:
    // As a base class member it is built before the servers and hosts that fixtures and tests make
    // from it, and destroyed after them.
    Network network;
};

struct Route {
    const char* name;
    Nat nat;
    Transport transport;
    bool tls = false;
    bool proxy = false;
};

class EachRoute : public RealServer, public testing::WithParamInterface<Route> {};

TEST_P(EachRoute, CarriesDataThroughTheRelayAndReleasesIt)
{
    const Route route = GetParam();
    const Coturn coturn(network);
    const Tinyproxy proxy(network);
    const UdpServer peer(network.AddHost());
    const Host& host = network.AddHost(route.nat);
    const auto scope = host.Enter();
    RelayClient client(host, route.transport, route.tls ? kTurnTls : kTurn);
    // The proxy is configured on each route but switched on for one alone, so the direct routes
    // also show that the settings by themselves divert nothing.
    client->SetHttpProxy(kProxy);
    client->SetHttpProxyCredentials(kProxyUser, kProxyPassword, "");
    // The stream must be connected before it can be converted, and both steps come before the
    // allocation that uses it.
    if (route.tls) {
        ASSERT_TRUE(ESocket::CreateTCPConnection(client.socket, ToPair(kTurnTls), 10000));
        ASSERT_TRUE(client->ConvertTcpToTls(nullptr, nullptr, ""));
    }
    client->SetUseHttpProxy(route.proxy);

    ASSERT_EQ(client->TurnAllocate(TurnAllocateOptions{}), ETurnAllocateSuccess);
    EXPECT_EQ(client->GetTurnLifetime(), 600U);
    EXPECT_EQ(client.Relayed().ip, kTurnIp);
    // The server reports the address it sees. Through the proxy that is not the host's own public
    // address, so the comparison must be true exactly when no proxy is used.
    EXPECT_EQ(ToAddress(client->GetMappedAddrPort()).ip == host.PublicIp(), !route.proxy);

    // A relay drops data for a peer without a permission, so the answer is awaited before the
    // first send.
    ASSERT_TRUE(client->AddTurnPermission(ToPair(peer.Local()).m_u32Ip));
    client.NextMessage(EStunCreatePermissionResponse);
    // The first goes as an indication and the rest on the channel. Zeros look like an RFC 3489 header.
    for (const std::string& data : {RandomBytes(101), std::string(20, '\0'), RandomBytes(1), RandomBytes(1402)}) {
        ASSERT_EQ(client.Relay(data, peer.Local()), std::ssize(data));
        EXPECT_EQ(client.NextDelivery(), (Delivery{data, peer.Local()}));
        // The request is repeated until it yields 0x4000, the first channel number that TURN
        // allows. Later passes name the same peer and must get the same number back.
        ASSERT_TRUE(client.PumpUntil([&] { return client->AddTurnChannelBinding(ToPair(peer.Local())) == 0x4000; }));
    }
    EXPECT_EQ(peer.received.All().at(0).from, client.Relayed());

    EXPECT_EQ(client->TurnRefresh(900, true), 0);
    EXPECT_EQ(client->GetTurnLifetime(), 900U);
    // UDP has no connection whose end the server could notice, so closing must send a refresh with
    // lifetime 0, which shows in the log. Over TCP the log must show the session being deleted.
    client->CloseSocket();
    EXPECT_FALSE(client->IsTurnAllocated());
    EXPECT_TRUE(coturn.WaitForLog(route.transport == Transport::Udp ? "lifetime=0" : "delete: realm"));
}

INSTANTIATE_TEST_SUITE_P(Coturn, EachRoute,
                         testing::Values(Route{"Udp", Nat::Cone, Transport::Udp},
                                         Route{"Tcp", Nat::TcpOnly, Transport::Tcp},
                                         Route{"Tls", Nat::TlsOnly, Transport::Tcp, true},
                                         Route{"Proxy", Nat::ProxyOnly, Transport::Tcp, false, true}),
                         [](const auto& route) { return route.param.name; });

TEST_F(RealServer, TellsTheMappedAddressAndRefusesWhatItMust)
{
    const Coturn coturn(network, {.arguments = "--no-tcp-relay"});
    const Host& host = network.AddHost(Nat::Cone);
    for (const Transport transport : {Transport::Udp, Transport::Tcp}) {
        RelayClient client(host, transport, kTurn);
        CStunServerAddress server = client->GetTurnServer();
        uint32_t value = 0;
        ASSERT_TRUE(client->DetectAddressPort(server, true, true, kTurnUser, kTurnPassword, value));
        EXPECT_EQ(ToAddress(client->GetMappedAddrPort()), (Address{host.PublicIp(), client.Local().port}));

        client->SetTurnCredentials(kTurnUser, "wrong", "", "");
        EXPECT_EQ(client->TurnAllocate(TurnAllocateOptions{}), ETurnAllocateChallenged);
    }
    const RelayClient tcpRelay(host, Transport::Tcp, kTurn);
    tcpRelay->SetUdpRelay(false);
    EXPECT_EQ(tcpRelay->TurnAllocate(TurnAllocateOptions{}), ETurnAllocateUnsupportedTransport);
    EXPECT_EQ(RelayClient(host, Transport::Tcp, {kTurnIp, 9})->TurnAllocate(TurnAllocateOptions{}),
              ETurnAllocateConnectFailed);
}

TEST_F(RealServer, ARedirectIsFollowedOnBothTransports)
{
    // The address in the argument is a literal and has to match kTurn, where the second server
    // runs.
    const Coturn redirecting(network, {.ips = {kSpareIp}, .arguments = "--alternate-server=198.51.100.1:3478"});
    const Coturn coturn(network);
    const Host& host = network.AddHost();
    const auto scope = host.Enter();
    for (const Transport transport : {Transport::Udp, Transport::Tcp}) {
        RelayClient client(host, transport, {kSpareIp, 3478});
        // A redirect is reported, not followed within the call. The client stores the new server,
        // and the caller has to allocate again.
        ASSERT_EQ(client->TurnAllocate(TurnAllocateOptions{}), ETurnAllocateAlternateServer);
        EXPECT_EQ(ToAddress(client->GetTurnServerAddrPort()), kTurn);
        ASSERT_EQ(client->TurnAllocate(TurnAllocateOptions{}), ETurnAllocateSuccess);
        EXPECT_EQ(client.Relayed().ip, kTurnIp);
    }
}

TEST_F(RealServer, ARefusedTunnelFailsAtOnce)
{
    const Coturn coturn(network);
    const Tinyproxy proxy(network, {.connectPorts = {443}});
    const Host& host = network.AddHost(Nat::ProxyOnly);
    const auto scope = host.Enter();
    for (const bool rightPassword : {true, false}) {
        const RelayClient probe(host, Transport::Tcp, kTurn);
        // Starts as the opposite of the value expected afterwards, so the call has to write it in
        // both passes.
        bool authenticationFailed = rightPassword;
        EXPECT_EQ(ESocket::CreateTCPConnectionViaProxy(probe.socket, probe->GetTurnServer(), kProxy, kProxyUser,
                                                       rightPassword ? kProxyPassword : "wrong", "",
                                                       authenticationFailed, 10000),
                  rightPassword);
        EXPECT_EQ(authenticationFailed, !rightPassword);
    }

    const RelayClient client(host, Transport::Tcp, kTurn);
    client->SetUseHttpProxy(true);
    client->SetHttpProxy(kProxy);
    client->SetHttpProxyCredentials(kProxyUser, kProxyPassword, "");
    EXPECT_EQ(client->TurnAllocate(TurnAllocateOptions{}), ETurnAllocateConnectFailed);
}

class TcpRelay : public RealServer {
protected:
    RelayClient Allocate()
    {
        RelayClient control(host, Transport::Tcp, kTurn);
        control->SetUdpRelay(false);
        EXPECT_EQ(control->TurnAllocate(TurnAllocateOptions{}), ETurnAllocateSuccess);
        return control;
    }

    // Opens the data connection for one peer. The offer is either a Connect response or a
    // ConnectionAttempt indication; both carry the id that ties the new connection to the
    // allocation. The answer to the bind request is left unread for the caller.
    RelayClient Bind(const RelayClient& control, const CBaseStunMessage& offer, const Address& peer,
                     EPeerFraming framing)
    {
        RelayClient data(host, Transport::Tcp, {});
        data->InheritTurnSettings(*control.socket);
        EXPECT_EQ(data->ConnectWithTimeout(ToPair(kTurn), 0), 0);
        EXPECT_EQ(
            data->SendConnectionBindRequest(Text(offer.GetAttributeBytes(EStunConnectionId)), ToPair(peer), framing),
            0);
        return data;
    }

    const Coturn coturn{network};
    const Host& host = network.AddHost(Nat::TcpOnly);
};

TEST_F(TcpRelay, JoinsTwoAllocations)
{
    RelayClient caller = Allocate(), callee = Allocate();
    // The callee is the side that accepts the incoming connection, so it needs the permission, and
    // it must have it before the caller connects.
    callee->AddTurnPermission(caller->GetRelayedAddr());
    callee.NextMessage(EStunCreatePermissionResponse);

    const IpPortPair target = callee->GetRelayedAddrPort();
    // The control client keeps this state for a peer: closed, then pending while the request is
    // unanswered, then connected once the answer has been read.
    EXPECT_EQ(caller->GetTcpRelayConnectionState(target), ETcpRelayClosed);
    ASSERT_EQ(caller->SendTurnConnectRequest(target), 0);
    EXPECT_EQ(caller->GetTcpRelayConnectionState(target), ETcpRelayPending);
    RelayClient out =
        Bind(caller, *caller.NextMessage(EStunConnectTcpResponse), callee.Relayed(), EPeerFraming::Length);
    EXPECT_EQ(caller->GetTcpRelayConnectionState(target), ETcpRelayConnected);
    RelayClient in =
        Bind(callee, *callee.NextMessage(EStunConnectionAttemptIndication), caller.Relayed(), EPeerFraming::Length);
    out.NextMessage(EStunConnectionBindResponse);
    in.NextMessage(EStunConnectionBindResponse);
    EXPECT_FALSE(caller->IsTcpRelayDataBound());

    // 65535 is the largest length that 16 bits can state. Both ends send before either reads, so
    // neither direction may hold up the other.
    const std::string large = RandomBytes(65535);
    ASSERT_EQ(out.Relay("hello", callee.Relayed(), {.throughRelay = true, .frame = true}), 5);
    ASSERT_EQ(in.Relay(large, caller.Relayed(), {.throughRelay = true, .frame = true}), 65535);
    EXPECT_EQ(in.NextDelivery(), (Delivery{"hello", caller.Relayed()}));
    in.Pump();
    EXPECT_EQ(out.NextDelivery(), (Delivery{large, callee.Relayed()}));
}

TEST_F(TcpRelay, APlainPeerGetsItsOwnBytesAndNoOthers)
{
    const TcpListener listener(network.AddHost());
    RelayClient control = Allocate();
    ASSERT_EQ(control->SendTurnConnectRequest(ToPair(listener.Local())), 0);
    TcpStream peer = listener.Accept().value();
    peer.Send("greeting");
    RelayClient data =
        Bind(control, *control.NextMessage(EStunConnectTcpResponse), listener.Local(), EPeerFraming::None);

    // A blocking reader must leave the greeting, which follows the answer closely, in the socket.
    std::vector<uint8_t> buffer(2048);
    IpPortPair source;
    // A negative result would turn into a huge size in the span, so it is raised to zero.
    std::span<const uint8_t> packet(buffer.data(), std::max(data->RecvFromWithTimeout(buffer, source, 15000, true), 0));
    CBaseStunMessage answer;
    ASSERT_EQ(data->TurnParse(answer, packet, source), ETurnParseMessage);
    EXPECT_EQ(data->GetTcpRelayConnectionState(ToPair(listener.Local())), ETcpRelayBound);
    EXPECT_EQ(data.NextDelivery(), (Delivery{"greeting", listener.Local()}));

    // Permissions and refreshes belong to the control connection, so the data connection refuses
    // both.
    EXPECT_FALSE(data->AddTurnPermission(ToPair(listener.Local()).m_u32Ip));
    EXPECT_EQ(data->TurnRefresh(600), -1);
    ASSERT_EQ(data.Relay("reply", listener.Local()), 5);
    EXPECT_EQ(peer.ReceiveExactly(5), "reply");
    data->CloseSocket();
    EXPECT_EQ(peer.Receive(), "");

    // The failed attempt must put the state back to closed. It also shows that the control
    // connection outlives the data connection closed above.
    const IpPortPair nobody = ToPair({listener.Local().ip, 9});
    ASSERT_EQ(control->SendTurnConnectRequest(nobody), 0);
    control.NextMessage(EStunConnectTcpErrorResponse);
    EXPECT_EQ(control->GetTcpRelayConnectionState(nobody), ETcpRelayClosed);
}

} // namespace
} // namespace test
