// Sessions against a Microsoft edge server: their default candidates, and its verdict on their bandwidth.
#include "Sources/pal/ByteOrder.h"
#include "Sources/text/Base64.h"
#include "tests/session/SessionFixture.h"
#include "tests/support/EdgeServer.h"

namespace test {
namespace {

constexpr uint16_t kSipCallIdentifier = 0x8062;
constexpr uint16_t kLocationProfile = 0x8068;
const EdgeSettings kNoBandwidth{.localSite = SiteVerdict::Refused, .localRelaySite = SiteVerdict::Refused};

class EdgeSession : public testing::Test {
protected:
    void UseEdge(const EdgeSettings& settings = {})
    {
        edge.emplace(network.Servers(), settings);
        engine.UseServers(edge->Udp(), edge->Udp() + edge->Tcp());
        engine->SetTURNUsernamePassword(engine.Store(), Text(Base64Encode(PAL::AsBytes(kTurnUser))),
                                        Text(Base64Encode(PAL::AsBytes(kTurnPassword))));
        engine.Detect();
        engine->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsMode, 1);
        engine->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsUdpCandidates, 1);
    }

    void ManageBandwidth(const std::vector<int32_t>& channels)
    {
        engine->SetBandwidthManagement(engine.Store(), 1);
        for (const int32_t channel : channels)
            ASSERT_TRUE(engine->SetChannelOption(channel, EQvOptionBandwidthManagement, 64));
    }

    std::string PeerOffer()
    {
        for (const int32_t option : {EQvOptionMsOcsMode, EQvOptionMsOcsUdpCandidates})
            peer->SetChannelOption(kQvDefaultsChannel, option, 1);
        return Party(peer, kAudioAndVideo).Offer();
    }

    Network network;
    std::optional<EdgeServer> edge;
    Engine engine{network.AddHost(Nat::Cone), {.mode = EQvStoreModeMsOcs}};
    Engine peer{network.AddHost(), {.mode = EQvStoreModeMsOcs}};
};

TEST_F(EdgeSession, OffersTcpPairsEvenWhenRtcpIsNamedFirst)
{
    UseEdge();
    engine->SetChannelOption(kQvDefaultsChannel, EQvOptionMsOcsUdpCandidates, 0);
    const int32_t rtp = engine.Create("rtp");
    const int32_t session =
        engine->CreateSession(engine.Store(), Text(Describe("audio", {engine.Create("rtcp"), rtp})), 0);
    const SdpSessionInfo* record = engine->MakeOffer(session);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->media[0]->protocol, "TCP/RTP/AVP");
    EXPECT_THAT(record->sdp, testing::ContainsRegex("a=candidate:1 1 TCP-PASS [^\r]*\r\na=candidate:1 2 TCP-PASS "));
    EXPECT_THAT(SdpValues(record->sdp, "c=IN IP4 "), ElementsAre(engine.GetHost().Ip()));
}

TEST_F(EdgeSession, ThePreferenceOrderHoldsUntilItIsCleared)
{
    UseEdge();
    Party party(engine);
    const auto defaultAddress = [&] { return SdpValues(party.Offer(), "c=IN IP4 ").at(0); };

    const uint32_t codes[] = {9, 9, 9, 9, 9, 9, 9, EQvPreferUdpRelay};
    engine->SetDefaultCandidatePreferenceOrder(codes, 8, false);
    EXPECT_EQ(defaultAddress(), engine.GetHost().Ip()) << "only seven codes count";
    engine->SetDefaultCandidatePreferenceOrder(codes + 1, 7, false);
    EXPECT_EQ(defaultAddress(), kSpareIp);
    engine->ClearDefaultCandidatePreferenceOrder();
    EXPECT_EQ(defaultAddress(), engine.GetHost().Ip());
}

TEST_F(EdgeSession, TheBandwidthCheckCarriesWhatTheApplicationSaidOfTheCall)
{
    UseEdge();
    Party callee(engine);
    ManageBandwidth(callee.channels[0]);
    const std::string longest(256, 'c');
    const std::string tooLong(257, 'x');
    EXPECT_TRUE(engine->SetSipIdentifier(callee.session, Text(longest), Text(tooLong)));
    EXPECT_TRUE(engine->SetSipIdentifier(callee.session, Text(tooLong), Text("dialog")));
    EXPECT_FALSE(engine->SetSipIdentifier(callee.session, Text(tooLong), Text(tooLong)));
    EXPECT_TRUE(engine->SetLocationProfile(callee.session, 1, 0, 2));

    ASSERT_THAT(callee.Answer(PeerOffer()), HasSubstr("typ relay"));
    EXPECT_GT(edge->requests.Count([&](const StunPacket& request) {
        return request.Get(kSipCallIdentifier) == longest && request.Get(kLocationProfile) == FromHex("01 00 02 00");
    }),
              0U);
}

TEST_F(EdgeSession, AMediumWithoutBandwidthIsRefusedAndRemoved)
{
    UseEdge(kNoBandwidth);
    Party callee(engine, kAudioAndVideo);
    ManageBandwidth(callee.channels[1]);

    const std::string answer = callee.Answer(PeerOffer());
    ASSERT_THAT(answer, Not(IsEmpty()));
    EXPECT_NE(PortOf(answer, "m=audio "), 0);
    EXPECT_EQ(PortOf(answer, "m=video "), 0);
    const SdpSessionInfo& record = *engine->GetSessionSDP(callee.session);
    EXPECT_TRUE(record.bandwidthAvailable && record.media[0]->bandwidthAvailable);
    EXPECT_FALSE(record.media[1]->bandwidthAvailable);
    EXPECT_THAT(RemovedChannels(engine), ElementsAre(callee.Main(1), callee.Rtcp(1)));
}

TEST_F(EdgeSession, AMediumWithoutBandwidthIsRemovedAlsoWhenIceIsNotUsed)
{
    UseEdge(kNoBandwidth);
    Party callee(engine, kAudioAndVideo);
    ManageBandwidth(callee.channels[1]);

    // Candidates that do not hold the default address: the offer speaks ICE, and yet the peer does not use it.
    const std::string offer = Replace(PeerOffer(), "c=IN IP4 [^\r]*", std::string("c=IN IP4 ") + kSilentIp);
    const std::string answer = callee.Answer(offer);
    ASSERT_THAT(answer, Not(IsEmpty()));
    EXPECT_THAT(SdpValues(answer, "a=candidate:"), IsEmpty());
    EXPECT_EQ(engine->GetSessionProperty(callee.session, EQvSessionPropertyIceInUse), 0U);
    EXPECT_THAT(RemovedChannels(engine), ElementsAre(callee.Main(1), callee.Rtcp(1)));
}

TEST_F(EdgeSession, ACallWithoutAnyBandwidthIsAnsweredWithTheDiagnostic)
{
    UseEdge(kNoBandwidth);
    Party callee(engine, kAudioAndVideo);
    ManageBandwidth(callee.channels[0]);
    ManageBandwidth(callee.channels[1]);

    const std::string diagnostic =
        " 0 RTP/AVP 0\r\na=x-ms-SDP-diagnostics:53000;reason=Sufficient bandwidth is not available\r\n";
    ASSERT_THAT(callee.Answer(PeerOffer()),
                testing::EndsWith("t=0 0\r\nm=audio" + diagnostic + "m=video" + diagnostic));
    EXPECT_FALSE(engine->GetSessionSDP(callee.session)->bandwidthAvailable);
    EXPECT_THAT(RemovedChannels(engine), IsEmpty());
}

TEST_F(EdgeSession, AnOfferWithoutIceIsExemptFromTheBandwidthPolicy)
{
    UseEdge(kNoBandwidth);
    Party callee(engine);
    ManageBandwidth(callee.channels[0]);

    EXPECT_THAT(callee.Answer(PlainSdp({kSilentIp, 5000})), testing::ContainsRegex("m=audio [1-9][0-9]* RTP/AVP 0"));
    EXPECT_EQ(engine->GetChannelOption(callee.Main(), EQvOptionBandwidthManagement), -1);
}

} // namespace
} // namespace test
