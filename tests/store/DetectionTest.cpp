#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/PALnetwork.h"
#include "engine/QorvaneManager.h"
#include "tests/store/ScriptedStunServer.h"
#include "tests/store/StoreFixture.h"
#include "tests/support/EdgeServer.h"

namespace test {
namespace {

using testing::ElementsAre;
using Detection = StoreFixture;

struct RouterCase {
    Nat nat;
    const char* types;
    uint32_t overall;
};

const RouterCase kRouters[] = {
    {Nat::Open, "none tcp1", EQvOverallFirewallNone},
    {Nat::Cone, "nat1 tcp1", EQvOverallFirewallNat},
    {Nat::Symmetric, "nat6 tcp1", EQvOverallFirewallNat},
    {Nat::TcpOnly, "blocked tcp1", EQvOverallFirewallTcpOnly},
    {Nat::TlsOnly, "blocked tcp2", EQvOverallFirewallTcpOnly},
    {Nat::ProxyOnly, "blocked proxy", EQvOverallFirewallProxyOnly},
};

class Router : public StoreFixture, public testing::WithParamInterface<RouterCase> {};

TEST_P(Router, IsNamedAndLetsTheTurnServerBeReached)
{
    const RouterCase& router = GetParam();
    const Coturn coturn(network);
    Engine engine(network.AddHost(router.nat));
    const bool only443 = router.nat == Nat::TlsOnly || router.nat == Nat::ProxyOnly;
    engine.UseServers(coturn.Udp(), coturn.Udp() + (only443 ? coturn.TcpOnTlsPort() : coturn.Tcp()));
    std::optional<Tinyproxy> proxy;
    if (router.nat == Nat::ProxyOnly) {
        proxy.emplace(network);
        engine.UseProxy();
    }

    EXPECT_EQ(engine.Detect(), router.overall);
    EXPECT_EQ(Types(engine), router.types);
    EXPECT_THAT(engine.events.All(), ElementsAre(QvEventRecord{EQvEventFirewallDetected, 0, 101}));
    EXPECT_TRUE(engine.Logged("Server Store 101: DetectFirewall() # Best interface for TURN found"));
    EXPECT_EQ(engine.Take(engine->GetExternalIP(engine.Store())),
              router.overall <= EQvOverallFirewallNat ? engine.GetHost().PublicIp() : "0.0.0.0");
}

INSTANTIATE_TEST_SUITE_P(Detection, Router, testing::ValuesIn(kRouters),
                         [](const auto& row) { return ToString(row.param.nat); });

TEST_F(Detection, TellsNatsApartByTheirPortsAndIgnoresForgedAnswers)
{
    constexpr int kOwn = ScriptedStunServer::kOwnPort;
    constexpr int kSilence = ScriptedStunServer::kSilence;
    const struct {
        std::vector<int> ports;
        std::string type;
        bool namesOtherAddress = true;
    } cases[] = {
        {{kOwn, kOwn, kOwn}, "nat1"},
        {{5000, 5007, 5000}, "nat2"},
        {{5000, 5007, 5007}, "nat3"},
        {{5000, 5001, 5002}, "nat4"},
        {{5000, 5002, 5004}, "nat5"},
        {{5000, 5010, 5003}, "nat6"},
        {{5000, kSilence}, "nat6"},
        {{5000, 5010, kSilence, 5002}, "nat5"},
        {{5000, 5001, kSilence, kSilence}, "nat6"},
        {{kOwn, 5001}, "nat1", false},
        {{5000, 5001}, "nat6", false},
    };
    Engine engine(network.AddHost());
    engine.UseServers(ScriptedStunServer::Udp(), "");
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.ports));
        const ScriptedStunServer server(
            network, {.ports = row.ports, .namesOtherAddress = row.namesOtherAddress, .forgeFirst = true});
        EXPECT_EQ(engine.Detect(kProbesOnly), EQvOverallFirewallNat);
        EXPECT_EQ(Types(engine), row.type + " unknown");
        EXPECT_EQ(engine.Take(engine->GetExternalIP(engine.Store())), ScriptedStunServer::kMappedIp);
    }
}

TEST_F(Detection, TheTokenIsNotSentAgainWhileTheServerRemembersIt)
{
    const ScriptedStunServer server(network, {.authenticationLifetimeMs = 600000});
    Engine engine(network.AddHost());
    engine.UseServers(ScriptedStunServer::Udp(), "");
    engine->SetTurnAuthenticationToken(engine.Store(), Text("token-secret"));
    engine.Detect(kProbesOnly);
    const std::vector<Datagram> requests = server.Received().All();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_THAT(requests.front().data, testing::HasSubstr("token-secret"));
    EXPECT_THAT(requests.back().data, testing::Not(testing::HasSubstr("token-secret")));
}

TEST_F(Detection, GetsPastADeadServerADeadInterfaceAndALostRequest)
{
    const Coturn coturn(network);
    const Host& host = network.AddHost();
    host.Shell("ip address add 10.99.0.2/24 dev eth0");
    network.Servers().DropFirstIncoming("ip saddr " + host.Ip() + " ip daddr " + kTurnIp + " udp dport 3478");
    Engine engine(host);
    engine->SetInterfaceAddress(engine.Store(), "10.99.0.2;" + host.Ip() + ";");
    engine.UseServers(SilentUdp() + coturn.Udp(), coturn.Udp());

    EXPECT_EQ(engine.Detect(), EQvOverallFirewallNone);
    EXPECT_TRUE(engine.Logged("Setting local UDP interface to :" + host.Ip()));
    EXPECT_TRUE(engine.Logged("TURN server not reachable from: 10.99.0.2"));
    EXPECT_TRUE(engine.Logged("TURN server reachable from: " + host.Ip()));
}

TEST_F(Detection, ReportsWhatIsWrongWithTheTurnServer)
{
    const Coturn coturn(network, {.arguments = "--no-tcp-relay"});
    const TcpEcho notTurn(network.Servers(), 3478, kSpareIp);
    const struct {
        const char* story;
        std::string stun;
        std::string turn;
        std::string password;
        std::string token;
        std::vector<int32_t> events;
    } cases[] = {
        {"wrong password", coturn.Udp(), coturn.Udp(), "wrong-secret", "", {453, 120}},
        {"refused token", coturn.Udp(), coturn.Udp(), kTurnPassword, "token-secret", {401, 120}},
        {"only the first UDP server counts", coturn.Udp(), SilentUdp() + coturn.Udp(), kTurnPassword, "", {452, 120}},
        {"the second TCP server answers, though it has no TCP relays",
         SilentUdp(),
         ServerEntry(kSpareIp, 3478, "tcp", "500") + coturn.Tcp(),
         kTurnPassword,
         "",
         {120}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.story);
        Engine engine(network.AddHost());
        engine.KeepSecret("-secret");
        engine.UseServers(row.stun, row.turn, row.password);
        if (!row.token.empty())
            engine->SetTurnAuthenticationToken(engine.Store(), Text(row.token));
        engine.Detect();
        EXPECT_EQ(engine.EventsOf(0), row.events);
        EXPECT_EQ(engine.Logged("TURN NOT found"), row.events.front() == EQvEventTurnServerUnreachable);
        EXPECT_TRUE(engine.Logged("TURN Username/Password: true, CheckTurnCredentials: true"));
    }
}

TEST_F(Detection, ABadProxyMattersOnlyWithoutADirectWayAndOnlyWhileItIsSet)
{
    const Coturn coturn(network);
    const Tinyproxy proxy(network);
    const Host& host = network.AddHost(Nat::Cone);
    Engine engine(host);
    engine.UseServers(SilentUdp(), coturn.TcpOnTlsPort());

    engine.UseProxy("wrong");
    EXPECT_EQ(engine.Detect(kProbesOnly), EQvOverallFirewallTcpOnly);

    host.Router().DropIncoming("tcp dport 443");
    EXPECT_EQ(engine.Detect(kProbesOnly), EQvOverallFirewallBlocked);
    EXPECT_EQ(Types(engine), "blocked proxy-auth-fail");

    engine->SetHTTPProxyServer(engine.Store(), Text(""), Text(""), Text(""), Text(""));
    engine.Detect(kProbesOnly);
    EXPECT_EQ(Types(engine), "blocked unknown");

    host.Router().StopDropping();
    engine.UseProxy();
    EXPECT_EQ(engine.Detect(kProbesOnly), EQvOverallFirewallProxyOnly);
}

// Channels leave from the best interface for TURN, which the interface that reached the STUN server decides.
TEST_F(Detection, WithoutAStunServerTheInterfaceThatReachedOneBeforeStaysTheOneToLeaveFrom)
{
    const UdpServer peer(network.Servers(), 7000, kSpareIp);
    Host& host = network.AddHost();
    const std::string secondIp = "198.51.100.11";
    // Without a route of its own, the system would not choose it.
    host.Shell("ip address add " + secondIp + "/32 dev eth0");
    Engine engine(host);
    engine->SetInterfaceAddress(engine.Store(), host.Ip() + ";" + secondIp + ";");
    const QvFirewallDetectionParams udpOnly{
        .DetectTcp = 0, .DetectProxy = 0, .DetectUPnP = 0, .CheckTurnCredentials = 0};
    // Only the second interface reaches the STUN server.
    const ScriptedStunServer server(network, {});
    network.Servers().DropIncoming("ip saddr " + host.Ip() + " udp dport 3478");
    engine.UseServers(ScriptedStunServer::Udp(), "");
    engine.Detect(udpOnly);
    ASSERT_TRUE(engine.Logged("Setting local UDP interface to :" + secondIp));

    engine->SetSTUNServer(engine.Store(), Text(""));
    EXPECT_EQ(engine.Detect(udpOnly), EQvOverallFirewallUnknown);
    const int32_t channel = engine.Create("udp");
    ASSERT_TRUE(engine.Connect(channel, ServerEntry(kSpareIp, 7000, "udp")));
    ASSERT_EQ(engine.Send(channel, "hello"), 5);
    ASSERT_TRUE(peer.received.WaitFor([](const Datagram&) { return true; }));
    EXPECT_EQ(peer.received.All().front().from.ip, secondIp);
}

// A proxy may reach a server by a name that this host cannot resolve. That is a path for TURN, but no address that
// anything could be sent to.
TEST_F(Detection, AProxyThatReachesOnlyANameLeavesTheDirectServerAsTheOneToUse)
{
    const Coturn coturn(network);
    const Tinyproxy proxy(network);
    const Dnsmasq dns(network, std::string("--host-record=turn.example.test,") + kTurnIp);
    const Host& host = network.AddHost();
    // The proxy can ask the name server; the host cannot.
    host.Shell("nft 'add table ip dns; add chain ip dns out { type filter hook output priority 0; }; "
               "add rule ip dns out udp dport 53 reject'");
    const auto scope = host.Enter();

    CQorvaneManager manager;
    const int32_t store = manager.CreateServerStore(EQvStoreModeStandard, true);
    manager.SetTURNServer(store, ServerEntry("turn.example.test", 443, "tcp", "3000") + coturn.Tcp());
    manager.SetHTTPProxy(store, Tinyproxy::Entry(), kProxyUser, kProxyPassword, "");
    manager.DetectFirewall(store, /*udp=*/false, /*tcp=*/true);
    ASSERT_EQ(manager.GetTcpFirewallType(store), EQvFirewallProxy);

    IpPort server;
    bool throughProxy = true;
    ASSERT_TRUE(manager.GetTcpConnectedAddr(store, server, throughProxy));
    EXPECT_EQ(PAL::Network::IpToString(server.m_u32Ip), kTurnIp);
    EXPECT_EQ(server.m_u16Port, PAL::HostToNetwork16(3478));
    EXPECT_FALSE(throughProxy);
}

TEST_F(Detection, ARefusedOrUnroutableConnectEndsTheProbeAtOnceAndIsNotCalledBlocked)
{
    const Host& host = network.AddHost();
    host.Shell(std::string("ip route add unreachable ") + kSilentIp);
    Engine engine(host);
    for (const std::string server : {kSpareIp, kSilentIp}) {
        SCOPED_TRACE(server);
        engine.UseServers("", ServerEntry(server, 3478, "tcp"));
        const auto start = Clock::now();
        EXPECT_EQ(engine.Detect(kProbesOnly), EQvOverallFirewallUnknown);
        EXPECT_LT(Since(start), kPatience);
    }
}

TEST_F(Detection, ATransportThatIsNotAskedForKeepsItsType)
{
    const Coturn coturn(network);
    Engine engine(network.AddHost(Nat::Cone));
    engine.UseServers(coturn.Udp(), coturn.Tcp());
    engine.Detect(kProbesOnly);
    engine.Detect({.DetectUdp = 0, .DetectTcp = 0, .CheckTurnCredentials = 0, .UPnPDeviceDiscoveryTimeout = 0});
    EXPECT_EQ(Types(engine), "nat1 tcp1");
}

TEST_F(Detection, InMsOcsModeTheEdgeServerAloneDecides)
{
    const EdgeServer edge(network.Servers());
    const struct {
        std::string turn;
        uint32_t overall;
        std::vector<int32_t> events;
    } cases[] = {
        {edge.Udp() + edge.Tcp(), EQvOverallFirewallNat, {120}},
        {SilentUdp() + edge.Tcp(), EQvOverallFirewallTcpOnly, {120}},
        {SilentUdp() + SilentTcp(), EQvOverallFirewallBlocked, {452, 120}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.turn);
        Engine engine(network.AddHost(), {.mode = EQvStoreModeMsOcs});
        engine->SetTURNUsernamePassword(engine.Store(), Text("YWxpY2U="), Text("dHVybi1zZWNyZXQ="));
        engine->SetTURNServer(engine.Store(), Text(row.turn));
        EXPECT_EQ(engine.Detect(), row.overall);
        EXPECT_EQ(engine.EventsOf(0), row.events);
    }
}

TEST_F(Detection, AWaitCoversARequestMadeDuringTheRun)
{
    int32_t waitInHandler = EQvDetectionFailed;
    Engine engine(network.AddHost());
    engine.UseServers(SilentUdp(), "");
    EXPECT_EQ(engine->WaitForDetectConnectivity(engine.Store(), 0), EQvDetectionFinished);
    engine.OnEvent([&](const QvEventRecord&) {
        if (engine.events.All().empty())
            engine->DetectConnectivity(engine.Store(), nullptr);
        else
            waitInHandler = engine->WaitForDetectConnectivity(engine.Store(), kQvWaitForever);
    });
    engine.Detect();
    EXPECT_THAT(engine.EventsOf(0), ElementsAre(120, 120));
    EXPECT_EQ(waitInHandler, EQvDetectionFinished);
}

TEST_F(Detection, ClosingEndsEveryWaitAndLeavesNothingBehind)
{
    const Coturn coturn(network);
    const std::string silent = ServerEntry(kSilentIp, 3478, "udp") + ServerEntry(kSilentIp, 443, "tcp");
    const struct {
        std::string stun;
        std::string turn;
        const char* stuckAfter;
    } cases[] = {
        {silent, silent, "ConnectCheckWithProxy"},
        {coturn.Udp(), ServerEntry(kSilentIp, 3478, "udp"), "Trying to reach TURN server"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.stuckAfter);
        Engine engine(network.AddHost());
        const size_t threads = CountThreads();
        const size_t descriptors = CountSettledDescriptors();
        for (size_t round = 1; round <= 3; ++round) {
            const int32_t store = engine->CreateServerStore(EQvStoreModeStandard, true);
            engine->SetTURNUsernamePassword(store, Text(kTurnUser), Text(kTurnPassword));
            engine->SetSTUNServer(store, Text(row.stun));
            engine->SetTURNServer(store, Text(row.turn));
            engine->SetHTTPProxyServer(store, Text(ServerEntry(kSilentIp, 80, "tcp")), Text(""), Text(""), Text(""));
            engine->DetectConnectivity(store, nullptr);
            ASSERT_TRUE(engine.WaitForLog(row.stuckAfter, kPatience, round));
            EXPECT_EQ(engine->WaitForDetectConnectivity(store, 50), EQvDetectionTimedOut);

            // Well below the shortest wait that could have been left running, the 3 s of the UPnP search.
            const auto start = Clock::now();
            EXPECT_TRUE(engine->CloseServerStore(store));
            EXPECT_LT(Since(start), 2s);
        }
        EXPECT_TRUE(WaitUntil([&] { return CountThreads() <= threads && CountOpenDescriptors() <= descriptors; }));
    }
}

TEST_F(Detection, AHandlerMayCloseTheStoreWhoseEventItHandles)
{
    Engine engine(network.AddHost());
    const size_t threadsWithStore = CountThreads();
    engine.UseServers(SilentUdp(), SilentUdp());
    engine.OnEvent([&](const QvEventRecord& record) { EXPECT_TRUE(engine->CloseServerStore(record.store)); });
    engine->DetectConnectivity(engine.Store(), nullptr);
    ASSERT_TRUE(engine.events.WaitFor([](const QvEventRecord&) { return true; }));
    EXPECT_TRUE(WaitUntil([&] { return CountThreads() <= threadsWithStore - 2; }));
    EXPECT_EQ(engine.events.All().size(), 1u);
}

TEST_F(Detection, ProbesLeaveFromWhatTheMediaRangeLeavesOfTheInternalOne)
{
    const struct {
        int bottom;
        int top;
        uint16_t probePort;
    } cases[] = {{10000, 20000, 20001}, {60000, 65000, 1100}, {1024, 65000, 1100}};
    const Host& host = network.AddHost();
    for (const auto& row : cases) {
        const ScriptedStunServer server(network, {});
        Engine engine(host);
        ASSERT_TRUE(engine->SetMediaPortRange(row.bottom, row.top, Text("udp")));
        engine.UseServers(ScriptedStunServer::Udp(), "");
        EXPECT_EQ(engine.Detect(kProbesOnly), EQvOverallFirewallNat);
        EXPECT_EQ(server.Received().All().at(0).from.port, row.probePort) << row.bottom;
    }
}

} // namespace
} // namespace test
