/*
 * Checks how messages are signed and verified, using published vectors and digests worked out
 * inside the tests. Signed bytes are mostly decoded as a StunPacket and tested against an expected
 * key, so the encoder is not judged by its own verifier alone. One message object is carried
 * through a test and gains attributes and modes on the way, so the order of steps decides which
 * key applies. String preparation is tested by itself at the end because it shapes the long-term
 * key.
 */
#include "stun/SaslPrep.h"
#include "stun/StunDigests.h"
#include "tests/stun/RelayClient.h"

namespace test {
namespace {

using namespace stun;

// RFC 5769, sections 2.1, 2.2 and 2.4.
constexpr const char* kSampleRequest =
    "000100582112a442b7e7a701bc34d686fa87dfae802200105354554e207465737420636c69656e74002400046e0001ff80290008"
    "932ff9b151263b36000600096576746a3a68367659202020000800149aeaa70cbfd8cb56781ef2b5b2d3f249c1b571a280280004"
    "e57a3bcf";
constexpr const char* kSampleResponse =
    "0101003c2112a442b7e7a701bc34d686fa87dfae8022000b7465737420766563746f7220002000080001a147e112a64300080014"
    "2b91f599fd9e90c38c7489f92af9ba53f06be7d780280004c07d4c96";
constexpr const char* kSampleLongTermRequest =
    "000100602112a44278ad3433c6ad72c029da412e00060012e3839ee38388e383aae38383e382afe382b900000015001c662f2f34"
    "39396b39353464364f4c33346f4c394653547679363473410014000b6578616d706c652e6f72670000080014f67024656dd64a3e"
    "02b8e0712e85c9a28ca89666";
constexpr const char* kSamplePassword = "VOgYmcXo6WrTqBz/QlBxDz";

TEST(Integrity, TheRfc5769VectorsVerifyAndNoAlteredByteDoes)
{
    // The last vector has a realm, so its key is derived from name, realm and password together.
    // Its password holds a soft hyphen that preparation must drop before hashing.
    const struct {
        const char* hex;
        const char* username;
        const char* password;
        const char* realm;
        bool fingerprinted;
    } kVectors[] = {
        {kSampleRequest, "evtj:h6vY", kSamplePassword, "", true},
        {kSampleResponse, "", kSamplePassword, "", true},
        {kSampleLongTermRequest, "\u30DE\u30C8\u30EA\u30C3\u30AF\u30B9", "The\u00ADMatrIX", "example.org", false},
    };
    for (const auto& vector : kVectors) {
        const std::string bytes = FromHex(vector.hex);
        CBaseStunMessage message;
        ASSERT_EQ(message.Parse(AsBytes(bytes)), std::ssize(bytes));
        EXPECT_TRUE(message.IsMessageIntegrityValid(vector.username, vector.password, vector.realm));
        EXPECT_FALSE(message.IsMessageIntegrityValid(vector.username, "another", vector.realm));
        EXPECT_EQ(message.IsFingerprintValid(), vector.fingerprinted);

        // Some altered copies may not parse at all, for instance with a changed length. The checks
        // must fail then too, so the reused message must not keep its earlier valid state.
        for (size_t i = 0; i < bytes.size(); ++i) {
            std::string altered = bytes;
            altered[i] ^= 0x10;
            message.Parse(AsBytes(altered));
            EXPECT_FALSE(message.IsFingerprintValid()) << i;
            // FINGERPRINT fills the last 8 bytes and lies behind the signature, which does not
            // cover it. For the 108-byte request, integrity is therefore tested for bytes 0 to 99.
            if (i < bytes.size() - (vector.fingerprinted ? 8 : 0)) {
                EXPECT_FALSE(message.IsMessageIntegrityValid(vector.username, vector.password, vector.realm)) << i;
            }
        }
    }

    CBaseStunMessage response;
    response.Parse(AsBytes(FromHex(kSampleResponse)));
    IpPortPair mapped;
    ASSERT_TRUE(response.GetXorAddressAttribute(EStunXorMappedAddress, mapped));
    // Both parts are XORed with the cookie: port 0xa147 ^ 0x2112 gives 0x8055, which is 32853.
    EXPECT_EQ(ToAddress(mapped), (Address{"192.0.2.1", 32853}));
    EXPECT_EQ(response.GetTransactionIdHex(), "B7E7A701BC34D686FA87DFAE");
}

TEST(Integrity, EachDialectSignsWithItsOwnKey)
{
    CBaseStunMessage message;
    message.Start(EStunAllocateRequest);
    // When no signature can be made, the result is the plain encoding, not an empty one.
    EXPECT_EQ(message.EncodeWithMessageIntegrity("user", "pass"), message.Encode()) << "no USERNAME";
    message.SetAttribute(EStunUsername, "user");
    EXPECT_TRUE(Decode(message.EncodeWithMessageIntegrity("user", "pass")).IsSignedWith("pass"));
    EXPECT_TRUE(Decode(message.EncodeWithMessageIntegrity("user", "")).IsSignedWith(""));

    // The standard dialect takes its realm from 0x0014, MS-OCS from 0x0015 with the quotes
    // removed; setting both shows which was read. The standard key also uses the prepared
    // password, with a plain space for U+00A0, while MS-OCS uses the raw bytes.
    message.SetAttribute(0x0014, "standard");
    message.SetAttribute(0x0015, "\"edge\"");
    EXPECT_TRUE(Decode(message.EncodeWithMessageIntegrity("user", "a\u00A0b"))
                    .IsSignedWith(LongTermKey("user", "standard", "a b")));
    EXPECT_EQ(message.EncodeWithMessageIntegrity("user", "bell\a"), message.Encode()) << "prohibited";
    EXPECT_EQ(message.EncodeWithMessageIntegrity(std::string(513, 'u'), "pass"), message.Encode()) << "too long";

    message.SetMsOcsMode(true);
    message.SetUInt32Attribute(EStunMagicCookie, 0x72C64BC6);
    EXPECT_TRUE(Decode(message.EncodeWithMessageIntegrity("user", "a\u00A0b"))
                    .IsSignedWith(LongTermKey("user", "edge", "a\u00A0b")));
}

TEST(Integrity, AnUnpaddedMessageIsCheckedWhereItsSignatureReallyLies)
{
    // With the cookie but unpadded: a walk that rounded lengths would run past the end.
    std::string bytes = FromHex("0001 001f 2112a442") + "0123456789ab" + FromHex("0006 0003") + "abc";
    // The header being hashed already counts the signature: 7 bytes of USERNAME plus 24 of
    // MESSAGE-INTEGRITY make 0x1f, and 20 more make 51.
    const Sha1Digest digest = ComputeHmacSha1(AsBytes("pass"), AsBytes(bytes)).value();
    bytes += FromHex("0008 0014") + Text(digest);
    CBaseStunMessage message;
    ASSERT_EQ(message.Parse(AsBytes(bytes)), 51);
    EXPECT_TRUE(message.IsMessageIntegrityValid("abc", "pass"));

    // The RFC 3489 form is filled up to 64 bytes for the digest.
    message.GenerateTransactionId(false);
    const std::string old = Text(message.EncodeWithMessageIntegrity("abc", "pass"));
    // The signed part ends at 20 + 7 = 27, and 37 zeros fill it to 64. The digest starts at 31,
    // after its 4-byte attribute header.
    const std::string filled = old.substr(0, 27) + std::string(37, '\0');
    EXPECT_EQ(old.substr(31), Text(ComputeHmacSha1(AsBytes("pass"), AsBytes(filled)).value()));
    message.Parse(AsBytes(old));
    EXPECT_TRUE(message.IsMessageIntegrityValid("abc", "pass"));
}

TEST(SaslPrep, MapsAndRefuses)
{
    // An empty optional means refusal. The 510-letter case is 512 bytes long, but its fraction
    // grows from 2 bytes to 5, so the limit applies to the prepared text.
    const std::pair<std::string, std::optional<std::string>> kCases[] = {
        {"", ""},
        {"Plain text 09~", "Plain text 09~"},
        {"M\u00E4\u00D6x", "M\u00E4\u00D6x"},
        {"a\u00A0b\u3000c\u200Bd", "a b c d"},
        {"I\u00ADX\u200D", "IX"},
        {"\uFB01\u00AA\uFF21", "FIA\uFF21"},
        {"\u00BD", "1\u20442"},
        {"\uFE49", " \u0305"},
        {"\u01C4\u0130\u017F", "\u01C5Is"},
        {"\u07FF\u0800\U00010000", "\u07FF\u0800\U00010000"},
        {"\u05D0\u05D1", "\u05D0\u05D1"},
        {"\xC1\x81", "A"},
        {std::string("ab\0\a", 4), "ab"},
        {std::string(512, 'a'), std::string(512, 'a')},
        {std::string(513, 'a'), std::nullopt},
        {std::string(510, 'a') + "\u00BD", std::nullopt},
        {"\x7F", std::nullopt},
        {"\uE000", std::nullopt},
        {"\u05D0a\u05D0", std::nullopt},
        {"\u05D01", std::nullopt},
        {"\x80", std::nullopt},
        {"\xE2\x82", std::nullopt},
        {"\xFF", std::nullopt},
    };
    for (const auto& [input, expected] : kCases) {
        // Starting with old content shows that a refusal clears the output instead of leaving it
        // untouched.
        std::string output = "left over";
        EXPECT_EQ(SaslPrepString(input, output, 513), expected.has_value()) << input;
        EXPECT_EQ(output, expected.value_or("")) << input;
    }
}

} // namespace
} // namespace test
