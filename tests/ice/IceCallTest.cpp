// Two engines behind real NATs.
#include "tests/support/Call.h"

#include <gmock/gmock.h>

namespace test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Each test builds a Network, puts two Engines on its hosts, gives each a Party, lets the two
// trade offer and answer, and then checks the path taken and that media flows. The table kCalls
// drives one parameterised test over pairs of NATs; the other tests cover an updated offer, a late
// answer, data between relays and MS-OCS mode. Where servers are used, Prepare sets them and runs
// detection before the first offer is made. The Network is declared before the engines, so it
// outlives them.
enum class Servers {
    None,
    Stun,
    Turn,
};

struct CallCase {
    const char* name;
    Nat offerer;
    Nat answerer;
    Servers servers;
    EQvConnectionType type;
    Medium medium = {};
    /// What the engines' hosts lose on arrival once they have detected their connectivity.
    const char* lost = nullptr;
};

const Medium kWithTcp{.tcpPort = kQvAnyPort};
const Medium kDataMedium{.name = "application", .type = "data", .withRtcp = false, .tcpPort = kQvAnyPort};

// A packet filter expression for DropIncoming: it matches whatever does not come from the server's
// address, so that only relayed traffic can arrive.
constexpr const char* kAllButTheRelay = "ip saddr != 198.51.100.1";

// Rows that stop early get a default medium and no loss. Some differ in one thing only: two cone
// NATs must connect directly even when a relay is on offer, while two symmetric ones with the same
// server must use it. In DirectTcpWhenUdpIsLost the filter spares only the server's UDP, so a P2P
// result has to come from TCP.
const CallCase kCalls[] = {
    {"OffererBehindANat", Nat::Symmetric, Nat::Open, Servers::None, EQvConnectionP2P},
    {"AnswererBehindANat", Nat::Open, Nat::Symmetric, Servers::None, EQvConnectionP2P},
    {"TwoConeNats", Nat::Cone, Nat::Cone, Servers::Stun, EQvConnectionP2P},
    {"TwoConeNatsSpareTheRelay", Nat::Cone, Nat::Cone, Servers::Turn, EQvConnectionP2P, kWithTcp},
    {"TwoSymmetricNats", Nat::Symmetric, Nat::Symmetric, Servers::Turn, EQvConnectionUdpRelay},
    {"SymmetricAndCone", Nat::Symmetric, Nat::Cone, Servers::Turn, EQvConnectionUdpRelay, kWithTcp},
    {"NoUdpOnEitherSide", Nat::TcpOnly, Nat::TcpOnly, Servers::Turn, EQvConnectionTcpRelay, kWithTcp, kAllButTheRelay},
    {"TcpThroughTwoConeNats", Nat::TcpOnly, Nat::TcpOnly, Servers::Stun, EQvConnectionP2P, kWithTcp},
    {"DirectTcpWhenUdpIsLost", Nat::Open, Nat::Open, Servers::Stun, EQvConnectionP2P, kWithTcp,
     "ip protocol udp ip saddr != 198.51.100.1"},
    {"DataDirect", Nat::Open, Nat::Open, Servers::Stun, EQvConnectionP2P, kDataMedium, "ip protocol udp"},
    {"DataThroughARelay", Nat::TcpOnly, Nat::TcpOnly, Servers::Turn, EQvConnectionTcpRelay, kDataMedium,
     kAllButTheRelay},
};

// Side by side, because detection is slow where UDP is blocked.
void Prepare(std::initializer_list<Engine*> engines, const std::string& serverList, Servers servers)
{
    // The threads are joined when this vector is destroyed, so Prepare returns only after every
    // detection has ended.
    std::vector<std::jthread> detections;
    for (Engine* engine : engines) {
        engine->UseServers(serverList, servers == Servers::Turn ? serverList : "");
        // The pointer is captured by value, because the loop variable moves on while the thread
        // runs.
        detections.emplace_back([engine] { engine->Detect(); });
    }
}

class IceCalls : public testing::TestWithParam<CallCase> {};

TEST_P(IceCalls, MediaFlowsOnTheExpectedPath)
{
    const CallCase& call = GetParam();
    Network network;
    // Declared between the network and the engines, so that the server stops after the engines and
    // before the network goes.
    std::optional<Coturn> coturn;
    if (call.servers != Servers::None)
        coturn.emplace(network);
    Engine first(network.AddHost(call.offerer));
    Engine second(network.AddHost(call.answerer));
    if (coturn)
        Prepare({&first, &second}, coturn->Udp() + coturn->Tcp(), call.servers);
    // Loss starts only after detection, which needs the server's replies: the filter "ip protocol
    // udp" would drop those as well.
    if (call.lost) {
        first.GetHost().DropIncoming(call.lost);
        second.GetHost().DropIncoming(call.lost);
    }
    Party offerer(first, {call.medium});
    Party answerer(second, {call.medium});
    ASSERT_TRUE(Establish(offerer, answerer));
    EXPECT_EQ(offerer.ConnectionType(), call.type);
    EXPECT_EQ(answerer.ConnectionType(), call.type);
    EXPECT_TRUE(MediaFlows(offerer, answerer));
}

// The prefix is empty, so a test is named like IceCalls.MediaFlowsOnTheExpectedPath/TwoConeNats.
// The names in the table must therefore be unique.
INSTANTIATE_TEST_SUITE_P(, IceCalls, testing::ValuesIn(kCalls), [](const auto& call) { return call.param.name; });

TEST(IceCall, ADirectCallCompletesAndSurvivesItsUpdatedOffer)
{
    Network network;
    Engine first(network.AddHost());
    Engine second(network.AddHost());
    const std::vector<Medium> media = {{}, {.name = "video"}};
    Party offerer(first, media);
    Party answerer(second, media);
    ASSERT_TRUE(Establish(offerer, answerer));
    // Only the offerer gets this event, as the two event lists below require.
    ASSERT_TRUE(offerer.WaitFor(EQvEventICENeedUpdatedOffer));
    EXPECT_TRUE(MediaFlows(offerer, answerer));

    // The result is kept because its message is searched for the remote-candidates line. That line
    // must name the answerer's own address, as no NAT lies between the hosts.
    const testing::AssertionResult update = Negotiate(offerer, answerer);
    ASSERT_TRUE(update);
    EXPECT_THAT(update.message(), HasSubstr("a=remote-candidates:1 " + second.GetHost().Ip()));
    EXPECT_TRUE(MediaFlows(offerer, answerer));
    // The match is exact in order and number, so a second round of checks after the updated offer
    // would fail here.
    EXPECT_THAT(first.EventsOf(offerer.session),
                ElementsAre(EQvEventICECheckStarted, EQvEventICECheckCompleted, EQvEventConnectionTypeAvailable,
                            EQvEventICENeedUpdatedOffer));
    EXPECT_THAT(second.EventsOf(answerer.session),
                ElementsAre(EQvEventICECheckStarted, EQvEventICECheckCompleted, EQvEventConnectionTypeAvailable));
}

TEST(IceCall, AnAnswerThatArrivesAfterTheAnswerersChecksTimedOutStillConnects)
{
    Network network;
    Engine first(network.AddHost());
    Engine second(network.AddHost(Nat::Cone));
    Party offerer(first, {{.withRtcp = false}});
    Party answerer(second, {{.withRtcp = false}});
    const Coturn coturn(network);
    Prepare({&second}, coturn.Udp(), Servers::Stun);
    // The answerer has the offer and can start its checks, but the answer is held back, so the
    // offerer knows neither its candidates nor its credentials until the timeout has been logged.
    const std::string answer = answerer.Answer(offerer.Offer());
    ASSERT_TRUE(second.WaitForLog("StunTransaction: Timeout for this check", 30s));

    ASSERT_TRUE(offerer.Accept(answer));
    ASSERT_TRUE(offerer.WaitFor(EQvEventICECheckCompleted));
    // The answerer has to complete as well, although a check of its own has already timed out.
    ASSERT_TRUE(answerer.WaitFor(EQvEventICECheckCompleted));
    EXPECT_TRUE(MediaFlows(offerer, answerer));
}

TEST(IceCall, DataGoesFromRelayToRelayWhenOnlyTheServersPortIsOpen)
{
    Network network;
    const Coturn coturn(network);
    Engine first(network.AddHost(Nat::TlsOnly));
    Engine second(network.AddHost(Nat::TlsOnly));
    Prepare({&first, &second}, coturn.TcpOnTlsPort(), Servers::Turn);
    Party offerer(first, {kDataMedium});
    Party answerer(second, {kDataMedium});
    // The answerer asks only once, so its Connect is held up until the offerer's relay has a permission.
    const Host& router = second.GetHost().Router();
    // The rule compares the first 16 bits of the TCP payload, where a STUN message has its type,
    // with that of Connect. It sits on the router, because there the engine's outgoing packets are
    // incoming.
    router.DropIncoming("tcp dport 443 @ih,0,16 0x000a");
    ASSERT_TRUE(Negotiate(offerer, answerer));
    ASSERT_TRUE(first.WaitForLog("Received Create Permission Response"));
    // TCP sends the dropped segment again, so the held Connect gets through without the engine
    // repeating it.
    router.StopDropping();

    for (const Party* party : {&offerer, &answerer}) {
        ASSERT_TRUE(party->WaitFor(EQvEventConnectionTypeAvailable));
        EXPECT_EQ(party->ConnectionType(), EQvConnectionTcpRelay);
        EXPECT_TRUE(party->engine.Logged("as data socket for Ice check pair"));
    }
    EXPECT_TRUE(MediaFlows(offerer, answerer));
}

void ExpectMsOcsCall(bool withUdp, Nat nat = Nat::Open)
{
    Network network;
    const Coturn coturn(network);
    Engine first(network.AddHost(nat), {.mode = EQvStoreModeMsOcs});
    Engine second(network.AddHost(nat), {.mode = EQvStoreModeMsOcs});
    // These are set on the defaults channel, before the Parties are made.
    for (Engine* engine : {&first, &second}) {
        (*engine)->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsMode, 1);
        (*engine)->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsUdpCandidates, withUdp);
    }
    Prepare({&first, &second}, coturn.Udp() + coturn.Tcp(), Servers::Stun);
    Party offerer(first, {kWithTcp});
    Party answerer(second, {kWithTcp});
    ASSERT_TRUE(Establish(offerer, answerer));
    // The address of the RTCP channel carries the transport, so this shows what the second
    // component uses: udp when UDP candidates are on, tcp when they are off.
    EXPECT_THAT(first.Take(first->GetRemoteAddress(offerer.Rtcp())), HasSubstr(withUdp ? " udp" : " tcp"));
    EXPECT_TRUE(first.Logged("IMPLEMENTATION-VERSION attribute added in Request"));
    // The versioned checks themselves succeed, not only their unversioned duplicates: the answerer checks first, so
    // the offerer knows the version before it nominates.
    EXPECT_TRUE(second.Logged("Valid FINGERPRINT value found."));
    EXPECT_TRUE(first.Logged("@ProcessResponse : valid FINGERPRINT value"));
    EXPECT_TRUE(MediaFlows(offerer, answerer));
}

TEST(IceCall, TwoEnginesConnectInMsOcsMode)
{
    ExpectMsOcsCall(true);
}

TEST(IceCall, TwoEnginesBehindConeNatsConnectInMsOcsMode)
{
    ExpectMsOcsCall(true, Nat::Cone);
}

TEST(IceCall, InMsOcsModeBothComponentsCanShareOneTcpConnection)
{
    // With UDP candidates off, the RTCP channel must report tcp even though both hosts are on open
    // networks.
    ExpectMsOcsCall(false);
}

} // namespace
} // namespace test
