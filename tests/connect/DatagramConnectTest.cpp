/*
 * Connects datagram channels to echoing or silent peers and checks which way the data takes:
 * directly, over a TURN relay at once, or over the relay after the peer has stayed silent. The way
 * shows in the source address that the peer sees, in the events of the channel and in the reported
 * connection type. Several tests connect the same channel twice, so that whatever the first
 * connect left behind would disturb the second.
 */
#include "tests/connect/ConnectFixture.h"

namespace test {
namespace {

class DatagramConnect : public ConnectTest {
protected:
    // Sends back what it gets and keeps it in its received list, from which the tests read the
    // source address of the last datagram.
    const UdpServer peer{servers, 7000, kSpareIp};
};

TEST_F(DatagramConnect, ReachesThePeerThatTheTargetTextNames)
{
    // The service record leads to the host name and port 7000, and the host record to the address
    // of the peer, so the name and the service target both end at the same server.
    const Dnsmasq dns(network, "--host-record=peer.example.test,198.51.100.4 "
                               "--srv-host=_echo._udp.example.test,peer.example.test,7000");
    Engine engine(network.AddHost(Nat::Cone), kNonBlocking);
    const std::string good = Target(peer.Local(), "udp");
    const std::string other = Target({kSilentIp, 9}, "udp");
    // One usable entry has to be enough, whether it stands alone, follows a silent address or
    // precedes entries that cannot be resolved or do not suit a UDP channel.
    const std::string targets[] = {
        good,
        "public peer.example.test 7000 udp;",
        "dns-srv _echo._udp.example.test 1 udp;",
        other + good,
        good + "public nobody.example.test 9 udp;",
        good + "relay 203.0.113.9 9 udp;public 203.0.113.9 9 tls;nonsense;",
    };
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const int32_t channel = CreateChannel(engine, "udp", 1000);
        ASSERT_TRUE(engine.Connect(channel, target));
        ASSERT_TRUE(engine.WaitForEvent(EQvEventConnectCompleted, channel));
        EXPECT_EQ(engine.Send(channel, "hello"), 5);
        // An empty datagram stands in for a missing answer, so a timeout fails the comparison
        // instead of reading an empty optional.
        EXPECT_EQ(engine.Receive(channel).value_or(Datagram{}).data, "hello");
        ASSERT_TRUE(engine.WaitForEvent(EQvEventConnectionTypeAvailable, channel));
        EXPECT_EQ(engine->GetSessionProperty(channel, EQvSessionPropertyConnectionType), EQvConnectionP2P);
    }
}

TEST_F(DatagramConnect, FailsWithoutAUsableTargetAndCanTryAgain)
{
    const Dnsmasq dns(network, "");
    Engine engine(network.AddHost());
    const int32_t channel = engine.Create("udp");
    // In turn: a name and a service without records, a transport that does not fit the channel, an
    // entry of type local, and no entry at all.
    for (const char* target : {"public nobody.example.test 7000 udp;", "dns-srv _no._udp.example.test 1 udp;",
                               "public 198.51.100.4 7000 tcp;", "local 198.51.100.4 7000 udp;", ""}) {
        EXPECT_FALSE(engine.Connect(channel, target)) << target;
        EXPECT_EQ(engine->GetLastError(channel), EQvErrorNoTarget) << target;
        EXPECT_EQ(engine.Send(channel, "x"), -1);
    }
    // The same channel is used again, so five failed connects must not have spoiled it.
    ASSERT_TRUE(engine.Connect(channel, Target(peer.Local(), "udp")));
    EXPECT_TRUE(EchoesDatagram(engine, channel, peer.Local()));
}

TEST_F(DatagramConnect, SendsFromThePortThatTheApplicationChose)
{
    Engine engine(network.AddHost());
    // The echo has come back before the list is read, so its last entry is a datagram of this
    // channel.
    const auto sourcePortOf = [&](int32_t channel) {
        EXPECT_TRUE(engine.Connect(channel, Target(peer.Local(), "udp")));
        EXPECT_TRUE(EchoesDatagram(engine, channel, peer.Local()));
        return peer.received.All().back().from.port;
    };
    // A udp channel sends from the second port given to Create and an rtp channel from the first,
    // hence 5001 here and 5002 below.
    EXPECT_EQ(sourcePortOf(engine.Create("udp", 5000, 5001)), 5001);
    EXPECT_EQ(sourcePortOf(engine.Create("rtp", 5002, 5003)), 5002);
    // Connecting twice shows that the second connect can take the fixed port again after the
    // first.
    const int32_t equalPorts = engine.Create("udp", 5004, 5004);
    EXPECT_EQ(sourcePortOf(equalPorts), 5004);
    EXPECT_EQ(sourcePortOf(equalPorts), 5004);

    // The connect needs the port on every address, and another program has it on one.
    const int32_t crowdedOut = engine.Create("rtp", 5005, 5006);
    const UdpSocket squatter(engine.GetHost(), 5005, "127.0.0.1");
    EXPECT_FALSE(engine.Connect(crowdedOut, Target(peer.Local(), "udp")));

    ASSERT_TRUE(engine->SetMediaPortRange(6000, 6009, Text("udp")));
    // The range is handed out from its lower end. The first channel stays open and keeps 6000, so
    // the next one gets 6001.
    EXPECT_EQ(sourcePortOf(engine.Create("udp")), 6000);
    EXPECT_EQ(sourcePortOf(engine.Create("udp")), 6001);
}

struct RelayCase {
    const char* name;
    Nat nat;
    bool detect;
    // The transport between the client and the TURN server, as the log names it.
    const char* way;
    int32_t port = kQvAnyPort;
};

class DatagramRelay : public DatagramConnect, public testing::WithParamInterface<RelayCase> {};

TEST_P(DatagramRelay, CarriesDataAndSurvivesAReconnect)
{
    const RelayCase& setting = GetParam();
    const Coturn turn(network);
    const Tinyproxy proxy(network);
    const UdpServer secondPeer(servers, 7001, kUncertifiedIp);
    Engine engine(network.AddHost(setting.nat));
    const std::string udp = ServerEntry(kTurnIp, 3478, "udp", "200 3 3");
    const std::string tcp = ServerEntry(kTurnIp, setting.nat == Nat::ProxyOnly ? 443 : 3478, "tcp", "1500");
    // The lists offer UDP, TCP and TLS in every case, so it is the NAT that decides which of them
    // works.
    engine.UseServers(udp + turn.TcpOnTlsPort(), udp + tcp + turn.Tls());
    if (setting.nat == Nat::ProxyOnly)
        engine.UseProxy();
    if (setting.detect)
        engine.Detect();

    const int32_t channel = CreateChannel(engine, "udp", kRelayAtOnce, setting.port);
    // The second peer has another address and port, so its echo proves that the channel was
    // pointed anew. With any port allowed, the condition below holds after a single try, and a
    // failed connect shows up at the echo. A fixed port is retried until the connect succeeds.
    for (const UdpServer* target : {&peer, &secondPeer}) {
        // The server holds on to a released allocation for a moment, which matters when the port stays the same.
        ASSERT_TRUE(WaitUntil(
            [&] { return engine.Connect(channel, Target(target->Local(), "udp")) || setting.port == kQvAnyPort; }));
        ASSERT_TRUE(EchoesDatagram(engine, channel, target->Local()));
        const Address seen = target->received.All().back().from;
        // The peer sees the relayed address as the source. If it saw port 50000, the channel must
        // report port 50000 on the TURN server as its local address.
        EXPECT_EQ(engine.Take(engine->GetLocalAddress(channel)),
                  "relay " + std::string(kTurnIp) + " " + std::to_string(seen.port) + " udp;");
    }
    EXPECT_TRUE(engine.Logged(std::string("Relay [") + setting.way + "-UDP] info: "));
    EXPECT_FALSE(engine.Logged("Local[TCP-Active]"));
}

// The proxy case expects TCP because the way is named after the transport to the TURN server, not
// after what lies between.
const RelayCase kRelayCases[] = {
    {"Udp", Nat::Symmetric, true, "UDP"},
    {"Tcp", Nat::TcpOnly, true, "TCP"},
    {"Tls", Nat::TlsOnly, true, "TLS"},
    {"Proxy", Nat::ProxyOnly, true, "TCP"},
    {"UdpUndetected", Nat::Symmetric, false, "UDP"},
    {"UdpUndetectedFixedPort", Nat::Cone, false, "UDP", 5000},
    {"TcpUndetected", Nat::TcpOnly, false, "TCP"},
    {"TlsUndetected", Nat::TlsOnly, false, "TLS"},
};
INSTANTIATE_TEST_SUITE_P(Over, DatagramRelay, testing::ValuesIn(kRelayCases),
                         [](const auto& each) { return each.param.name; });

TEST_F(DatagramConnect, RelayOnlyConnectFailsUntilThePasswordIsRight)
{
    const Coturn turn(network);
    Engine engine(network.AddHost(Nat::Cone), kNonBlocking);
    // The third argument replaces the password that the call further down uses by default.
    engine.UseServers("", turn.Udp(), "not-the-password");
    const int32_t channel = CreateChannel(engine, "udp", kRelayAtOnce);
    engine.Connect(channel, Target(peer.Local(), "udp"));
    ASSERT_TRUE(engine.WaitForEvent(EQvEventConnectFailed, channel));
    // The exact list also fixes the order: the reason comes before the failure of the connect.
    EXPECT_EQ(engine.EventsOf(channel),
              (std::vector<int32_t>{EQvEventTurnAuthenticationFailed, EQvEventConnectFailed}));
    EXPECT_EQ(engine->GetLastError(channel), EQvErrorConnectFailed);

    engine.UseServers("", turn.Udp());
    engine.Connect(channel, Target(peer.Local(), "udp"));
    ASSERT_TRUE(engine.WaitForEvent(EQvEventConnectCompleted, channel));
    EXPECT_TRUE(EchoesDatagram(engine, channel, peer.Local()));
}

TEST_F(DatagramConnect, FallsBackToTheRelayEachTimeThePeerStaysSilent)
{
    const Coturn turn(network);
    Engine engine(network.AddHost(Nat::Cone));
    BlockDirectPathFrom(engine.GetHost());
    engine.UseServers(turn.Udp(), turn.Udp());
    engine.Detect();
    const int32_t channel = CreateChannel(engine, "udp", kFallBackSoon);

    // The round doubles as the number of events to wait for. Events add up over the connects, so
    // round 2 needs a second one, which proves that the reconnect tried the direct path again.
    for (const size_t round : {1, 2}) {
        ASSERT_TRUE(engine.Connect(channel, Target(peer.Local(), "udp")));
        ASSERT_TRUE(engine.WaitForEvent(EQvEventNoDataReceived, channel, kPatience, round));
        EXPECT_TRUE(EchoesDatagram(engine, channel, peer.Local()));
    }
    ASSERT_TRUE(engine.WaitForEvent(EQvEventConnectionTypeAvailable, channel));
    EXPECT_EQ(engine->GetSessionProperty(channel, EQvSessionPropertyConnectionType), EQvConnectionUdpRelay);
    EXPECT_EQ(engine.CountEvents(EQvEventNoDataReceivedOnRelay), 0u);
}

TEST_F(DatagramConnect, SendsGoDirectDuringAndAfterAFallbackThatFindsNoRelay)
{
    // A plain socket takes datagrams without echoing them. The channel therefore hears nothing and
    // falls back although the direct path is open.
    const UdpSocket listener(servers, 7002, kSpareIp);
    const UdpSocket silentTurn(servers, 3478, kTurnIp);
    Engine engine(network.AddHost(Nat::Cone));
    engine.UseServers("", ServerEntry(kTurnIp, 3478, "udp", kQuickTimers));
    const int32_t channel = CreateChannel(engine, "udp", kFallBackSoon);
    ASSERT_TRUE(engine.Connect(channel, Target(listener.Local(), "udp")));
    const auto sendsDirect = [&] {
        return engine.Send(channel, "x") == 1 &&
               listener.Receive().value_or(Datagram{}).from.ip == engine.GetHost().PublicIp();
    };

    // The first request at the TURN server shows that the fallback has begun, and nobody answers
    // it.
    ASSERT_TRUE(silentTurn.Receive());
    EXPECT_TRUE(sendsDirect());
    ASSERT_TRUE(engine.WaitForEvent(EQvEventNoDataReceivedOnRelay, channel));
    EXPECT_TRUE(sendsDirect());
    EXPECT_EQ(engine.CountEvents(EQvEventTurnServerUnreachable, channel), 1u);
    EXPECT_EQ(engine.CountEvents(EQvEventNoDataReceived, channel), 1u);
}

TEST_F(DatagramConnect, AReconnectCallsOffAFallbackThatIsUnderWay)
{
    const UdpSocket silentTurn(servers, 3478, kTurnIp);
    Engine engine(network.AddHost(Nat::Cone));
    engine.UseServers("", ServerEntry(kTurnIp, 3478, "udp"));
    const int32_t channel = CreateChannel(engine, "udp", kFallBackSoon);
    ASSERT_TRUE(engine.Connect(channel, Target({kSilentIp, 9}, "udp")));
    ASSERT_TRUE(silentTurn.Receive());

    // The next connect gets a longer limit, since a slow echo within 300 ms could start another
    // fallback and add events to the list checked at the end.
    engine->SetChannelOption(channel, EQvOptionNoDataTimeoutMs, 2000);
    const auto start = Clock::now();
    ASSERT_TRUE(engine.Connect(channel, Target(peer.Local(), "udp")));
    EXPECT_LT(Since(start), 10s);
    EXPECT_TRUE(EchoesDatagram(engine, channel, peer.Local()));
    ASSERT_TRUE(engine.WaitForEvent(EQvEventConnectionTypeAvailable, channel));
    // A fallback that was called off must report neither the silence of the old peer nor an
    // unreachable TURN server.
    EXPECT_EQ(engine.EventsOf(channel), std::vector<int32_t>{EQvEventConnectionTypeAvailable});
}

} // namespace
} // namespace test
