/*
 * Checks the wire format from both sides: what the parser accepts and how much it consumes, and
 * which bytes the encoder and the request generators produce. Expected bytes are mostly written as
 * hex, or read back through StunPacket, so a mistake shared by the encoder and parser would still
 * show. Several tests keep changing one message between encodings, so each expectation depends on
 * the steps before it.
 */
#include "Sources/log/Log.h"
#include "Sources/relay/StunBindingClient.h"
#include "stun/SessionInfoReport.h"
#include "stun/StunDnsMessage.h"
#include "tests/stun/RelayClient.h"

namespace test {
namespace {

using namespace stun;
using testing::HasSubstr;
using testing::Not;

std::string Message(bool cookie, const std::string& attributesHex)
{
    // The length field is computed from the attributes as given, so unpadded or broken bodies
    // still carry a true total length and only the attribute walk can object to them.
    const std::string attributes = FromHex(attributesHex);
    return FromHex("0001") + BigEndian16(attributes.size()) + FromHex(cookie ? "2112a442" : "00000000") +
           "0123456789ab" + attributes;
}

std::string AttributesOf(const std::vector<uint8_t>& bytes)
{
    // Every caller thereby also checks that the header's length field matches the real body size,
    // not counting the 20 header bytes.
    EXPECT_EQ(ReadNumber(Text(bytes), 2, 2), bytes.size() - 20);
    return Text(bytes).substr(20);
}

TEST(Message, ParseTellsMessagesFromEverythingElse)
{
    const std::string good = Message(true, "0006 0003 61626300");
    // The number is what Parse returns: the bytes consumed, 0 when more input is needed, and -1 or
    // -2 for refused input. Two messages in a row give 28, the size of the first one alone.
    // Without the cookie, attributes follow each other unpadded, so 20 + 5 + 7 gives 32, while a
    // padding byte there makes the input invalid.
    const std::tuple<const char*, std::string, int> kCases[] = {
        {"nothing", "", -1},
        {"RTP", FromHex("80") + good, -1},
        {"a short header", good.substr(0, 19), 0},
        {"a short body", good.substr(0, 27), 0},
        {"two in a row", good + good, 28},
        {"unpadded, with the cookie", Message(true, "0006 0003 616263"), 27},
        {"unpadded, without it", Message(false, "0006 0001 61 0007 0003 616263"), 32},
        {"padded, without the cookie", Message(false, "0006 0003 61626300"), -1},
        {"a value beyond the end", Message(true, "0006 0005 61626300"), -2},
        {"stray bytes", Message(true, "0006 0000 6162"), -2},
    };
    for (const auto& [name, bytes, expected] : kCases) {
        CBaseStunMessage message;
        EXPECT_EQ(message.Parse(AsBytes(bytes)), expected) << name;
        // Input that was refused or incomplete must not leave attributes behind in the message.
        EXPECT_EQ(message.HasAttribute(EStunUsername), expected > 0) << name;
    }
}

TEST(Message, NothingCanBeSlippedInBehindTheSignatureOrAnEarlierValue)
{
    StunPacket packet(kBinding);
    // The first of two equal attributes wins. Whatever follows the signature is not covered by it
    // and so must be dropped, except FINGERPRINT, which belongs there.
    packet.Add(kUsername, "first").Add(kUsername, "second").Sign("key").Add(kUseCandidate).AddFingerprint();
    CBaseStunMessage message;
    ASSERT_GT(message.Parse(AsBytes(packet.Bytes())), 0);
    EXPECT_EQ(Text(message.GetAttributeBytes(EStunUsername)), "first");
    EXPECT_FALSE(message.HasAttribute(EStunUseCandidate));
    EXPECT_TRUE(message.HasAttribute(EStunFingerprint));
}

TEST(Message, EachDialectPadsInItsOwnWay)
{
    CBaseStunMessage message;
    message.SetAttribute(EStunUsername, "abc");
    EXPECT_EQ(AttributesOf(message.Encode()), FromHex("0006 0003 61626300"));
    // Dropping the cookie from the transaction id selects the older form without padding. MS-OCS
    // mode then pads and counts the padding in the length, 4 instead of 3, until its own cookie
    // attribute is set, which is written first and ends the padding.
    message.GenerateTransactionId(false);
    EXPECT_EQ(AttributesOf(message.Encode()), FromHex("0006 0003 616263"));
    message.SetMsOcsMode(true);
    EXPECT_EQ(AttributesOf(message.Encode()), FromHex("0006 0004 61626300"));
    message.SetUInt32Attribute(EStunMagicCookie, 0x72C64BC6);
    EXPECT_EQ(AttributesOf(message.Encode()), FromHex("000f 0004 72c64bc6 0006 0003 616263"));

    const auto keepAlive = CStunBindingClient::GenerateKeepAlive(true, true);
    EXPECT_FALSE(CBaseStunMessage::HasMagicCookie(keepAlive));
    EXPECT_EQ(AttributesOf(keepAlive), FromHex("0008 0014") + std::string(20, '\0'));
    EXPECT_EQ(AttributesOf(CStunBindingClient::GenerateKeepAlive(false)), "");
    EXPECT_TRUE(Decode(CStunBindingClient::GenerateKeepAlive(false, true)).HasValidFingerprint());
}

TEST(Message, WhatDoesNotFitSixteenBitsIsRefused)
{
    CBaseStunMessage message;
    // The value and its 4-byte header make 65532, which fits the length field. One byte more is
    // padded to 65532, making 65536 with the header, and the encoder reports that with an empty
    // result.
    message.SetAttribute(EStunData, std::string(65528, 'x'));
    EXPECT_EQ(message.Encode().size(), 20U + 65532);
    message.SetAttribute(EStunData, std::string(65529, 'x'));
    EXPECT_TRUE(message.Encode().empty());

    std::vector<uint8_t> out, large(65536);
    EXPECT_FALSE(CTurnClient::GenerateChannelDataMessage(out, 0x4000, large));
    // The data takes 65520 + 4 bytes and the peer address 12, together 65536, one more than the
    // length field can hold.
    EXPECT_FALSE(CTurnClient::GenerateSendIndication(out, {1, 1}, std::span(large).first(65520), false));
    EXPECT_FALSE(CBaseStunMessage::AddTcpFraming(large, CBaseStunMessage::ETcpFraming::LengthOnly));
}

TEST(Message, TurnRequestsCarryWhatWasAskedFor)
{
    CTurnClient client;
    client.SetUsernamePassword(kTurnUser, kTurnPassword);
    client.SetRealm(kTurnRealm);
    client.SetNonce("n");
    CBaseStunMessage message;
    const TurnAllocateRequest request{.udpRelay = false, .lifetime = 200, .evenPort = 2, .dontFragment = true};
    const StunPacket allocate = Decode(client.GenerateAllocateRequest(message, request));
    EXPECT_EQ(allocate.Get(0x0019), FromHex("06000000"));
    // An evenPort of 2 sets the top bit, which asks the server to reserve the next higher port as
    // well.
    EXPECT_EQ(allocate.Get(0x0018), FromHex("80"));
    EXPECT_EQ(allocate.Get(0x001A), "");
    EXPECT_TRUE(allocate.IsSignedWith(TurnKey()));

    const QvConnectionReport report{1, 2, 3, 4, 0x80000005};
    // The report travels only with a refresh of lifetime 0, the one that ends the allocation; the
    // refresh for 600 below leaves it out.
    EXPECT_EQ(Decode(client.GenerateRefreshRequest(message, 0, false, report)).Get(0x8051),
              FromHex("01020304 80000005"));
    EXPECT_FALSE(Decode(client.GenerateRefreshRequest(message, 600, false, report)).Has(0x8051));
    // Channel numbers end at 0x7FFF, so 0x8000 is refused with an empty result.
    EXPECT_TRUE(client.GenerateChannelBindRequest(message, 0x8000, {1, 1}).empty());

    // With enforcement off, the credentials set above stay in the client but none of them may
    // reach the wire.
    client.SetAuthenticationEnforced(false);
    const StunPacket anonymous = Decode(client.GenerateAllocateRequest(message, request));
    for (const auto attribute : {kUsername, kRealm, kNonce, kMessageIntegrity})
        EXPECT_FALSE(anonymous.Has(attribute)) << attribute;
    EXPECT_TRUE(CTurnClient().GenerateConnectTCPRequest(message, {1, 1}).empty());
}

TEST(Message, ADnsLookupGoesThroughTheServer)
{
    CStunDnsMessage dns;
    dns.SetUsernamePassword("user", "secret");
    CBaseStunMessage message;
    const auto bytes = dns.GenerateDnsLookupRequest(message, "a.b", true);
    EXPECT_EQ(AttributesOf(bytes),
              FromHex("0006 0004 75736572 004d 0003 612e6200 004e 0008 0001000000000000 004f 0000"));
    const StunPacket request = Decode(bytes);
    EXPECT_EQ(request.type, 0x300A);

    // Entries are 8 bytes: a family, a port and an address. The first has family 2 and is skipped.
    // The second counts as IPv4 although its high byte is 0xff, and 0x13c4 is port 5060. The last
    // is cut off after 4 bytes and must be ignored.
    const std::string entries = FromHex("0002 0001 01010101  ff01 13c4 c0000201  0001 0002");
    message.Parse(AsBytes(request.Success().Add(0x004D, "a.b").Add(0x004E, entries).AddNumber(0x8053, 7).Bytes()));
    StunDnsAnswer answer;
    ASSERT_TRUE(dns.ParseDnsLookupResponse(message, answer));
    EXPECT_EQ(answer.addresses, std::vector{ToPair({"192.0.2.1", 5060})});
    EXPECT_EQ(answer.timeMs, 7U);

    message.Parse(AsBytes(request.Error(404, "Not Found").Bytes()));
    EXPECT_FALSE(dns.ParseDnsLookupResponse(message, answer));
    EXPECT_EQ(std::pair(answer.errorCode, answer.errorReason), std::pair(404U, std::string("Not Found")));
}

TEST(Message, ASessionsReportsShareOneKey)
{
    const SessionInfoReport report("user", 3, true);
    CBaseStunMessage message;
    const StunPacket first = Decode(report.GenerateSessionInfoIndication(message, false));
    const StunPacket last = Decode(report.GenerateSessionInfoIndication(message, true));
    EXPECT_EQ(first.type, 0x001B);
    EXPECT_EQ(first.Get(0x8111).value().size(), 8U);
    // The 8-byte key belongs to the report object, so both indications carry the same one and can
    // be matched to each other.
    EXPECT_EQ(first.Get(0x8111), last.Get(0x8111));
    EXPECT_EQ(std::pair(first.GetNumber(0x8112), first.GetNumber(0x8114)),
              std::pair(std::optional(3U), std::optional(1U)));
    EXPECT_FALSE(first.Has(0x8113));
    EXPECT_TRUE(last.Has(0x8113));
}

TEST(Message, TheHexDumpLeavesOutPasswordAndToken)
{
    // Static, so that the callback can use it without a capture.
    static std::string log;
    setenv("VELTRIN_LogQV", "10", 1);
    ASSERT_TRUE(OpenEngineLog(TempPath("dump")));
    SetLogCallback([](int, const char* text) { log += text; });

    CBaseStunMessage message;
    message.SetAttribute(EStunUsername, "UUUUU");
    message.SetAttribute(EStunPassword, "PPPPP");
    message.SetAttribute(EStunAuthenticationToken, "TTTTT");
    // A second message parses the encoded bytes, so that the dump of received packets is exercised
    // as well as that of sent ones.
    CBaseStunMessage().Parse(message.Encode());
    SetLogCallback(nullptr);
    CloseEngineLog();
    unsetenv("VELTRIN_LogQV");

    // The letters U, P and T are 55, 50 and 54 in hex, so each value can be recognised in the
    // dump.
    EXPECT_THAT(log, AllOf(HasSubstr("Sending STUN packet:\n"), HasSubstr("Received STUN packet:\n"),
                           HasSubstr("55 55 55 55 55 "), Not(HasSubstr("50 50")), Not(HasSubstr("54 54"))));
}

} // namespace
} // namespace test
