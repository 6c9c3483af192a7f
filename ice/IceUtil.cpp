/*
 * Makes ICE credentials and turns single SDP lines into values. The credentials are random base64
 * text with two letters and, outside MS-OCS mode, fixed marks written in, which IceParsePeerMarker
 * looks for at the same positions. The line parsers eat a string_view from the front: TakeField or
 * TakeToken cuts off the next piece, and ReadNumber or ReadKeyword checks it. The order of these
 * calls is therefore the grammar of the line, and one bad piece makes the parser give nothing for
 * the whole line.
 */
#include "ice/IceUtil.h"

#include "Sources/log/Assert.h"
#include "Sources/pal/Random.h"
#include "Sources/text/TextUtil.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Outside MS-OCS mode these two mark the credentials as this engine's.
constexpr std::string_view kUserFragPrefix = "QV";
constexpr std::string_view kPasswordSuffix = "/Veltrin";
// With the marks a user fragment has 2 + 4 = 6 characters and a password 24 + 8 = 32. In MS-OCS
// mode they are 4 and 24.
constexpr size_t kUserFragRandomLength = 4;
constexpr size_t kPasswordBodyLength = 24;
// Both positions must lie inside the 24-character body. The writer and the reader share them, so a
// change also breaks the exchange with peers that still use the old ones.
constexpr size_t kFirstLetterPosition = 8;
constexpr size_t kSecondLetterPosition = 15;
constexpr int kLetterCount = 26;

constexpr uint32_t kMaxPort = 0xFFFF;
constexpr uint32_t kMaxComponentId = 256;
constexpr uint32_t kMaxCandidatePriority = 0x7EFFFFFF;
constexpr size_t kMaxCandidateLineLength = 255;

// A number outside 0 to 25 becomes the first letter, so the result stays readable for
// IsLetterFrom: ('a', 2) gives 'c' and ('a', 26) gives 'a'.
char ToLetter(char base, int number)
{
    return static_cast<char>(base + (number >= 0 && number < kLetterCount ? number : 0));
}

bool IsLetterFrom(char base, char letter)
{
    return letter >= base && letter < base + kLetterCount;
}

// Decimal digits and nothing else.
template <typename Number>
bool ReadNumber(std::string_view text, uint32_t maximum, Number& number)
{
    uint32_t value = 0;
    // For an unsigned type from_chars takes neither a sign nor leading blanks, and it reports
    // empty text and overflow as errors. The test of end refuses trailing text such as "80x". The
    // output is untouched on failure.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > maximum)
        return false;
    // The caller's maximum must fit Number, or this cast would cut the value.
    number = static_cast<Number>(value);
    return true;
}

// Takes the text up to the next blank, which is empty between two blanks and at the end.
std::string_view TakeField(std::string_view& rest)
{
    const std::string_view field = rest.substr(0, rest.find(' '));
    // The extra one removes the blank itself, and min covers the last field, which has none. "a
    // b" gives "a", then an empty field, then "b".
    rest.remove_prefix(std::min(rest.size(), field.size() + 1));
    return field;
}

// The same over any number of blanks, so it is empty only at the end.
std::string_view TakeToken(std::string_view& rest)
{
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
    return TakeField(rest);
}

// A line without a colon gives empty text, which the parsers then refuse at their first required
// field.
std::string_view AfterColon(std::string_view line)
{
    const size_t colon = line.find(':');
    return colon == line.npos ? std::string_view() : line.substr(colon + 1);
}

template <typename Value>
struct Keyword {
    std::string_view word;
    Value value;
};

// Plain "TCP" is missing on purpose: it does not say which side connects, so tcptype has to settle
// the transport.
constexpr Keyword<ECandidateTransport> kTransports[] = {
    {"UDP", ECandidateTransport::Udp},
    {"TCP-SO", ECandidateTransport::TcpSimultaneousOpen},
    {"TCP-ACT", ECandidateTransport::TcpActive},
    {"TCP-PASS", ECandidateTransport::TcpPassive},
};

constexpr Keyword<ECandidateTransport> kTcpTypes[] = {
    {"so", ECandidateTransport::TcpSimultaneousOpen},
    {"active", ECandidateTransport::TcpActive},
    {"passive", ECandidateTransport::TcpPassive},
};

constexpr Keyword<ECandidateType> kTypes[] = {
    {"host", ECandidateType::Host},
    {"srflx", ECandidateType::ServerReflexive},
    {"prflx", ECandidateType::PeerReflexive},
    {"relay", ECandidateType::Relay},
};

// Case does not matter, and value keeps its content when no word matches.
template <typename Value, size_t Count>
bool ReadKeyword(std::string_view text, const Keyword<Value> (&keywords)[Count], Value& value)
{
    for (const auto& keyword : keywords) {
        if (EqualsIgnoreCase(text, keyword.word)) {
            value = keyword.value;
            return true;
        }
    }
    return false;
}

// An optionally signed number up to the first other character; it must name a component.
bool ReadComponentId(std::string_view text, uint16_t& id)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // "+1" and "1x" both give 1. "-1" leaves no digits, which ReadNumber refuses, and 0 is refused
    // here.
    return ReadNumber(text.substr(0, text.find_first_not_of("0123456789")), kMaxComponentId, id) && id != 0;
}

// What follows the type: raddr and rport, then tcptype, which a plain "TCP" line must have. Nothing else may.
bool ReadCandidateTail(std::string_view rest, bool plainTcp, IceCandidateLine& candidate)
{
    std::string_view word = TakeToken(rest);
    if (EqualsIgnoreCase(word, "raddr")) {
        candidate.relatedAddress = TakeToken(rest);
        TakeToken(rest); // "rport"
        if (!ReadNumber(TakeToken(rest), kMaxPort, candidate.relatedPort))
            return false;
        word = TakeToken(rest);
    } else if (!plainTcp) {
        // Without raddr, a line whose transport is already known must end here.
        return word.empty();
    }
    // An end after rport completes a line with a known transport, but plain TCP still lacks its
    // tcptype.
    if (word.empty())
        return !plainTcp;
    return EqualsIgnoreCase(word, "tcptype") && ReadKeyword(TakeToken(rest), kTcpTypes, candidate.transport);
}

} // namespace

// Each draw of 16 bits is used up six bits at a time, with the rest carried over, so three draws
// make eight characters. At most 5 bits are left at a draw, so the sum fits 32 bits. No terminator
// is written, and a null buffer is left alone.
void IceRandomBase64Fill(char* buffer, size_t count)
{
    constexpr int kBitsPerCharacter = 6;
    constexpr int kBitsPerDraw = 16;
    uint32_t bits = 0;
    int bitCount = 0;
    for (size_t i = 0; buffer && i < count; ++i) {
        if (bitCount < kBitsPerCharacter) {
            bits = (bits << kBitsPerDraw) | PAL::RandomUInt16();
            bitCount += kBitsPerDraw;
        }
        // The alphabet has 64 characters, so the remainder is just the low six bits and each
        // character is equally likely.
        buffer[i] = kBase64Alphabet[bits % kBase64Alphabet.size()];
        bits >>= kBitsPerCharacter;
        bitCount -= kBitsPerCharacter;
    }
}

std::string IceGenerateUserFrag(bool msOcs)
{
    std::string random(kUserFragRandomLength, '\0');
    IceRandomBase64Fill(random.data(), random.size());
    return msOcs ? random : std::string(kUserFragPrefix) + random;
}

std::string IceGeneratePassword(int first, int second, bool msOcs)
{
    std::string password(kPasswordBodyLength, '\0');
    IceRandomBase64Fill(password.data(), password.size());
    // The letters overwrite random characters, so they must come after the fill. The numbers 2 and
    // 5 put 'c' at index 8 and 'F' at index 15.
    password[kFirstLetterPosition] = ToLetter('a', first);
    password[kSecondLetterPosition] = ToLetter('A', second);
    return msOcs ? password : password.append(kPasswordSuffix);
}

bool IceParsePeerMarker(std::string_view userFrag, std::string_view password, int& first, int& second)
{
    // Both are cleared first, so a caller that gets false reads 0 and 0.
    first = second = 0;
    if (!userFrag.starts_with(kUserFragPrefix) || userFrag.size() < kUserFragPrefix.size() + kUserFragRandomLength)
        return false;
    // The length test must come first: substr throws beyond the end, and the letters below are
    // read by index. Text after the suffix is accepted.
    if (password.size() < kPasswordBodyLength || !password.substr(kPasswordBodyLength).starts_with(kPasswordSuffix))
        return false;
    if (!IsLetterFrom('a', password[kFirstLetterPosition]) || !IsLetterFrom('A', password[kSecondLetterPosition]))
        return false;
    first = password[kFirstLetterPosition] - 'a';
    second = password[kSecondLetterPosition] - 'A';
    return true;
}

// "a=ice-pwd:abc" becomes "a=ice-pwd:********", whatever the length of the value and the case of
// the name.
std::string IceMaskPasswords(std::string_view sdp)
{
    constexpr std::string_view kAttribute = "ice-pwd:";
    std::string masked;
    for (size_t position = 0; position < sdp.size();) {
        const std::string_view ahead = sdp.substr(position, kAttribute.size());
        if (EqualsIgnoreCase(ahead, kAttribute)) {
            masked.append(ahead).append("********");
            // Stops at the line end, which the next round copies, so the lines stay apart. Without
            // one the position becomes npos, which ends the loop.
            position = sdp.find_first_of("\r\n", position);
        } else {
            masked += sdp[position++];
        }
    }
    return masked;
}

std::optional<IceConnectionLine> IceParseConnectionLine(std::string_view line)
{
    constexpr std::string_view kPrefix = "c=IN ";
    if (!line.starts_with(kPrefix))
        return std::nullopt;
    line.remove_prefix(kPrefix.size());
    IceConnectionLine connection;
    connection.addressType = TakeField(line);
    connection.address = TakeField(line);
    if (connection.addressType.empty() || connection.address.empty())
        return std::nullopt;
    return connection;
}

std::optional<IceMediaLine> IceParseMediaLine(std::string_view line)
{
    constexpr size_t kMinLength = 9;
    if (line.size() < kMinLength)
        return std::nullopt;
    // The length test above guarantees that these two characters exist. "m=audio 5000 RTP/AVP 0"
    // gives audio, 5000 and RTP/AVP; the formats are not read.
    line.remove_prefix(std::string_view("m=").size());
    IceMediaLine media;
    media.name = TakeField(line);
    // The port is taken in its own statement because it must leave the line before the protocol
    // does.
    const bool hasPort = ReadNumber(TakeField(line), kMaxPort, media.port);
    media.protocol = TakeField(line);
    if (media.name.empty() || !hasPort || media.protocol.empty())
        return std::nullopt;
    return media;
}

std::optional<IceRtcpLine> IceParseRtcpLine(std::string_view line)
{
    constexpr size_t kMinLength = 8;
    constexpr std::string_view kAddressPrefix = " IN IP4 ";
    if (line.size() < kMinLength)
        return std::nullopt;
    std::string_view rest = AfterColon(line);
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
    // Also stops at a carriage return, in case the line still carries one.
    const std::string_view port = rest.substr(0, rest.find_first_of(" \r"));
    if (port.empty()) {
        QV_ASSERT_FAILED("port len <= 0");
        return std::nullopt;
    }
    IceRtcpLine rtcp;
    if (!ReadNumber(port, kMaxPort, rtcp.port))
        return std::nullopt;
    // The address is optional: "a=rtcp:5001" and a line with IP6 both give the port and an empty
    // address.
    const size_t prefix = rest.find(kAddressPrefix);
    if (prefix != rest.npos && rest.size() > prefix + kAddressPrefix.size() + 1)
        rtcp.address = rest.substr(prefix + kAddressPrefix.size());
    return rtcp;
}

std::optional<IceCandidateLine> IceParseMediaCandidateLine(std::string_view line)
{
    if (line.size() > kMaxCandidateLineLength)
        return std::nullopt;
    std::string_view rest = AfterColon(line);
    IceCandidateLine candidate;
    candidate.foundation = TakeToken(rest);
    if (!ReadComponentId(TakeToken(rest), candidate.componentId))
        return std::nullopt;
    const std::string_view transport = TakeToken(rest);
    const bool plainTcp = EqualsIgnoreCase(transport, "TCP");
    if (!plainTcp && !ReadKeyword(transport, kTransports, candidate.transport))
        return std::nullopt;
    if (!ReadNumber(TakeToken(rest), kMaxCandidatePriority, candidate.priority))
        return std::nullopt;
    // A missing address needs no test of its own, because the port after it is then missing too
    // and ReadNumber refuses that.
    candidate.address = TakeToken(rest);
    if (!ReadNumber(TakeToken(rest), kMaxPort, candidate.port))
        return std::nullopt;
    TakeToken(rest); // "typ"
    if (!ReadKeyword(TakeToken(rest), kTypes, candidate.type) || !ReadCandidateTail(rest, plainTcp, candidate))
        return std::nullopt;
    return candidate;
}

std::optional<std::vector<CRemoteCandidate>> IceParseRemoteCandidatesLine(std::string_view line)
{
    std::string_view rest = AfterColon(line);
    std::vector<CRemoteCandidate> entries;
    for (std::string_view id = TakeField(rest); !id.empty(); id = TakeField(rest)) {
        CRemoteCandidate& entry = entries.emplace_back();
        entry.address = TakeField(rest);
        // One bad entry discards the whole list, since a shorter one would no longer match the
        // components.
        if (!ReadNumber(id, kMaxComponentId, entry.componentId) || entry.componentId == 0 || entry.address.empty() ||
            !ReadNumber(TakeField(rest), kMaxPort, entry.port))
            return std::nullopt;
    }
    if (entries.empty())
        return std::nullopt;
    return entries;
}
