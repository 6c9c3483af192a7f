// Creating sessions, asking about them, and changing their media.
#include "tests/session/SessionFixture.h"

namespace test {
namespace {

using Sessions = TwoEngines;

/// Gives the party's audio call a video medium with new channels.
[[nodiscard]] bool AddVideo(Party& party)
{
    party.channels.push_back({party.engine.Create("rtp", -1, -1, 0), party.engine.Create("rtcp", -1, -1, 0)});
    return party.engine->ModifySession(
        party.session, Text(Describe("audio", party.channels[0]) + Describe("video", party.channels[1])));
}

TEST_F(Sessions, OnlyADescriptionThatGivesEachMediumItsOwnChannelsIsAccepted)
{
    const int32_t closed = alice.Create("rtp");
    alice->Close(closed);
    const std::map<std::string, int32_t> channels = {
        {"RTP1", alice.Create("rtp")},
        {"RTP2", alice.Create("rtp")},
        {"RTCP1", alice.Create("rtcp")},
        {"RTCP2", alice.Create("rtcp")},
        {"UDP", alice.Create("udp")},
        {"DATA", alice.Create("data")},
        {"TCP", alice.Create("tcp")},
        {"CLOSED", closed},
        {"TAKEN", Party(alice).Main()},
        {"FOREIGN", alice->Create(alice->CreateServerStore(1, true), Text("rtp"), -1, -1, 0)},
    };
    const std::pair<std::string, bool> kCases[] = {
        {"audio RTP1 RTCP1;video RTP2 RTCP2", true},
        {"audio RTCP1 RTP1", true},
        {";; audio\t\r\nRTP1 ;;", true},
        {"a UDP;b DATA RTCP1", true},
        {"", false},
        {"audio", false},
        {"audio RTP1; ", false},
        {"audio RTP1 RTP1", false},
        {"audio RTP1;video RTP1", false},
        {"audio RTCP1", false},
        {"audio RTCP1 RTCP2", false},
        {"audio RTP1 RTP2", false},
        {"audio RTP1 RTCP1 RTCP2", false},
        {"audio +RTP1", false},
        {"audio 4294967298", false},
        {"audio RTP1;chat TCP", false},
        {"audio CLOSED", false},
        {"audio RTP1;video TAKEN", false},
        {"audio FOREIGN", false},
    };
    for (auto [text, accepted] : kCases) {
        SCOPED_TRACE(text);
        for (const auto& [word, number] : channels)
            text = Replace(text, "\\b" + word + "\\b", std::to_string(number));
        const int32_t session = alice->CreateSession(alice.Store(), Text(text), 0);
        ASSERT_EQ(session > 0, accepted);
        EXPECT_EQ(alice->IsSession(session), accepted);
        EXPECT_EQ(alice.Take(alice->GetSessionDescription(session)), accepted ? text : "");
        EXPECT_EQ(alice->CloseSession(session), accepted);
    }
    EXPECT_THAT(RemovedChannels(alice), IsEmpty());
}

TEST_F(Sessions, WhatIsNoSessionIsRefusedAndLeftAlone)
{
    const Party closed(alice);
    EXPECT_FALSE(alice->Close(closed.session));
    ASSERT_TRUE(alice->CloseSession(closed.session));

    for (const int32_t number : {closed.session, closed.Main(), 0, -1, 6000}) {
        SCOPED_TRACE(number);
        EXPECT_FALSE(alice->IsSession(number));
        EXPECT_FALSE(alice->CloseSession(number));
        EXPECT_FALSE(alice->ModifySession(number, Text(Describe("audio", closed.channels[0]))));
        EXPECT_EQ(alice->MakeOffer(number), nullptr);
        EXPECT_EQ(alice->MakeAnswer(number, Text(PlainSdp({kSilentIp, 9})), Text("")), nullptr);
        EXPECT_FALSE(alice->ProcessAnswer(number, Text(PlainSdp({kSilentIp, 9})), true, Text("")));
        EXPECT_EQ(alice->GetSessionSDP(number), nullptr);
        EXPECT_FALSE(alice->SetLocationProfile(number, 1, 1, 1));
        EXPECT_FALSE(alice->SetSipIdentifier(number, Text("call"), Text("dialog")));
        EXPECT_EQ(alice->GetSessionProperty(number, EQvSessionPropertyIceInUse), 0xFFFFFFFF);
        alice->MarkSuccessAnswerSent(number);
    }
    EXPECT_EQ(alice->GetLastError(closed.Main()), EQvErrorNoSession);
    EXPECT_FALSE(alice->IsChannelClosed(closed.Main()));
    EXPECT_EQ(alice->GetSessionProperty(closed.Main(), EQvSessionPropertyConnectionType), EQvConnectionUnknown);
}

TEST_F(Sessions, ARefusedOrEmptyChangeDoesNotDisturbRunningChecks)
{
    Party caller(alice);
    Party callee(bob);
    const Party other(alice);
    HoldChecks();
    ASSERT_TRUE(Negotiate(caller, callee));

    const std::string same = Describe("audio", caller.channels[0]);
    for (const std::string& refused :
         {Describe("audio", {caller.Main(), alice.Create("rtcp")}), Describe("audio", {caller.Rtcp(), caller.Main()}),
          Describe("Audio", caller.channels[0]), same + Describe("video", other.channels[0]), std::string("audio")})
        EXPECT_FALSE(alice->ModifySession(caller.session, Text(refused))) << refused;
    EXPECT_TRUE(alice->ModifySession(caller.session, Text(same)));
    ReleaseChecks();

    ASSERT_TRUE(caller.WaitFor(EQvEventICECheckCompleted));
    EXPECT_TRUE(alice->ModifySession(caller.session, Text(same)));
    ASSERT_TRUE(caller.WaitFor(EQvEventICENeedUpdatedOffer));
    EXPECT_THAT(TakeCodes(caller), ElementsAre(100, 200, 171, 151));
    EXPECT_TRUE(MediaFlows(caller, callee));
}

TEST_F(Sessions, DroppingOneOfTwoVideosDuringTheChecksLeavesTheOther)
{
    const std::vector<Medium> twoVideos = {{"video"}, {"video"}};
    Party caller(alice, twoVideos);
    Party callee(bob, twoVideos);
    HoldChecks();
    ASSERT_TRUE(Negotiate(caller, callee));
    for (const Party* party : {&caller, &callee})
        ASSERT_TRUE(party->engine->ModifySession(party->session, Text(Describe("video", party->channels[1]))));
    ReleaseChecks();

    EXPECT_THAT(RemovedChannels(alice), ElementsAre(caller.Rtcp(0), caller.Main(0)));
    EXPECT_FALSE(alice->IsChannelClosed(caller.Main(0)));
    ASSERT_TRUE(IceThreadEnds(caller) && IceThreadEnds(callee));
    EXPECT_THAT(TakeCodes(caller), ElementsAre(100, 200, 171, 151));
    EXPECT_TRUE(MediumFlows(caller, callee, 1));
    EXPECT_THAT(SdpValues(caller.Offer(), "m=video"), SizeIs(1));
}

TEST_F(Sessions, AMediumAddedDuringTheChecksHoldsCompletionBackUntilItIsNegotiated)
{
    Party caller(alice);
    Party callee(bob);
    HoldChecks();
    ASSERT_TRUE(Negotiate(caller, callee));
    for (Party* party : {&caller, &callee})
        ASSERT_TRUE(AddVideo(*party));
    ReleaseChecks();

    // Both audio components complete, but the call does not while video waits for its offer and answer.
    for (const Party* party : {&caller, &callee})
        ASSERT_TRUE(party->engine.WaitForLog("ICE check list moved to Completed State", kPatience, 2));
    EXPECT_FALSE(caller.WaitFor(EQvEventICECheckCompleted, 1s));
    for (const Party* party : {&caller, &callee})
        EXPECT_THAT(TakeCodes(*party), ElementsAre(EQvEventICECheckStarted));
    ASSERT_TRUE(Negotiate(caller, callee));
    ASSERT_TRUE(IceThreadEnds(caller) && IceThreadEnds(callee));
    EXPECT_THAT(TakeCodes(caller),
                ElementsAre(EQvEventICECheckCompleted, EQvEventConnectionTypeAvailable, EQvEventICENeedUpdatedOffer));
    EXPECT_THAT(TakeCodes(callee), ElementsAre(EQvEventICECheckCompleted, EQvEventConnectionTypeAvailable));
    EXPECT_TRUE(MediaFlows(caller, callee));
}

TEST_F(Sessions, AMediumAddedAndTakenOutAgainBeforeItsOfferHoldsNothingBack)
{
    Party caller(alice);
    Party callee(bob);
    HoldChecks();
    ASSERT_TRUE(Negotiate(caller, callee));
    for (Party* party : {&caller, &callee}) {
        ASSERT_TRUE(AddVideo(*party));
        ASSERT_TRUE(party->engine->ModifySession(party->session, Text(Describe("audio", party->channels[0]))));
    }
    ReleaseChecks();

    ASSERT_TRUE(IceThreadEnds(caller) && IceThreadEnds(callee));
    EXPECT_THAT(TakeCodes(caller), ElementsAre(EQvEventICECheckStarted, EQvEventICECheckCompleted,
                                               EQvEventConnectionTypeAvailable, EQvEventICENeedUpdatedOffer));
    EXPECT_THAT(TakeCodes(callee),
                ElementsAre(EQvEventICECheckStarted, EQvEventICECheckCompleted, EQvEventConnectionTypeAvailable));
    EXPECT_TRUE(MediumFlows(caller, callee, 0));
}

class AddedMedium : public TwoEngines, public testing::WithParamInterface<bool> {};

TEST_P(AddedMedium, GetsChecksOfItsOwnWhileTheCallGoesOn)
{
    const bool afterHandBack = GetParam();
    Party caller(alice);
    Party callee(bob);
    ASSERT_TRUE(Negotiate(caller, callee));
    const std::string password = SdpValues(alice->GetSessionSDP(caller.session)->sdp, "a=ice-pwd:").at(0);
    for (Party* party : {&caller, &callee})
        ASSERT_TRUE(afterHandBack ? IceThreadEnds(*party) : party->WaitFor(EQvEventICECheckCompleted));

    for (Party* party : {&caller, &callee}) {
        ASSERT_TRUE(AddVideo(*party));
        EXPECT_EQ(party->engine.CountEvents(EQvEventICECheckCompleted), 1U);
    }
    ASSERT_TRUE(Negotiate(caller, callee));
    EXPECT_THAT(SdpValues(alice->GetSessionSDP(caller.session)->sdp, "a=ice-pwd:"),
                ElementsAre(password, Not(password)));
    for (const Party* party : {&caller, &callee})
        ASSERT_TRUE(party->WaitFor(EQvEventICECheckCompleted, kPatience, 2));
    EXPECT_TRUE(MediaFlows(caller, callee));
}

INSTANTIATE_TEST_SUITE_P(Sessions, AddedMedium, testing::Bool(),
                         [](const auto& row) { return row.param ? "AfterTheIceThreadEnded" : "WhileItStillRuns"; });

} // namespace
} // namespace test
