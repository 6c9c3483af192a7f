// The SDP lines that ICE reads, and the credentials that it makes.
#include "ice/IceRemoteSdp.h"
#include "ice/IceUtil.h"

#include "Sources/text/JoinText.h"

#include <gmock/gmock.h>

namespace test {
namespace {

struct LineCase {
    std::string line;
    const char* expected;
};

constexpr const char* kRefused = "refused";

template <typename Parse, typename Print>
void ExpectParses(std::initializer_list<LineCase> cases, Parse parse, Print print)
{
    for (const LineCase& entry : cases) {
        const auto parsed = parse(entry.line);
        EXPECT_EQ(parsed ? print(*parsed) : kRefused, entry.expected) << entry.line;
    }
}

TEST(IceText, CandidateLinesAreTakenWholeOrNotAtAll)
{
    const std::string head = "a=candidate:";
    ExpectParses(
        {
            {head + "1 1 UDP 100 192.0.2.1 500 typ host", "1/1/0/100/192.0.2.1/500/1//0"},
            {head + "f+ 2  udp 2130706431 a.test 9 typ PRFLX", "f+/2/0/2130706431/a.test/9/3//0"},
            {head + "3 1 UDP 3 192.0.2.9 600 typ relay raddr 192.0.2.1 rport 500",
             "3/1/0/3/192.0.2.9/600/4/192.0.2.1/500"},
            {head + "2 1 TCP 200 192.0.2.1 9 typ host tcptype passive", "2/1/3/200/192.0.2.1/9/1//0"},
            {head + "2 1 TCP 200 h 9 typ srflx raddr b rport 8 tcptype so generation 0", "2/1/1/200/h/9/2/b/8"},
            {head + "2 1 TCP-ACT 200 h 9 typ host", "2/1/2/200/h/9/1//0"},
            {head + "2 1 TCP-ACT 200 h 9 typ host tcptype active", kRefused},
            {head + "2 1 TCP 200 h 9 typ host", kRefused},
            {head + "2 1 TCP 200 h 9 typ srflx raddr b rport 8", kRefused},
            {head + "2 1 TCP 200 h 9 typ host tcptype sideways", kRefused},
            {head + "1 1 SCTP 100 h 500 typ host", kRefused},
            {head + "1 1 UDP 100 h 500 typ other", kRefused},
            {head + "1 65537 UDP 100 h 500 typ host", kRefused},
            {head + "1 1 UDP 2130706432 h 500 typ host", kRefused},
            {head + "1 1 UDP 4294967297 h 500 typ host", kRefused},
            {head + "1 1 UDP 100 h 65536 typ host", kRefused},
            {head + "1 1 UDP 100 h 500 typ host generation 0", kRefused},
            {head + "1 1 UDP 100 h 500 typ srflx raddr b", kRefused},
            {head + std::string(230, 'f') + " 1 UDP 100 h 500 typ host", kRefused},
            {head, kRefused},
        },
        IceParseMediaCandidateLine, [](const IceCandidateLine& c) {
            return JoinText(c.foundation, "/", c.componentId, "/", c.transport, "/", c.priority, "/", c.address, "/",
                            c.port, "/", c.type, "/", c.relatedAddress, "/", c.relatedPort);
        });
}

TEST(IceText, DefaultDestinationLines)
{
    ExpectParses({{"c=IN IP4 192.0.2.1 more", "IP4/192.0.2.1"},
                  {"c=IN IP4", kRefused},
                  {"c=IN  IP4 192.0.2.1", kRefused},
                  {"c=XX IP4 192.0.2.1", kRefused}},
                 IceParseConnectionLine, [](const auto& c) { return c.addressType + "/" + c.address; });
    ExpectParses({{"m=audio 500 RTP/AVP 0 8", "audio/500/RTP/AVP"},
                  {"m=audio 65536 RTP/AVP 0", kRefused},
                  {"m=video 49170/2 RTP/AVP 31", kRefused},
                  {"m=audio 500", kRefused}},
                 IceParseMediaLine, [](const auto& m) { return JoinText(m.name, "/", m.port, "/", m.protocol); });
    ExpectParses({{"a=rtcp:501", "501/"},
                  {"a=rtcp: 501 IN IP4 192.0.2.1", "501/192.0.2.1"},
                  {"a=rtcp:501 IN IP6 ::1", "501/"},
                  {"a=rtcp:5x", kRefused},
                  {"a=rtcp:  ", kRefused}},
                 IceParseRtcpLine, [](const auto& r) { return JoinText(r.port, "/", r.address); });
    ExpectParses({{"a=remote-candidates:1 192.0.2.1 500 2 192.0.2.1 501 ", "1 192.0.2.1 500;2 192.0.2.1 501;"},
                  {"a=remote-candidates:0 192.0.2.1 500", kRefused},
                  {"a=remote-candidates:1 192.0.2.1 500 2 192.0.2.1", kRefused}},
                 IceParseRemoteCandidatesLine, [](const auto& entries) {
                     std::string text;
                     for (const CRemoteCandidate& entry : entries)
                         text += entry.ToString() + ";";
                     return text;
                 });
}

TEST(IceText, AnSdpIndicatesIceWhenEveryLiveMediumHasACandidate)
{
    const std::string audio = "m=audio 5000 RTP/AVP 0\r\n";
    const std::string candidate = "a=candidate:anything\n";
    const std::pair<std::string, bool> cases[] = {
        {audio + candidate, true},
        {audio + candidate + "m=video 0 RTP/AVP 31", true},
        {audio + candidate + "m=video 5002 RTP/AVP 31", false},
        {candidate + audio, false},
        {audio + "a=candidate:\r\n", false},
        {"v=0\r\n" + candidate, false},
    };
    for (const auto& [text, indicatesIce] : cases)
        EXPECT_EQ(IceRemoteSdp(text, nullptr, nullptr).IndicatesIce(), indicatesIce) << text;
}

TEST(IceText, CredentialsAreRandomAndCarryTheFirewallTypes)
{
    using testing::MatchesRegex;
    const std::string userFrag = IceGenerateUserFrag(false);
    const std::string password = IceGeneratePassword(9, 3, false);
    EXPECT_THAT(userFrag, MatchesRegex("QV[A-Za-z0-9+/]{4}"));
    EXPECT_THAT(password, MatchesRegex("[A-Za-z0-9+/]{8}j[A-Za-z0-9+/]{6}D[A-Za-z0-9+/]{8}/Veltrin"));
    EXPECT_NE(password, IceGeneratePassword(9, 3, false));
    EXPECT_EQ(IceGenerateUserFrag(true).size(), 4u);
    EXPECT_THAT(IceGeneratePassword(26, -1, true), MatchesRegex(".{8}a.{6}A.{8}"));

    int first = 0;
    int second = 0;
    EXPECT_TRUE(IceParsePeerMarker(userFrag, password, first, second));
    EXPECT_EQ(std::pair(first, second), std::pair(9, 3));
    EXPECT_FALSE(IceParsePeerMarker(userFrag, IceGeneratePassword(9, 3, true), first, second));
}

TEST(IceText, EveryPasswordIsMasked)
{
    EXPECT_EQ(IceMaskPasswords("a=ice-pwd:one\r\na=ice-ufrag:u\nm=x\n a=ICE-PWD:two"),
              "a=ice-pwd:********\r\na=ice-ufrag:u\nm=x\n a=ICE-PWD:********");
}

} // namespace
} // namespace test
