#include "tests/connect/ConnectFixture.h"

namespace test {
namespace {

constexpr uint16_t kHttpsPort = 443;

/// The parameter is the channel type, "tcp" or "tls".
class StreamConnect : public ConnectTest, public testing::WithParamInterface<std::string> {
protected:
    bool IsTls() const { return GetParam() == "tls"; }
    std::string TargetOf(const Address& address) const { return Target(address, GetParam()); }

    const std::string type = GetParam();
    const TcpEcho peer{servers, kHttpsPort, kSpareIp, IsTls() ? &TrustedCertificate() : nullptr};
};
INSTANTIATE_TEST_SUITE_P(Type, StreamConnect, testing::Values("tcp", "tls"),
                         [](const auto& each) { return each.param; });

TEST_P(StreamConnect, ReachesAPeerByAddressNameAndServiceName)
{
    const Dnsmasq dns(network, "--host-record=peer.example.test,198.51.100.4 "
                               "--srv-host=_echo._tcp.example.test,peer.example.test,443");
    Engine engine(network.AddHost(Nat::Cone));
    for (const std::string& target : {TargetOf(peer.Local()), ServerEntry("peer.example.test", kHttpsPort, type),
                                      "dns-srv _echo._tcp.example.test 1 " + type + ";"}) {
        const int32_t channel = engine.Create(type);
        ASSERT_TRUE(engine.Connect(channel, target)) << target;
        EXPECT_TRUE(EchoesStream(engine, channel)) << target;
    }
}

TEST_P(StreamConnect, ARefusedConnectFailsAndTheRetryGoesToTheNewTarget)
{
    Engine engine(network.AddHost());
    const std::string closed = TargetOf({kSpareIp, 9});
    int32_t port = 6000;
    for (const int32_t noDataMs : {kNeverFallBack, kRelayAtOnce, 60000}) {
        const int32_t channel = CreateChannel(engine, type, noDataMs, ++port);
        EXPECT_FALSE(engine.Connect(channel, closed + closed));
        EXPECT_EQ(engine->GetLastError(channel), EQvErrorConnectFailed);

        engine->SetChannelOption(channel, EQvOptionNoDataTimeoutMs, kNeverFallBack);
        ASSERT_TRUE(engine.Connect(channel, TargetOf(peer.Local())));
        EXPECT_TRUE(engine.Connect(channel, closed)) << "a connected stream stays as it is";
        EXPECT_TRUE(EchoesStream(engine, channel));
        EXPECT_EQ(peer.clients.All().back().port, port);
    }
}

TEST_P(StreamConnect, TunnelsThroughTheProxyAndReportsItsFailures)
{
    const Dnsmasq dns(network, "--host-record=peer.example.test,198.51.100.4");
    Tinyproxy proxy(network);
    Engine engine(network.AddHost(Nat::ProxyOnly));
    engine.UseProxy("not-the-password");
    const int32_t channel = CreateChannel(engine, type, kNeverFallBack);
    EXPECT_FALSE(engine.Connect(channel, TargetOf(peer.Local())));
    engine.UseProxy();
    ASSERT_TRUE(engine.Connect(channel, TargetOf(peer.Local())));
    EXPECT_TRUE(EchoesStream(engine, channel));
    EXPECT_EQ(engine.EventsOf(channel), std::vector<int32_t>{EQvEventHttpProxyAuthenticationFailed});

    // Only the proxy can resolve the name now, and address 0 must not be taken for this host.
    engine.GetHost().Router().DropIncoming("udp dport 53");
    const TcpListener trap(engine.GetHost(), kHttpsPort, "0.0.0.0");
    const int32_t byName = CreateChannel(engine, type, kNeverFallBack);
    ASSERT_TRUE(engine.Connect(byName, ServerEntry("peer.example.test", kHttpsPort, type)));
    EXPECT_TRUE(EchoesStream(engine, byName));
    EXPECT_FALSE(trap.Accept(0ms));

    proxy.Stop();
    const int32_t stranded = CreateChannel(engine, type, kNeverFallBack);
    EXPECT_FALSE(engine.Connect(stranded, TargetOf(peer.Local())));
    EXPECT_EQ(engine.EventsOf(stranded), std::vector<int32_t>{EQvEventHttpProxyConnectionFailed});
}

TEST_P(StreamConnect, APortInUseIsNotBlamedOnTheProxy)
{
    const Dnsmasq dns(network, "");
    const Tinyproxy proxy(network);
    Engine engine(network.AddHost(Nat::ProxyOnly));
    engine.UseProxy();
    const TcpListener holder(engine.GetHost(), 0, "0.0.0.0");
    // Only the proxy could resolve the name, so the channel goes to it first, on a port that it cannot have.
    const int32_t channel = CreateChannel(engine, type, 60000, holder.Local().port);
    EXPECT_FALSE(engine.Connect(channel, ServerEntry("peer.example.test", kHttpsPort, type)));
    EXPECT_TRUE(engine.Logged("Trying proxy connection..."));
    EXPECT_TRUE(engine.Logged("CQvChannel::TryDirectConnection() : tcpRelaySocket bind failed"));
    EXPECT_FALSE(engine.Logged("HTTP Proxy connection failure"));
    // Events reach the application on a thread of their own, so one posted during the connect may still be on its way.
    EXPECT_FALSE(engine.WaitForEvent(EQvEventHttpProxyConnectionFailed, channel, 2s));
    EXPECT_EQ(engine.EventsOf(channel), std::vector<int32_t>{});
    EXPECT_FALSE(engine.Logged(IsTls() ? "Trying TLS relay..." : "QvChannel: Trying TCP relay..."));
}

TEST_P(StreamConnect, ARelayedStreamOutlivesItsAllocationLifetime)
{
    const Coturn turn(network, {.arguments = "--max-allocate-lifetime=4"});
    Engine engine(network.AddHost(Nat::Cone));
    BlockDirectPathFrom(engine.GetHost());
    engine.UseServers("", turn.Tcp());
    const int32_t channel = engine.Create(type);
    ASSERT_TRUE(engine.Connect(channel, TargetOf(peer.Local())));
    EXPECT_TRUE(engine.Logged(IsTls() ? "TLS Relay activation success" : "TCP-TCP Relay activation success"));
    EXPECT_TRUE(EchoesStream(engine, channel));
    EXPECT_EQ(peer.clients.All().at(0).ip, kTurnIp);

    ASSERT_TRUE(engine.WaitForLog("Received Refresh Response", 30s, 3));
    EXPECT_TRUE(EchoesStream(engine, channel));
    EXPECT_EQ(engine.CountEvents(EQvEventNoDataReceived), 0u);
}

TEST_P(StreamConnect, ARelayIsReachedThroughTheProxyAndReportsARefusingPeer)
{
    const Coturn turn(network);
    const Tinyproxy proxy(network, {.connectPorts = {kHttpsPort}});
    const TcpEcho elsewhere(servers, 7000, kSpareIp, IsTls() ? &TrustedCertificate() : nullptr);
    Engine engine(network.AddHost(Nat::ProxyOnly));
    engine.UseServers(turn.TcpOnTlsPort(), turn.TcpOnTlsPort());
    engine.UseProxy();
    ASSERT_EQ(engine.Detect(), EQvOverallFirewallProxyOnly);

    const int32_t channel = engine.Create(type);
    EXPECT_FALSE(engine.Connect(channel, TargetOf({kSpareIp, 9})));
    EXPECT_EQ(engine->GetLastError(channel), EQvErrorConnectFailed);
    ASSERT_TRUE(engine.Connect(channel, TargetOf(elsewhere.Local())));
    EXPECT_TRUE(EchoesStream(engine, channel));
}

TEST_P(StreamConnect, ASilentPeerKeepsItsConnectionUnlessARelayTakesOver)
{
    const Coturn turn(network);
    Engine engine(network.AddHost(Nat::Cone));
    int32_t port = 6000;
    for (const bool withRelay : {false, true}) {
        engine.UseServers("", turn.Tcp(), withRelay ? kTurnPassword : "not-the-password");
        const int32_t channel = CreateChannel(engine, type, kFallBackSoon, ++port);
        ASSERT_TRUE(engine.Connect(channel, TargetOf(peer.Local())));
        ASSERT_TRUE(engine.WaitForEvent(EQvEventNoDataReceived, channel));
        EXPECT_TRUE(EchoesStream(engine, channel));
        EXPECT_EQ(peer.clients.All().back().ip, withRelay ? kTurnIp : engine.GetHost().PublicIp());
        EXPECT_EQ(engine.CountEvents(EQvEventConnectionClosed), 0u);
    }
}

/// The edge server's end of an MS-TURN control connection.
struct EdgeConnection {
    static constexpr uint16_t kConnect = 0x0007;
    static constexpr uint16_t kConnectStatusIndication = 0x0019;
    static constexpr uint16_t kConnectStatus = 0x0023;

    StunPacket Read()
    {
        std::string head = stream.ReceiveExactly(4);
        if (head.at(0) == 2)
            head = stream.ReceiveExactly(4);
        return StunPacket::Parse(head + stream.ReceiveExactly(16 + ReadNumber(head, 2, 2))).value();
    }

    void Write(const StunPacket& message)
    {
        const std::string bytes = message.Bytes();
        EXPECT_TRUE(stream.Send(FromHex("02 00") + BigEndian16(bytes.size()) + bytes));
    }

    TcpStream stream;
};

TEST_P(StreamConnect, AnEdgeServerRelaysOnItsControlConnectionOnceThePeerIsEstablished)
{
    const TcpListener listener(servers, 3478, kTurnIp);
    Engine engine(network.AddHost(), {.mode = EQvStoreModeMsOcs, .blocking = false});
    engine->SetTURNUsernamePassword(engine.Store(), Text("YWxpY2U="), Text("c2VjcmV0"));
    engine->SetTURNServer(engine.Store(), Text(ServerEntry(kTurnIp, 3478, "tcp")));
    const int32_t channel = CreateChannel(engine, type, kRelayAtOnce);
    engine->SetChannelOption(channel, EQvOptionMsOcsMode, 1);
    engine.Connect(channel, TargetOf(peer.Local()));

    EdgeConnection edge{listener.Accept().value()};
    edge.Write(edge.Read()
                   .Success()
                   .AddAddress(stun::kMappedAddress, {kTurnIp, 50000})
                   .AddNumber(stun::kLifetime, 600)
                   .AddNumber(stun::kBandwidth, 100)
                   .AddXorAddress(stun::kMsXorMappedAddress, edge.stream.Remote())
                   .Add(stun::kMsSequenceNumber, RandomBytes(24)));
    const StunPacket connect = edge.Read();
    ASSERT_EQ(connect.type, EdgeConnection::kConnect);
    edge.Write(connect.Success().AddXorAddress(stun::kXorPeerAddress, peer.Local()));
    const auto report = [&](uint32_t status) {
        edge.Write(StunPacket(EdgeConnection::kConnectStatusIndication)
                       .AddXorAddress(stun::kXorPeerAddress, peer.Local())
                       .AddNumber(EdgeConnection::kConnectStatus, status));
    };
    report(0);
    ASSERT_TRUE(engine.WaitForLog("Received connect status LISTEN"));
    EXPECT_EQ(engine.Send(channel, "too early"), -1);
    report(1);

    ASSERT_TRUE(!IsTls() || edge.stream.AcceptTls());
    ASSERT_TRUE(engine.WaitForEvent(EQvEventConnectCompleted, channel));
    ASSERT_EQ(engine.Send(channel, "ping"), 4);
    EXPECT_EQ(IsTls() ? edge.stream.ReceiveExactly(4) : edge.Read().Get(stun::kData), "ping");
    ASSERT_TRUE(edge.stream.Send(IsTls() ? "pong" : FromHex("03 00 00 04") + "pong"));
    EXPECT_EQ(engine.ReceiveExactly(channel, 4), "pong");
}

TEST_F(ConnectTest, ATlsPeerMustProveTheNameThatWasDialled)
{
    const Dnsmasq dns(network,
                      "--host-record=peer.example.test,198.51.100.5 --host-record=peer.other.test,198.51.100.4");
    const TcpEcho untrusted(servers, 7000, kSpareIp, &UntrustedCertificate());
    const TcpEcho trusted(servers, 7001, "0.0.0.0", &TrustedCertificate());
    Engine engine(network.AddHost());
    const auto connects = [&](const std::string& host, uint16_t port) {
        return engine.Connect(engine.Create("tls"), ServerEntry(host, port, "tls"));
    };
    EXPECT_FALSE(connects(kSpareIp, 7000));
    EXPECT_FALSE(connects(kUncertifiedIp, 7001));
    EXPECT_FALSE(connects("peer.other.test", 7001));
    EXPECT_TRUE(connects("peer.example.test", 7001));

    static std::atomic<intptr_t> judgedChannel;
    engine->SetTurnSslCertificateVerificationCallback([](x509_store_ctx_st*, void* argument) {
        judgedChannel = *static_cast<intptr_t*>(argument);
        return 1;
    });
    const int32_t channel = engine.Create("tls");
    EXPECT_TRUE(engine.Connect(channel, Target(untrusted.Local(), "tls")));
    EXPECT_EQ(judgedChannel, channel);
}

TEST_F(ConnectTest, AHandlerCanAnswerAPeerThatSpeaksFirst)
{
    const TcpListener listener(servers, 7000, kSpareIp);
    Engine engine(network.AddHost(), kNonBlocking);
    for (int round = 0; round < 20; ++round) {
        const int32_t channel = engine.Create("tcp");
        engine.OnReceive(channel,
                         [&](int32_t from, const Datagram& packet, uintptr_t) { engine.Send(from, packet.data); });
        engine.Connect(channel, Target(listener.Local(), "tcp"));
        auto stream = listener.Accept();
        ASSERT_TRUE(stream && stream->Send("welcome"));
        ASSERT_EQ(stream->ReceiveExactly(7), "welcome");
    }
}

} // namespace
} // namespace test
