// Whole offer/answer exchanges, and the events that they bring.
#include "tests/session/SessionFixture.h"
#include "tests/support/StunPacket.h"

namespace test {
namespace {

using OfferAnswer = TwoEngines;

const std::vector<Medium> kRtpAlone = {{.withRtcp = false}};

// A response without a mapped address fails the pair at once, whereas an error leaves it to time out.
std::string RefuseCheck(const Datagram& datagram)
{
    const auto check = StunPacket::Parse(datagram.data);
    if (!check || check->type != stun::kBinding)
        return "";
    const std::string username = check->Get(stun::kUsername).value();
    return check->Success().Sign(PasswordOf(username.substr(0, username.find(':')))).AddFingerprint().Bytes();
}

TEST_F(OfferAnswer, ACallReportsItsProgressAndCarriesMediaOnEitherThread)
{
    Party caller(alice);
    Party callee(bob);
    ASSERT_TRUE(Negotiate(caller, callee));
    ASSERT_TRUE(caller.WaitFor(EQvEventICECheckCompleted) && callee.WaitFor(EQvEventICECheckCompleted));
    EXPECT_TRUE(MediaFlows(caller, callee));

    ASSERT_TRUE(IceThreadEnds(caller) && IceThreadEnds(callee));
    EXPECT_TRUE(MediaFlows(caller, callee));
    EXPECT_THAT(alice.EventsOf(caller.session), ElementsAre(100, 200, 171, 151));
    EXPECT_THAT(TakeCodes(caller), ElementsAre(100, 200, 171, 151));
    EXPECT_THAT(TakeCodes(callee), ElementsAre(100, 200, 171));
    for (const Party* party : {&caller, &callee}) {
        EXPECT_EQ(party->engine->GetSessionProperty(party->session, EQvSessionPropertyIceInUse), 1U);
        EXPECT_EQ(party->ConnectionType(), EQvConnectionP2P);
        EXPECT_EQ(party->engine->GetSessionProperty(party->session, 7), 0xFFFFFFFF);
    }
}

TEST_F(OfferAnswer, ThePolicySparesAnUpdatedOfferThatWouldChangeNothing)
{
    alice->SetDefaultCandidatePreferenceOrder(nullptr, -1, true);
    Party caller(alice);
    alice->ClearDefaultCandidatePreferenceOrder();
    Party callee(bob);
    ASSERT_TRUE(Establish(caller, callee));
    ASSERT_TRUE(IceThreadEnds(caller));
    EXPECT_THAT(TakeCodes(caller), ElementsAre(100, 200, 171));
}

TEST(UpdatedOffer, MadeInTheHandlerNamesOnlyTheSelectedRelayPairs)
{
    Network network;
    const Coturn coturn(network);
    Recorder<std::string> updates;
    Engine alice(network.AddHost(Nat::Symmetric));
    Engine bob(network.AddHost(Nat::Symmetric));
    for (Engine* engine : {&alice, &bob}) {
        engine->UseServers(coturn.Udp(), coturn.Udp());
        engine->Detect();
    }
    Party caller(alice);
    Party callee(bob);
    alice.OnEvent([&](const QvEventRecord& record) {
        if (record.event == EQvEventICENeedUpdatedOffer)
            updates.Add(caller.Offer());
    });
    const std::string offer = caller.Offer();
    EXPECT_THAT(offer, HasSubstr("typ relay"));
    ASSERT_TRUE(caller.Accept(callee.Answer(offer)));
    ASSERT_TRUE(caller.WaitFor(EQvEventICENeedUpdatedOffer, 30s) && callee.WaitFor(EQvEventConnectionTypeAvailable));
    EXPECT_EQ(std::max(caller.ConnectionType(), callee.ConnectionType()), EQvConnectionUdpRelay);

    const std::string update = updates.All().at(0);
    const std::string answer = callee.Answer(update);
    ASSERT_TRUE(caller.Accept(answer));
    EXPECT_EQ(SdpValues(update, "a=ice-"), SdpValues(offer, "a=ice-"));
    for (const auto& [sdp, peerSdp] : {std::pair{update, answer}, {answer, update}}) {
        const std::string rtp = SdpValues(sdp, "c=IN IP4 ").at(0) + " " + std::to_string(PortOf(sdp, "m=audio "));
        const std::string rtcpPort = " " + std::to_string(PortOf(sdp, "a=rtcp:"));
        EXPECT_THAT(SdpValues(sdp, "a=candidate:"), ElementsAre(HasSubstr(rtp + " typ"), HasSubstr(rtcpPort + " typ")));
        EXPECT_THAT(SdpValues(peerSdp, "a=remote-candidates:"),
                    ElementsAre(MatchesRegex("1 " + rtp + " 2 .*" + rtcpPort)));
    }
    ASSERT_TRUE(IceThreadEnds(caller) && IceThreadEnds(callee));
    EXPECT_TRUE(MediaFlows(caller, callee));
    EXPECT_THAT(TakeCodes(caller), ElementsAre(100, 200, 171, 151));
}

TEST_F(OfferAnswer, ANonBlockingStoreReportsEachResultInOrderOnTheSessionChannel)
{
    constexpr uintptr_t kContext = 0x1234567890AB;
    struct Result {
        int32_t code;
        uintptr_t context;
        std::string sdp;
    };
    Recorder<Result> results;
    Engine engine(aliceHost, {.blocking = false});
    const int32_t session =
        engine->CreateSession(engine.Store(), Text(Describe("audio", {engine.Create("rtp")})), kContext);
    engine.OnReceive(session, [&](int32_t, const Datagram& packet, uintptr_t context) {
        int32_t code = 0;
        packet.data.copy(reinterpret_cast<char*>(&code), sizeof code);
        if (code != EQvEventOfferSDPAvailable && code != EQvEventAnswerSDPAvailable)
            return;
        const SdpSessionInfo* record = engine.Interface().GetSessionSDP(session);
        results.Add({code, context, record ? record->sdp : ""});
    });

    EXPECT_EQ(engine->MakeOffer(session), nullptr);
    EXPECT_EQ(engine->MakeOffer(session), nullptr);
    EXPECT_EQ(engine->MakeAnswer(session, Text("this is no SDP"), Text("peer")), nullptr);
    EXPECT_EQ(engine->MakeAnswer(session, Text(Party(bob, kRtpAlone).Offer()), Text("peer")), nullptr);
    ASSERT_TRUE(results.WaitFor([](const Result&) { return true; }, kPatience, 4));

    const auto hasCandidates = HasSubstr("a=candidate:");
    EXPECT_THAT(results.All(),
                ElementsAre(testing::FieldsAre(201, kContext, hasCandidates),
                            testing::FieldsAre(201, kContext, hasCandidates), testing::FieldsAre(202, kContext, ""),
                            testing::FieldsAre(202, kContext, hasCandidates)));
    EXPECT_EQ(engine.CountEvents(201) + engine.CountEvents(202), 0U);
}

TEST(FailedOffer, GivesNothingWhenTheHostHasNoAddressToOffer)
{
    for (const bool blocking : {true, false}) {
        Engine engine(Host::Loopback(), {.blocking = blocking});
        Party party(engine, {{"file", "data", false, 0, 0}});
        EXPECT_EQ(party.Offer(), "");
        EXPECT_EQ(engine->GetSessionSDP(party.session), nullptr);
    }
}

TEST_F(OfferAnswer, AnOfferWithoutIceGetsAPlainAnswerAndPlainRtp)
{
    const UdpSocket peer(bobHost);
    Party callee(alice, kAudioAndVideo);
    const std::string answer = callee.Answer(PlainSdp(peer.Local()));
    EXPECT_THAT(answer, MatchesRegex("v=0\r\no=[^\r]*\r\ns=[^\r]*\r\nc=IN IP4 " + aliceHost.Ip() +
                                     "\r\nt=0 0\r\nm=audio [0-9]+ RTP/AVP 0\r\na=rtcp:[1-9][0-9]*\r\n"));
    EXPECT_EQ(alice->GetSessionSDP(callee.session)->sessionIPv4, 0U);
    EXPECT_EQ(alice->GetSessionProperty(callee.session, EQvSessionPropertyIceInUse), 0U);
    EXPECT_THAT(TakeCodes(callee), ElementsAre(122, 122));

    const Address advertised{aliceHost.Ip(), PortOf(answer, "m=audio ")};
    peer.SendTo(RtpPacket(1), advertised);
    EXPECT_EQ(alice.Receive(callee.Main()).value().data, RtpPacket(1));
    ASSERT_GT(alice.Send(callee.Main(), RtpPacket(2)), 0);
    Datagram received;
    while (received.data != RtpPacket(2))
        received = peer.Receive().value();
    EXPECT_EQ(received.from, advertised);
}

TEST_F(OfferAnswer, AnIbmPeerWithoutIceIsOfferedTheRelayAlone)
{
    const Coturn coturn(network);
    Engine engine(network.AddHost(Nat::Cone), {.mode = EQvStoreModeIbm});
    engine.UseServers(coturn.Udp(), coturn.Udp());
    engine.Detect();
    Party caller(engine);
    const std::string offer = caller.Offer();
    const UdpSocket peer(bobHost);
    ASSERT_TRUE(caller.Accept(PlainSdp(peer.Local())));
    ASSERT_TRUE(caller.WaitFor(EQvEventICENeedUpdatedOffer));

    const std::string update = caller.Offer();
    EXPECT_THAT(SdpValues(update, "c=IN IP4 "), ElementsAre(kTurnIp));
    EXPECT_EQ(Replace(update, "o=.*", ""), Replace(Replace(offer, "a=(ice|cand).*\r\n", ""), "o=.*", ""));
}

TEST_F(OfferAnswer, TheFinalAnswerOfAForkedCallDecidesPeerAndMedia)
{
    Engine carol(network.AddHost());
    Party caller(alice, kAudioAndVideo);
    Party ringing(bob, kAudioAndVideo);
    Party answering(carol, {{"audio"}});
    const std::string offer = caller.Offer();
    ASSERT_TRUE(caller.Accept(ringing.Answer(offer), false, "bob"));
    ASSERT_TRUE(caller.WaitFor(EQvEventICECheckStarted));

    EXPECT_FALSE(caller.Accept("v=0\r\n", true, "nobody"));
    EXPECT_THAT(RemovedChannels(alice), IsEmpty());

    ASSERT_TRUE(caller.Accept(answering.Answer(offer) + "m=video 0 RTP/AVP 0\r\n", true, "carol"));
    EXPECT_THAT(RemovedChannels(alice), ElementsAre(caller.Main(1), caller.Rtcp(1)));
    EXPECT_FALSE(alice->IsChannelClosed(caller.Main(1)));
    ASSERT_TRUE(IceThreadEnds(caller));
    EXPECT_EQ(alice.CountEvents(EQvEventICECheckCompleted), 1U);
    EXPECT_TRUE(MediaFlows(answering, caller));
    EXPECT_EQ(bob.Select(ringing.Main(), EQvSelectReadable, 0ms), 0U);
}

TEST_F(OfferAnswer, AnOfferFromOneOfSeveralForksReusesThatPeer)
{
    Party party(alice, kAudioAndVideo);
    const std::string offer = party.Offer();
    for (const char* peer : {"first", "second"})
        ASSERT_TRUE(party.Accept(Party(bob, kAudioAndVideo).Answer(offer), false, peer));

    EXPECT_THAT(party.Answer(PlainSdp({bobHost.Ip(), 5000}), "second"), Not(HasSubstr("a=candidate")));
    EXPECT_EQ(alice->GetSessionProperty(party.session, EQvSessionPropertyIceInUse), 0U);
    EXPECT_THAT(RemovedChannels(alice), ElementsAre(party.Main(1), party.Rtcp(1)));
    EXPECT_TRUE(IceThreadEnds(party));
}

TEST_F(OfferAnswer, EveryFailedAttemptIsReported)
{
    const UdpServer refusing(bobHost, 0, "", RefuseCheck);
    Party caller(alice, kRtpAlone);
    for (size_t attempt = 1; attempt <= 2; ++attempt) {
        caller.Offer();
        ASSERT_TRUE(caller.Accept(IceSdp(refusing.Local(), bobHost.Ip(), "try" + std::to_string(attempt))));
        ASSERT_TRUE(IceThreadEnds(caller, attempt));
        EXPECT_EQ(caller.ConnectionType(), EQvConnectionFailed);
    }
    EXPECT_THAT(TakeCodes(caller), ElementsAre(100, 404, 171, 404, 171));
}

TEST_F(OfferAnswer, AnUnreachablePeerIsReportedToAHandlerThatMayCloseTheSession)
{
    std::atomic<uint32_t> connectionType = EQvConnectionUnknown;
    Engine engine(aliceHost);
    Party caller(engine, kRtpAlone);
    engine.OnEvent([&](const QvEventRecord& record) {
        if (record.event != EQvEventICECheckFailed)
            return;
        connectionType = caller.ConnectionType();
        EXPECT_TRUE(engine->CloseSession(caller.session));
    });
    caller.Offer();
    ASSERT_TRUE(caller.Accept(IceSdp({kSilentIp, 5000}, kSilentIp)));
    ASSERT_TRUE(caller.WaitFor(EQvEventICECheckFailed, 45s));
    EXPECT_EQ(connectionType, EQvConnectionFailed);
    EXPECT_TRUE(IceThreadEnds(caller));
}

TEST_F(OfferAnswer, OneFailedForkDoesNotStopTheChecksOfAnother)
{
    const UdpServer refusing(bobHost, 0, "", RefuseCheck);
    const UdpServer silent(bobHost, 0, "", [](const Datagram&) { return ""; });
    Party caller(alice, kRtpAlone);
    caller.Offer();
    ASSERT_TRUE(caller.Accept(IceSdp(silent.Local(), bobHost.Ip(), "slow"), false, "slow"));
    ASSERT_TRUE(caller.Accept(IceSdp(refusing.Local(), bobHost.Ip(), "busy"), false, "busy"));
    ASSERT_TRUE(caller.WaitFor(EQvEventICECheckFailed));

    const auto any = [](const Datagram&) { return true; };
    EXPECT_TRUE(silent.received.WaitFor(any, kPatience, silent.received.Count(any) + 2));
    EXPECT_FALSE(alice.Logged("Stopping ICE processing thread"));
}

} // namespace
} // namespace test
