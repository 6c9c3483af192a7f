// What offers and answers say, as text and as a record.
#include "session/SdpRecord.h"
#include "tests/session/SessionFixture.h"

#include <span>

namespace test {
namespace {

using SdpText = TwoEngines;

std::string Line(const std::string& prefix, const char* value)
{
    return value ? prefix + value + "\r\n" : "";
}

// The text again, from the record alone, but for the lines and the format that the record leaves out.
std::string Reassemble(const SdpSessionInfo& record)
{
    std::string text = Line("v=", record.version) + Line("o=", record.origin) + Line("s=", record.sessionName) +
                       Line("c=", record.connection) + Line("t=", record.timing);
    for (const SdpMediaInfo* medium : std::span(record.media, record.mediaCount)) {
        text += Line(std::string("m=") + medium->name + " " + std::to_string(medium->port) + " ", medium->protocol) +
                Line("c=", medium->connection) + Line("a=ice-pwd:", medium->password) +
                Line("a=ice-ufrag:", medium->ufrag);
        for (const char* candidate : std::span(medium->candidates, medium->candidateCount))
            text += Line("a=candidate:", candidate);
        text += Line("", medium->rtcpLine) + Line("a=remote-candidates:", medium->remoteCandidates);
    }
    return text;
}

void ExpectRecordMatchesText(const SdpSessionInfo& record)
{
    EXPECT_EQ(Reassemble(record),
              Replace(Replace(record.sdp, "(AVP|udp) 0\r", "$1\r"), "(b=|a=setup|a=conn).*\r\n", ""));
}

TEST_F(SdpText, AnOfferHasItsLinesInTheOrderThatPeersExpect)
{
    const int32_t rtp = alice.Create("rtp", 40000, 40001, 0);
    const int32_t rtcp = alice.Create("rtcp", 40002, 40003, 0);
    const int32_t session = alice->CreateSession(alice.Store(), Text(Describe("audio", {rtcp, rtp})), 0);
    const SdpSessionInfo* record = alice->MakeOffer(session);
    ASSERT_NE(record, nullptr);

    const std::string& ip = aliceHost.Ip();
    EXPECT_THAT(record->sdp, MatchesRegex("v=0\r\n"
                                          "o=Veltrin [0-9]+ [0-9]+ IN IP4 " +
                                          ip +
                                          "\r\n"
                                          "s=Veltrin Qorvane Engine Apr 29 2016\r\n"
                                          "c=IN IP4 " +
                                          ip +
                                          "\r\n"
                                          "t=0 0\r\n"
                                          "m=audio 40000 RTP/AVP 0\r\n"
                                          "a=ice-pwd:.{24}/Veltrin\r\n"
                                          "a=ice-ufrag:QV.{4}\r\n"
                                          "a=candidate:1 1 UDP [0-9]+ " +
                                          ip +
                                          " 40000 typ host\r\n"
                                          "a=candidate:1 2 UDP [0-9]+ " +
                                          ip +
                                          " 40002 typ host\r\n"
                                          "a=rtcp:40002\r\n"));
    ExpectRecordMatchesText(*record);
    EXPECT_EQ(record->sessionIPv4, 198U << 24 | 51U << 16 | 100U << 8 | 10U);
    EXPECT_EQ(record->media[0]->rtcpPort, 40002U);
    EXPECT_EQ(alice->GetSessionSDP(session), record);

    const std::string first = record->sdp;
    const std::string second = alice->MakeOffer(session)->sdp;
    EXPECT_NE(SdpValues(first, "o="), SdpValues(second, "o="));
    EXPECT_EQ(Replace(first, "o=.*", ""), Replace(second, "o=.*", ""));
}

TEST_F(SdpText, EachKindOfChannelHasItsOwnMediaLine)
{
    const Coturn coturn(network);
    alice.UseServers(coturn.Udp(), coturn.Tcp());
    alice.Detect();
    Party party(alice, {{"voice", "rtp", false},
                        {"game", "udp", false},
                        {"floor", "bfcp", false},
                        {"tcpfloor", "bfcp", false, kQvAnyPort, 0},
                        {"file", "data", false, kQvAnyPort, 0}});
    const std::string offer = party.Offer();
    ASSERT_THAT(offer, Not(IsEmpty()));

    const std::string outline =
        Replace(Replace(offer.substr(offer.find("m=")), "(a=ice|a=cand|c=).*\r\n", ""), " [1-9][0-9]* ", " N ");
    EXPECT_EQ(outline, "m=voice N RTP/AVP 0\r\nb=RS:0\r\nb=RR:0\r\n"
                       "m=game N udp 0\r\n"
                       "m=floor N UDP/BFCP *\r\n"
                       "a=setup:active\r\na=connection:new\r\nm=tcpfloor N TCP/BFCP *\r\n"
                       "a=setup:active\r\na=connection:new\r\nm=file N TCP\r\n");
    ExpectRecordMatchesText(*alice->GetSessionSDP(party.session));
    const auto passwords = SdpValues(offer, "a=ice-pwd:");
    EXPECT_EQ(passwords, std::vector(5, passwords.at(0)));
}

TEST(SdpTextBehindNat, AMediumWithAnotherDefaultAddressGetsItsOwnConnectionLine)
{
    Network network;
    const Coturn coturn(network);
    Engine engine(network.AddHost(Nat::Cone));
    engine.UseServers(coturn.Udp(), coturn.Udp());
    engine.Detect();
    Party party(engine, kAudioAndVideo);
    for (const int32_t option : {EQvOptionProfileCustom, EQvOptionUseTurn})
        for (const int32_t channel : party.channels[1])
            engine->SetChannelOption(channel, option, 1);

    const std::string offer = party.Offer();
    EXPECT_THAT(SdpValues(offer, "c=IN IP4 "), ElementsAre(engine.GetHost().PublicIp(), kTurnIp));
    const SdpSessionInfo& record = *engine->GetSessionSDP(party.session);
    ExpectRecordMatchesText(record);
    EXPECT_EQ(record.media[0]->connection, nullptr);
    EXPECT_EQ(record.media[1]->connectionIPv4, 198U << 24 | 51U << 16 | 100U << 8 | 1U);
}

TEST(SdpTextBehindNat, PortsAreGuessedBehindASymmetricNat)
{
    Network network;
    const Coturn coturn(network);
    Engine engine(network.AddHost(Nat::Symmetric));
    engine.UseServers(coturn.Udp(), coturn.Udp());
    engine.Detect();
    const std::string offer = Party(engine, kAudioAndVideo).Offer();

    const int first = PortOf(offer, "m=audio ");
    EXPECT_THAT(SdpValues(offer, "a=rtcp:"), ElementsAre(std::to_string(first + 1), std::to_string(first + 3)));
    EXPECT_EQ(PortOf(offer, "m=video "), first + 2);
    EXPECT_THAT(offer, HasSubstr(" " + std::to_string(first + 3) + " typ srflx"));
}

TEST(SdpRecord, NamesAnRtcpAddressThatDiffersAndMarksACompletedTcpMedium)
{
    SdpMedium medium{.name = "audio", .protocol = ESdpProtocol::RtpOverTcp, .iceCompleted = true, .hasRtcpLine = true};
    medium.defaults = {{"192.0.2.1", 5000}, {"192.0.2.2", 6000}, ECandidateTransport::TcpActive};
    const SdpRecord record({.address = "192.0.2.1", .media = {medium}});
    EXPECT_THAT(record.GetText(), testing::EndsWith("t=0 0\r\na=setup:active\r\na=connection:update\r\n"
                                                    "m=audio 5000 TCP/RTP/AVP 0\r\na=rtcp:6000 IN IP4 192.0.2.2\r\n"));
    ExpectRecordMatchesText(record.GetInfo());
}

} // namespace
} // namespace test
