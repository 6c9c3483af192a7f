// Whole calls between two engines, through real routers and servers.
#include "tests/call/CallNetwork.h"
#include "tests/support/EdgeServer.h"

#include <filesystem>

namespace test {
namespace {

using testing::HasSubstr;

// The one type here without a relay, which is how ExpectPath tells whether the relay's address
// should appear.
constexpr auto kDirect = EQvConnectionP2P;
constexpr auto kUdp = EQvConnectionUdpRelay;
constexpr auto kTcp = EQvConnectionTcpRelay;
constexpr auto kTls = EQvConnectionTlsRelay;
constexpr auto kHttp = EQvConnectionHttpRelay;

/// Each end of a relayed call reports the way in which it reaches the relay itself.
struct Cell {
    // The table lists a pair of kinds in one order only, because the test lets each side make the
    // offer in turn.
    Nat first;
    Nat second;
    // Cone with Symmetric needs the relay because a symmetric NAT picks a new port for a new
    // destination, which the cone side does not expect. An open host can simply answer the port it
    // sees, so Open with Symmetric is direct.
    EQvConnectionType firstReports;
    EQvConnectionType secondReports;
    // With 0 the phones use no TCP candidates; the last rows of the table pass kQvAnyPort to add
    // them.
    int32_t tcpPort = 0;
};

// clang-format off
const Cell kMatrix[] = {
    {Nat::Open,      Nat::Open,      kDirect, kDirect},
    {Nat::Open,      Nat::Upnp,      kDirect, kDirect},
    {Nat::Open,      Nat::Cone,      kDirect, kDirect},
    {Nat::Open,      Nat::Symmetric, kDirect, kDirect},
    {Nat::Open,      Nat::TcpOnly,   kUdp,    kTcp},
    {Nat::Open,      Nat::TlsOnly,   kUdp,    kTls},
    {Nat::Open,      Nat::ProxyOnly, kUdp,    kHttp},
    {Nat::Upnp,      Nat::Upnp,      kDirect, kDirect},
    {Nat::Upnp,      Nat::Cone,      kDirect, kDirect},
    {Nat::Upnp,      Nat::Symmetric, kDirect, kDirect},
    {Nat::Upnp,      Nat::TcpOnly,   kUdp,    kTcp},
    {Nat::Upnp,      Nat::TlsOnly,   kUdp,    kTls},
    {Nat::Upnp,      Nat::ProxyOnly, kUdp,    kHttp},
    {Nat::Cone,      Nat::Cone,      kDirect, kDirect},
    {Nat::Cone,      Nat::Symmetric, kUdp,    kUdp},
    {Nat::Cone,      Nat::TcpOnly,   kUdp,    kTcp},
    {Nat::Cone,      Nat::TlsOnly,   kUdp,    kTls},
    {Nat::Cone,      Nat::ProxyOnly, kUdp,    kHttp},
    {Nat::Symmetric, Nat::Symmetric, kUdp,    kUdp},
    {Nat::Symmetric, Nat::TcpOnly,   kUdp,    kTcp},
    {Nat::Symmetric, Nat::TlsOnly,   kUdp,    kTls},
    {Nat::Symmetric, Nat::ProxyOnly, kUdp,    kHttp},
    {Nat::TcpOnly,   Nat::TcpOnly,   kTcp,    kTcp},
    {Nat::TcpOnly,   Nat::TlsOnly,   kTcp,    kTls},
    {Nat::TcpOnly,   Nat::ProxyOnly, kTcp,    kHttp},
    {Nat::TlsOnly,   Nat::TlsOnly,   kTls,    kTls},
    {Nat::TlsOnly,   Nat::ProxyOnly, kTls,    kHttp},
    {Nat::ProxyOnly, Nat::ProxyOnly, kHttp,   kHttp},
    // With TCP candidates as well.
    {Nat::Open,      Nat::TcpOnly,   kDirect, kDirect, kQvAnyPort},
    {Nat::Cone,      Nat::Cone,      kDirect, kDirect, kQvAnyPort},
    {Nat::Symmetric, Nat::ProxyOnly, kUdp,    kHttp,   kQvAnyPort},
};
// clang-format on

void ExpectPath(Party& party, EQvConnectionType type)
{
    // Checks the reported type against the addresses in use, in both directions: a relayed channel
    // must show the relay's IP and a direct one must not. Only the channels of the first medium
    // are looked at.
    EXPECT_EQ(party.ConnectionType(), type) << "on " << party.engine.GetHost().Ip();
    for (const int32_t channel : party.channels[0])
        EXPECT_EQ(PassesThrough(party.engine, channel, kTurnIp), type != kDirect);
}

/// The second exchange, which an offerer is told to start once ICE has completed.
void ExpectCallSurvivesItsUpdatedOffer(Party& offerer, Party& answerer)
{
    // A failed ASSERT leaves this helper but not the test that called it, which goes on with the
    // failure recorded.
    ASSERT_TRUE(offerer.WaitFor(EQvEventICENeedUpdatedOffer));
    ASSERT_TRUE(Negotiate(offerer, answerer));
    EXPECT_TRUE(MediaFlows(offerer, answerer));
}

class Matrix : public testing::TestWithParam<Cell> {};

// Detection is slow, so the two engines serve both calls, while the parties are made anew for each
// turn and are gone before the next. The expected types belong to the phones and not to their
// roles, so they stay the same when the offerer changes.
TEST_P(Matrix, EitherSideCanCallTheOther)
{
    const Cell& cell = GetParam();
    CallNetwork world;
    const auto [firstEngine, secondEngine] = world.AddPhones(cell.first, cell.second);
    for (const bool firstOffers : {true, false}) {
        SCOPED_TRACE(firstOffers ? "the first offers" : "the second offers");
        Party first(firstEngine, {{.tcpPort = cell.tcpPort}});
        Party second(secondEngine, {{.tcpPort = cell.tcpPort}});
        Party& offerer = firstOffers ? first : second;
        Party& answerer = firstOffers ? second : first;
        ASSERT_TRUE(Establish(offerer, answerer));
        ExpectPath(first, cell.firstReports);
        ExpectPath(second, cell.secondReports);
        ASSERT_TRUE(MediaFlows(offerer, answerer));
        ExpectCallSurvivesItsUpdatedOffer(offerer, answerer);
    }
}

// Test names must be unique within a suite, and a pair such as Open with TcpOnly stands in the
// table twice; the suffix tells the two apart.
INSTANTIATE_TEST_SUITE_P(, Matrix, testing::ValuesIn(kMatrix), [](const auto& cell) {
    return std::string(ToString(cell.param.first)) + "And" + ToString(cell.param.second) +
           (cell.param.tcpPort != 0 ? "WithTcpCandidates" : "");
});

class BothBehind : public testing::TestWithParam<Nat> {
protected:
    // Two cone NATs can be opened by sending from both sides, whereas two symmetric ones leave no
    // port that the other side could predict, so those calls take the relay.
    EQvConnectionType ExpectedType() const { return GetParam() == Nat::Cone ? kDirect : kUdp; }

    // Has to be declared before the engines: members are initialised in this order, and the pair
    // refers to engines that live inside the network.
    CallNetwork world;
    const std::pair<Engine&, Engine&> engines = world.AddPhones(GetParam(), GetParam());
};

TEST_P(BothBehind, AudioVideoAndFloorControlShareASession)
{
    const std::vector<Medium> media = {{"audio"}, {"video"}, {"application", "bfcp", false}};
    Party offerer(engines.first, media);
    Party answerer(engines.second, media);
    ASSERT_TRUE(Establish(offerer, answerer));
    // Covers the channels of the audio alone, since ExpectPath looks at the first medium.
    ExpectPath(offerer, ExpectedType());
    EXPECT_TRUE(MediaFlows(offerer, answerer));
    ExpectCallSurvivesItsUpdatedOffer(offerer, answerer);
}

TEST_P(BothBehind, ACallIsMadeThoughEveryTenthPacketIsLost)
{
    // Counted, since chance would now and then lose every repeat of one request.
    for (const Host* host :
         {&engines.first.GetHost(), &engines.second.GetHost(), &std::as_const(world.network.Servers())})
        host->DropIncoming("iifname eth0 meta l4proto udp numgen inc mod 10 == 0");
    // Made after the rules are in place, so the whole call meets the loss, while detection ran
    // before them in the fixture. Each host counts for itself and drops one in ten of the UDP
    // packets that reach it.
    Party offerer(engines.first);
    Party answerer(engines.second);
    ASSERT_TRUE(Establish(offerer, answerer));
    EXPECT_TRUE(MediaFlows(offerer, answerer));
    ExpectCallSurvivesItsUpdatedOffer(offerer, answerer);
}

INSTANTIATE_TEST_SUITE_P(, BothBehind, testing::Values(Nat::Cone, Nat::Symmetric),
                         [](const auto& nat) { return ToString(nat.param); });

TEST(DataCall, AMegabyteArrivesWholeInEachDirection)
{
    CallNetwork world;
    const auto [first, second] = world.AddPhones(Nat::Symmetric, Nat::Symmetric);
    const Medium data{.name = "application", .type = "data", .withRtcp = false, .tcpPort = kQvAnyPort};
    Party offerer(first, {data});
    Party answerer(second, {data});
    ASSERT_TRUE(Establish(offerer, answerer));
    // The relay is reached over TCP although UDP is open to these phones; in the matrix the same
    // pair of NATs gives kUdp for a call without TCP candidates.
    ExpectPath(offerer, kTcp);

    const std::string file = RandomBytes(1 << 20, 1);
    // One direction after the other: the sender thread is joined at the end of each turn, before
    // the roles change.
    for (const auto& ends : {std::pair{&offerer, &answerer}, {&answerer, &offerer}}) {
        // Sends from a thread of its own, because a megabyte may not fit into the buffers on the
        // way until the other end reads.
        const std::jthread sender([&] { EXPECT_TRUE(ends.first->engine.SendAll(ends.first->Main(), file)); });
        const std::string received = ends.second->engine.ReceiveExactly(ends.second->Main(), file.size());
        // Compares inside EXPECT_TRUE so that a failure prints the size and not a megabyte of
        // random bytes.
        EXPECT_TRUE(received == file) << received.size() << " bytes arrived";
    }
}

class EdgeCallBehind : public testing::TestWithParam<Nat> {};

TEST_P(EdgeCallBehind, IsRelayedOnReservedBandwidth)
{
    // Where UDP is blocked the server list leaves out the UDP address, and the expected connection
    // type changes with it.
    const bool overUdp = GetParam() != Nat::TcpOnly;
    Network network;
    const EdgeServer edge(network.Servers());
    Engine first(network.AddHost(GetParam()), {.mode = EQvStoreModeMsOcs});
    Engine second(network.AddHost(GetParam()), {.mode = EQvStoreModeMsOcs});
    const std::string servers = (overUdp ? edge.Udp() : "") + edge.Tcp();
    for (Engine* engine : {&first, &second}) {
        // This mode takes kTurnUser and kTurnPassword in Base64.
        engine->UseServers(servers, servers);
        (*engine)->SetTURNUsernamePassword(engine->Store(), Text("YWxpY2U="), Text("dHTqlv1fVMAtWCP="));
        engine->KeepSecret("dHVybi1zZWNyZXQ");
        engine->Detect();
        (*engine)->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsMode, 1);
        (*engine)->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsUdpCandidates, 1);
    }
    // Made after the loop, because the options there are set on the defaults channel and have to
    // be in place before the call's own channels exist.
    Party offerer(first, {{.tcpPort = kQvAnyPort}});
    Party answerer(second, {{.tcpPort = kQvAnyPort}});
    // Only the answerer reserves bandwidth, on each channel of its medium and before the call is
    // set up, so the checks on reservation below look at the second engine alone.
    second->SetBandwidthManagement(second.Store(), 1);
    for (const int32_t channel : answerer.channels[0])
        ASSERT_TRUE(second->SetChannelOption(channel, EQvOptionBandwidthManagement, 64));

    ASSERT_TRUE(Establish(offerer, answerer));
    for (const Party* party : {&offerer, &answerer}) {
        EXPECT_EQ(party->ConnectionType(), overUdp ? kUdp : kTcp);
        // ExpectPath would not do here, since it looks for kTurnIp and this call is relayed at
        // kSpareIp.
        EXPECT_TRUE(PassesThrough(party->engine, party->Main(), kSpareIp));
    }
    // The reservation is confirmed by an event, so the granted figure is read after it. The value
    // expected comes from the server's settings and not from the 64 requested above.
    ASSERT_TRUE(second.WaitForEvent(EQvEventBandwidthCommitted, answerer.Main()));
    EXPECT_EQ(second->GetAllocatedBandwidth(answerer.Main()), static_cast<int32_t>(EdgeSettings().bandwidth));
    EXPECT_TRUE(MediaFlows(offerer, answerer));
    ExpectCallSurvivesItsUpdatedOffer(offerer, answerer);
    // Checked last, so that a failure during the updated offer counts too.
    EXPECT_EQ(second.CountEvents(EQvEventBandwidthCommitFailed), 0U);
}

INSTANTIATE_TEST_SUITE_P(, EdgeCallBehind, testing::Values(Nat::Symmetric, Nat::TcpOnly),
                         [](const auto& nat) { return ToString(nat.param); });

TEST(LongCall, OutlivesThreeAllocationLifetimesAndTheirNoncesWithoutLosingAPacket)
{
    // Three lifetimes of 8 seconds end at 24, so 26 seconds outlast them, and in that time a nonce
    // of 5 seconds runs out five times.
    constexpr auto kLength = 26s;
    CallNetwork world({.arguments = "--max-allocate-lifetime=8 --stale-nonce=5"});
    const auto [first, second] = world.AddPhones(Nat::Symmetric, Nat::TlsOnly);
    // Each must then use an allocation of its own, one made over UDP and one over TLS.
    world.network.Servers().DropIncoming("iifname eth0 udp dport != { 3478, 3479 }");
    Party offerer(first);
    Party answerer(second);
    ASSERT_TRUE(Establish(offerer, answerer));
    ASSERT_TRUE(MediaFlows(offerer, answerer));

    // Gives each RTP packet of the loop its own number, so an earlier packet cannot pass for the
    // current one. Two are used per round of at least 20 ms, at most about 2600 in all, so the
    // 16-bit number does not wrap.
    uint16_t sequence = 1000;
    for (const auto start = Clock::now(); Since(start) < kLength; std::this_thread::sleep_for(20ms))
        for (const auto& [from, to] : {std::pair{&offerer, &answerer}, {&answerer, &offerer}})
            for (const size_t component : {0, 1}) {
                const std::string packet = component == 0 ? RtpPacket(++sequence) : RtcpPacket();
                ASSERT_GT(from->engine.Send(from->channels[0][component], packet), 0);
                // Skips packets other than the one just sent, such as leftovers of the media
                // check. An empty result ends the wait and means that the packet was lost.
                std::optional<Datagram> received;
                do
                    received = to->engine.Receive(to->channels[0][component]);
                while (received && received->data != packet);
                ASSERT_TRUE(received) << "lost after " << Since(start).count() << " ms";
            }
    // Proves that the server did refuse a stale nonce, which is error 438; without it the test
    // could pass with no nonce ever having expired.
    EXPECT_THAT(world.coturn.Log(), HasSubstr("error 438"));
}

TEST(LoggedCall, ShowsNoSecretToTheCallbackOrInTheFile)
{
    const std::string token = "a-token-that-is-secret";
    CallNetwork world;
    Engine peer(world.network.AddHost(Nat::Cone));
    world.Prepare(peer, Nat::Cone);
    Party answerer(peer);

    // Set before the engine under test is built, so that it holds from that engine's first step;
    // the peer already exists by then.
    setenv("VELTRIN_LogAll", "10", 1);
    Engine engine(world.network.AddHost(Nat::ProxyOnly));
    engine->SetLogFileOptions(100, 1);
    world.Prepare(engine, Nat::ProxyOnly);
    Party offerer(engine);
    // Kept in a variable because its message holds the session descriptions, from which the ICE
    // passwords are taken below.
    const testing::AssertionResult established = Establish(offerer, answerer);
    ASSERT_TRUE(established);
    ExpectCallSurvivesItsUpdatedOffer(offerer, answerer);

    // coturn knows no tokens, so this offer presents one in vain.
    engine->SetTurnAuthenticationToken(engine.Store(), Text(token));
    Party(engine).Offer();
    // These getters still have to return the real values, and calling them before the log is read
    // means that anything they write to it is searched as well.
    EXPECT_EQ(engine.Take(engine->GetTurnAuthenticationToken(engine.Store())), token);
    EXPECT_EQ(engine.Take(engine->GetTURNPassword(engine.Store())), kTurnPassword);
    EXPECT_EQ(engine.Take(engine->GetHTTPProxyPassword(engine.Store())), kProxyPassword);
    // Comes before the files are read, so that what is logged on release is searched too.
    engine->Release();

    std::string files;
    for (const auto& file : std::filesystem::directory_iterator(TempPath("home/.local/state/VeltrinSDKLogs")))
        files += ReadFile(file.path());
    std::string heard;
    for (const std::string& line : engine.log.All())
        heard += line + "\n";

    std::vector<std::string> secrets = SdpValues(established.message(), "a=ice-pwd:");
    // Without this check an empty list would let the search for ICE passwords pass with nothing
    // looked for.
    ASSERT_EQ(secrets.size(), 2U);
    // Basic authentication sends user and password together in Base64, a form that a search for
    // the plain password would miss.
    const std::string basicCredentials = "cHOigSo9s7MuNoSrl8g1RIVsS0VbqB";
    secrets.insert(secrets.end(), {kTurnPassword, kProxyPassword, basicCredentials, token});
    for (const std::string* log : {&files, &heard}) {
        SCOPED_TRACE(log == &files ? "the files" : "the callback");
        // These texts show that the log did cover the places where secrets occur; an empty log
        // would otherwise pass.
        for (const char* expected :
             {"a=ice-pwd:", "Confirmed ICE candidate pair", "Begin QV_SetTurnAuthenticationToken"})
            EXPECT_NE(log->find(expected), std::string::npos) << expected;
        for (const std::string& secret : secrets)
            EXPECT_EQ(log->find(secret), std::string::npos) << secret;
    }
}

} // namespace
} // namespace test
