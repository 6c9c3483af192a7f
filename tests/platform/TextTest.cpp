/*
 * Parsers, encoders and a queue are given ordinary, damaged and extreme input, mostly as tables of
 * input and expected result. Text and bytes come from the network or from settings, so the cases
 * dwell on overflow, cut-off sequences and missing terminators. The ByteReader test writes with
 * the serialisers first and reads the same bytes back. The RealTimeQueue tests fill a queue to its
 * limit and then let four threads write while one reads.
 */
#include "Sources/text/Base64.h"
#include "Sources/text/ByteReader.h"
#include "Sources/text/PALserializable.h"
#include "Sources/text/RealTimeQueue.h"
#include "Sources/text/TextUtil.h"
#include "Sources/text/WideString.h"
#include "tests/platform/PlatformTest.h"

namespace test {
namespace {

using Texts = std::vector<std::string>;

TEST(Text, DecimalsAreDigitsOnlyAndNeverWrap)
{
    // 4294967376 is 2^32 + 80 and would come out as 80 if the sum were allowed to wrap.
    const std::pair<const char*, std::optional<uint32_t>> kCases[] = {
        {"123", 123}, {"007", 7}, {"4294967295", UINT32_MAX}, {"4294967376", {}}, {"12a", {}}, {"", {}}, {"-1", {}},
        {"+1", {}},   {" 1", {}},
    };
    for (const auto& [text, expected] : kCases) {
        // Starts at a value that no case expects, so a failed parse is seen to store 0.
        uint32_t value = 99;
        EXPECT_EQ(ParseDecimal(value, text), expected.has_value()) << text;
        EXPECT_EQ(value, expected.value_or(0)) << text;
    }
    uint32_t value = 0;
    EXPECT_FALSE(ParseDecimal(value, nullptr, 3));
    EXPECT_FALSE(ParseDecimal(value, "123", -1));
}

TEST(Text, TokensFollowQuotesAndEndAtAHash)
{
    // A hash ends the text and drops the word it interrupts, so "begun" is lost. An opening quote
    // drops the unquoted word before it, and what follows the closing quote is a new token. Empty
    // quotes give an empty token, and a missing closing quote is forgiven.
    const std::pair<const char*, Texts> kCases[] = {
        {"a \"b c\" #d", {"a", "b c"}},   {"\t one\r\ntwo", {"one", "two"}},     {"kept begun#x y", {"kept"}},
        {"lost\"q\"rest", {"q", "rest"}}, {"\"\" \"open end", {"", "open end"}}, {"  ", {}},
    };
    for (const auto& [text, expected] : kCases) {
        Tokenizer tokenizer(text);
        Texts tokens;
        std::string token;
        while (tokenizer.NextToken(token))
            tokens.push_back(token);
        EXPECT_EQ(tokens, expected) << text;
        EXPECT_FALSE(tokenizer.NextToken(token));
    }
}

TEST(Text, SplitsTrimsAndComparesAsAscii)
{
    EXPECT_EQ(SplitString(",,a,;bc,", ",;"), (Texts{"a", "bc"}));
    EXPECT_EQ(SplitString("a b", ""), Texts{"a b"});
    EXPECT_EQ(SplitString(",,", ","), Texts{});
    // A line feed is not trimmed and also stops the trimming, so the space and the carriage return
    // after it go but it stays.
    EXPECT_EQ(TrimWhitespace(" \t\ra b\n \r"), "a b\n");
    EXPECT_EQ(TrimWhitespace(L" \t"), L"");
    // '@' and '[' are the neighbours of A and Z in ASCII, and 0xC4 is a letter only in some
    // locales. None of them may change.
    EXPECT_EQ(ToLower("AZ@[\xC4"), "az@[\xC4");
    EXPECT_TRUE(EqualsIgnoreCase("Dns-SRV", "dns-srv"));
    EXPECT_FALSE(EqualsIgnoreCase("udp", "udp4"));
    EXPECT_TRUE(EqualsIgnoreCaseCString("", nullptr));
}

TEST(Text, WideStringsSpeakUtf8)
{
    // Characters of one, two and four bytes. The last needs a wide character of more than 16 bits.
    const std::string narrow = "a\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(std::wstring(WideString(narrow)), L"a\u00E9\U0001F600");
    EXPECT_EQ(WideString(narrow).ToNarrow(), narrow);
    // One incomplete sequence empties the whole result, including the valid text before it.
    EXPECT_TRUE(WideString("cut \xC3").empty());
}

TEST(Base64, MatchesRfc4648AndSurvivesDamage)
{
    const std::pair<std::string, std::string> kExact[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFB\xFF\xFE", "+//+"}};
    std::string decoded;
    for (const auto& [bytes, text] : kExact) {
        EXPECT_EQ(Base64Encode(AsBytes(bytes)), text);
        EXPECT_TRUE(Base64Decode(text, decoded));
        EXPECT_EQ(decoded, bytes);
    }
    // Each group of four is decoded on its own. "Zm!v" still holds the 12 bits of "Zm", enough for
    // one 'f', while "Z=9v" has just 6 bits and gives nothing; the group after it is intact in
    // both cases. Missing padding at the end does no harm.
    for (const auto& [text, bytes] : {std::pair{"Z=9vZm9v", "foo"}, {"Zm!vZm9v", "ffoo"}, {"Zm9vYg", "foob"}}) {
        EXPECT_TRUE(Base64Decode(text, decoded));
        EXPECT_EQ(decoded, bytes) << text;
    }
}

TEST(ByteReader, ReadsWhatWasSerialisedAndNothingPastTheEnd)
{
    const IpPortPair address{PAL::MakeIpv4(1, 2, 3, 4), PAL::HostToNetwork16(0x0506)};
    std::vector<uint8_t> bytes;
    net::SerializeAddrPort(bytes, address);
    PAL::SerializeText16(bytes, "hi");
    PAL::SerializeUInt8(bytes, 9);
    EXPECT_EQ(PAL::AsText(bytes), FromHex("01020304 0506 0002 6869 09"));

    ByteReader reader(bytes);
    IpPortPair read;
    EXPECT_TRUE(net::DeserializeAddrPort(reader, read));
    EXPECT_EQ(read, address);
    EXPECT_EQ(PAL::DeserializeText16(reader), "hi");
    // The reader stands at byte 10 of 11. Position plus SIZE_MAX would wrap to 9 and pass a
    // careless check. The last byte is still unread, but after this failure ReadUInt8 returns 0
    // and not 9.
    EXPECT_TRUE(reader.ReadBytes(SIZE_MAX).empty());
    EXPECT_EQ(reader.ReadUInt8(), 0) << "a failure is for good";
    EXPECT_FALSE(reader.IsOk());
}

TEST(RealTimeQueue, KeepsASlotFreeForEachWriter)
{
    // 1024 slots less one for each of 100 writers leaves 924, so the 925th push fails until a Pop
    // makes room.
    RealTimeQueue queue(1024, 100);
    int entries[925];
    for (int i = 0; i < 924; ++i)
        ASSERT_TRUE(queue.Push(&entries[i]));
    EXPECT_FALSE(queue.Push(&entries[924]));
    EXPECT_EQ(queue.Peek(), &entries[0]);
    void* entry = nullptr;
    EXPECT_TRUE(queue.Pop(entry));
    EXPECT_TRUE(queue.Push(&entries[924]));
}

TEST(RealTimeQueue, LosesAndReordersNothingOfConcurrentWriters)
{
    constexpr int kWriters = 4;
    constexpr int kEach = 3000;
    RealTimeQueue queue(256, kWriters);
    std::vector<std::pair<int, int>> entries(kWriters * kEach);
    // Declared after the queue and the entries, so the writers are joined before either is
    // destroyed.
    std::list<std::jthread> writers;
    for (int writer = 0; writer < kWriters; ++writer)
        writers.emplace_back([&, writer](const std::stop_token& stop) {
            for (int i = 0; i < kEach; ++i) {
                // Each writer fills its own 3000 entries, and an entry is complete before its
                // pointer is pushed, so the reader needs no lock.
                auto& entry = entries[writer * kEach + i] = {writer, i};
                // A full queue makes the writer try again. If the test gives up early, the
                // destructor of the jthread requests a stop, without which this loop would never
                // end.
                while (!queue.Push(&entry) && !stop.stop_requested())
                    std::this_thread::yield();
            }
        });

    int next[kWriters] = {};
    for (size_t taken = 0; taken < entries.size(); ++taken) {
        void* entry = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return queue.Pop(entry); }));
        const auto [writer, number] = *static_cast<std::pair<int, int>*>(entry);
        // Order is promised within one writer, not between writers, hence a counter for each.
        ASSERT_EQ(number, next[writer]++);
    }
}

} // namespace
} // namespace test
