// Closing channels, sessions, stores and the engine at awkward moments.
#include "tests/session/SessionFixture.h"

#include <future>

namespace test {
namespace {

using Teardown = TwoEngines;

struct Ending {
    const char* name;
    void (*run)(const Party&);
};

void CloseChannels(const Party& party)
{
    for (const auto& medium : party.channels)
        for (const int32_t channel : medium)
            EXPECT_TRUE(party.engine->Close(channel));
}

void CloseSession(const Party& party)
{
    EXPECT_TRUE(party.engine->CloseSession(party.session));
}

const Ending kEndings[] = {
    {"SessionFirst", [](const Party& party) { CloseSession(party), CloseChannels(party); }},
    {"ChannelsFirst", [](const Party& party) { CloseChannels(party), CloseSession(party); }},
    {"Store", [](const Party& party) { EXPECT_TRUE(party.engine->CloseServerStore(party.engine.Store())); }},
    {"Release", [](const Party& party) { party.engine->Release(); }},
};

const auto kAnyPacket = [](const Datagram&) { return true; };

std::string Ignore(const Datagram&)
{
    return "";
}

class Ends : public TwoEngines, public testing::WithParamInterface<Ending> {};

TEST_P(Ends, FromTheHandlerOfAnyEvent)
{
    for (const int32_t event : {EQvEventICECheckStarted, EQvEventICECheckCompleted, EQvEventICENeedUpdatedOffer}) {
        SCOPED_TRACE(event);
        std::atomic<bool> ended = false;
        Engine engine(aliceHost);
        Party caller(engine, kAudioAndVideo);
        Party callee(bob, kAudioAndVideo);
        engine.OnEvent([&](const QvEventRecord& record) {
            if (record.event != event)
                return;
            GetParam().run(caller);
            ended = true;
        });
        ASSERT_TRUE(Negotiate(caller, callee));
        ASSERT_TRUE(WaitUntil([&] { return ended.load(); }));
        EXPECT_FALSE(engine->CloseSession(caller.session));
    }
}

TEST_P(Ends, WhileGatheringWaitsForASilentServer)
{
    const UdpServer silent(network.Servers(), 0, kSpareIp, Ignore);
    const std::string server = ServerEntry(kSpareIp, silent.Local().port, "udp");
    alice.UseServers(server, server);
    const Party bystander(alice);
    Party caller(alice);
    auto offer = std::async(std::launch::async, [&] { return alice->MakeOffer(caller.session); });
    ASSERT_TRUE(silent.received.WaitFor(kAnyPacket));

    const auto start = Clock::now();
    CloseSession(bystander);
    GetParam().run(caller);
    offer.wait();
    EXPECT_LT(Since(start), 5s);
}

TEST_P(Ends, WhileAnAsynchronousOfferIsQueued)
{
    Engine engine(aliceHost, {.blocking = false});
    engine.UseServers(ServerEntry(kSilentIp, 3478, "udp"), ServerEntry(kSilentIp, 3478, "udp"));
    const Party caller(engine);
    const auto start = Clock::now();
    for (int request = 0; request < 3; ++request)
        engine->MakeOffer(caller.session);
    GetParam().run(caller);
    EXPECT_LT(Since(start), 5s);
}

INSTANTIATE_TEST_SUITE_P(Teardown, Ends, testing::ValuesIn(kEndings), [](const auto& row) { return row.param.name; });

TEST_F(Teardown, ClosingTheSessionEndsANameLookup)
{
    const UdpServer silentDns(network.Servers(), 53, kDnsIp, Ignore);
    Party caller(alice);
    caller.Offer();
    auto accepted = std::async(std::launch::async, [&] {
        return caller.Accept(IceSdp({kSilentIp, 9}, "peer.example.test"));
    });
    ASSERT_TRUE(silentDns.received.WaitFor(kAnyPacket));

    const auto start = Clock::now();
    CloseSession(caller);
    EXPECT_FALSE(accepted.get());
    EXPECT_LT(Since(start), 2s);
}

TEST_F(Teardown, AnAnswerWhoseHandlerClosedTheSessionIsNotHandedOut)
{
    Party callee(alice);
    alice.OnEvent([&](const QvEventRecord& record) {
        if (record.event == EQvEventICECheckStarted)
            CloseSession(callee);
    });
    EXPECT_EQ(callee.Answer(Party(bob).Offer()), "");
}

TEST_F(Teardown, ClosingOneMediumDuringTheChecksLetsTheOtherComplete)
{
    Party caller(alice, kAudioAndVideo);
    Party callee(bob, kAudioAndVideo);
    HoldChecks();
    ASSERT_TRUE(Negotiate(caller, callee));
    ASSERT_TRUE(alice->Close(caller.Rtcp(1)) && alice->Close(caller.Main(1)) && bob->Close(callee.Main(1)));
    ReleaseChecks();

    ASSERT_TRUE(IceThreadEnds(caller) && IceThreadEnds(callee));
    EXPECT_THAT(TakeCodes(caller), ElementsAre(100, 200, 171, 151));
    EXPECT_TRUE(MediumFlows(caller, callee, 0));
    const std::string update = caller.Offer();
    EXPECT_EQ(PortOf(update, "m=video "), 0);
    EXPECT_THAT(callee.Answer(update), HasSubstr("a=remote-candidates:"));
}

TEST_F(Teardown, ChannelsOutliveTheirSessionAndServeAnother)
{
    Party caller(alice);
    Party abandoned(bob);
    HoldChecks();
    ASSERT_TRUE(Negotiate(caller, abandoned));
    CloseSession(caller);
    CloseSession(abandoned);
    ReleaseChecks();

    caller.session = alice->CreateSession(alice.Store(), Text(Describe("audio", caller.channels[0])), 0);
    Party callee(bob);
    ASSERT_TRUE(Establish(caller, callee));
    ASSERT_TRUE(IceThreadEnds(caller));
    EXPECT_TRUE(MediaFlows(caller, callee));
}

TEST_F(Teardown, OtherCallsComingAndGoingCostACallNoPacket)
{
    Party caller(alice);
    Party callee(bob);
    ASSERT_TRUE(Establish(caller, callee));

    std::atomic<uint16_t> sent = 0;
    const Loop stream([&] {
        const std::string packet = RtpPacket(++sent);
        bob.Send(callee.Main(), packet);
        const auto received = alice.Receive(caller.Main());
        EXPECT_TRUE(received && received->data == packet) << "packet " << sent;
        std::this_thread::sleep_for(1ms);
        return received.has_value();
    });
    for (int round = 0; round < 12; ++round) {
        Party otherCaller(alice, kAudioAndVideo);
        Party otherCallee(bob, kAudioAndVideo);
        ASSERT_TRUE(Negotiate(otherCaller, otherCallee));
        if (round % 3 == 0) {
            ASSERT_TRUE(otherCaller.WaitFor(EQvEventICECheckCompleted));
        }
        // A channel may close while its session does.
        auto closing = std::async(std::launch::async, CloseChannels, std::cref(otherCaller));
        CloseSession(otherCaller);
        kEndings[round % 2].run(otherCallee);
    }
    EXPECT_GT(sent, 12);
}

} // namespace
} // namespace test
