/*
 * Builds, serialises, parses and checks STUN messages held as a type, a 16-byte id and an ordered
 * attribute list. Signing and fingerprinting serialise what has been added so far, with a length
 * that already covers what follows, then append the result; so a signature comes after the
 * attributes it covers and a fingerprint comes last. The checks reverse this: they cut a copy back
 * with Before, append afresh and compare. A leading magic cookie attribute switches padding and
 * signing for the whole message, so it must be added first.
 */
#include "tests/support/StunPacket.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace test {
namespace {

constexpr uint32_t kCookie = 0x2112A442;
constexpr uint32_t kFingerprintMask = 0x5354554E;
constexpr size_t kHeaderSize = 20;
constexpr size_t kIntegritySize = 24;
constexpr size_t kFingerprintSize = 8;

// A multiple of 1 leaves the size as it is, which is how MS-TURN messages go without padding; with
// 4, a size of 21 becomes 24.
size_t RoundUp(size_t size, size_t multiple)
{
    return (size + multiple - 1) / multiple * multiple;
}

const unsigned char* Unsigned(const std::string& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

std::string HmacSha1(const std::string& key, const std::string& input)
{
    unsigned char digest[20];
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), Unsigned(input), input.size(), digest, nullptr);
    return {std::begin(digest), std::end(digest)};
}

uint32_t Crc32(const std::string& bytes)
{
    uint32_t crc = ~0U;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320 : 0);
    }
    return ~crc;
}

std::string EncodeAddress(const Address& address, uint32_t mask)
{
    // The leading 1 is the IPv4 family. The port is masked with the upper half of the mask: port
    // 3478 (0x0D96) under the cookie becomes 0x0D96 ^ 0x2112 = 0x2C84. A zero mask gives the plain
    // form.
    return BigEndian16(1) + BigEndian16(address.port ^ (mask >> 16)) +
           BigEndian32(ntohl(inet_addr(address.ip.c_str())) ^ mask);
}

std::optional<Address> DecodeAddress(const std::optional<std::string>& value, uint32_t mask)
{
    // Eight bytes is the IPv4 form, so a longer IPv6 value gives nothing, as does a missing
    // attribute.
    if (!value || value->size() != 8)
        return std::nullopt;
    const uint32_t ip = htonl(ReadNumber(*value, 4, 4) ^ mask);
    char text[INET_ADDRSTRLEN];
    return Address{inet_ntop(AF_INET, &ip, text, sizeof text),
                   static_cast<uint16_t>(ReadNumber(*value, 2, 2) ^ (mask >> 16))};
}

} // namespace

std::string BigEndian16(size_t value)
{
    // Bits above the lowest 16 are dropped; BigEndian32 relies on that for its lower half.
    return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string BigEndian32(uint32_t value)
{
    return BigEndian16(value >> 16) + BigEndian16(value);
}

uint32_t ReadNumber(std::string_view bytes, size_t offset, size_t size)
{
    uint32_t value = 0;
    for (size_t at = offset; at < offset + size; ++at)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at));
    return value;
}

std::string LongTermKey(const std::string& user, const std::string& realm, const std::string& password)
{
    const std::string text = user + ":" + realm + ":" + password;
    unsigned char digest[16];
    EVP_Digest(text.data(), text.size(), digest, nullptr, EVP_md5(), nullptr);
    return {std::begin(digest), std::end(digest)};
}

StunPacket::StunPacket(uint16_t messageType) : type(messageType)
{
    // Atomic, so that packets made on several threads each pass a different number to RandomBytes.
    static std::atomic<unsigned> counter;
    id = BigEndian32(kCookie) + RandomBytes(12, ++counter);
}

std::optional<StunPacket> StunPacket::Parse(std::string_view bytes)
{
    // The size test must come first, since the others read the header. The length field counts
    // only what follows the 20-byte header.
    if (bytes.size() < kHeaderSize || (bytes[0] & 0xC0) != 0 || ReadNumber(bytes, 2, 2) != bytes.size() - kHeaderSize)
        return std::nullopt;
    StunPacket packet(static_cast<uint16_t>(ReadNumber(bytes, 0, 2)));
    packet.id = bytes.substr(4, 16);
    size_t at = kHeaderSize;
    while (at + 4 <= bytes.size()) {
        const size_t size = ReadNumber(bytes, at + 2, 2);
        // A value that claims more than is left is cut short here, but `at` then lands beyond the
        // end and the last check rejects the message.
        packet.Add(static_cast<uint16_t>(ReadNumber(bytes, at, 2)), std::string(bytes.substr(at + 4, size)));
        // Must follow Add, because the first attribute decides about padding. A 5-byte value
        // advances by 4 + 8 = 12, or by 9 in an MS-TURN message.
        at += 4 + RoundUp(size, packet.IsMsTurn() ? 1 : 4);
    }
    return at == bytes.size() ? std::optional(packet) : std::nullopt;
}

StunPacket StunPacket::Success() const
{
    StunPacket answer(stun::Success(type));
    answer.id = id;
    // The cookie attribute goes first in the answer too, so that it is written and signed the same
    // way as the request.
    if (IsMsTurn())
        answer.attributes.push_back(attributes.front());
    return answer;
}

StunPacket StunPacket::Error(int code, const std::string& reason) const
{
    StunPacket answer = Success();
    answer.type = stun::Error(type);
    // The hundreds go in the third byte and the rest in the fourth: 401 becomes 0x0401. ErrorCode
    // puts them together again.
    return answer.Add(stun::kErrorCode, BigEndian32((code / 100) << 8 | code % 100) + reason);
}

StunPacket& StunPacket::Add(uint16_t attribute, const std::string& value)
{
    attributes.emplace_back(attribute, value);
    return *this;
}

StunPacket& StunPacket::AddNumber(uint16_t attribute, uint32_t value)
{
    return Add(attribute, BigEndian32(value));
}

StunPacket& StunPacket::AddAddress(uint16_t attribute, const Address& address)
{
    return Add(attribute, EncodeAddress(address, 0));
}

StunPacket& StunPacket::AddXorAddress(uint16_t attribute, const Address& address)
{
    return Add(attribute, EncodeAddress(address, kCookie));
}

StunPacket& StunPacket::Sign(const std::string& key)
{
    // The announced 24 bytes are the attribute's 4-byte header and the 20-byte digest, which are
    // not in the input themselves.
    std::string input = BytesAnnouncing(kIntegritySize);
    if (IsMsTurn())
        input.resize(RoundUp(input.size(), 64));
    return Add(stun::kMessageIntegrity, HmacSha1(key, input));
}

StunPacket& StunPacket::SignForMsIce2(const std::string& key)
{
    std::string input = BytesAnnouncing(kIntegritySize + kFingerprintSize);
    input.resize(RoundUp(input.size(), 64));
    return Add(stun::kMessageIntegrity, HmacSha1(key, input)).AddFingerprint();
}

StunPacket& StunPacket::AddFingerprint()
{
    return AddNumber(stun::kFingerprint, Crc32(BytesAnnouncing(kFingerprintSize)) ^ kFingerprintMask);
}

std::string StunPacket::Bytes() const
{
    return BytesAnnouncing(0);
}

std::string StunPacket::BytesAnnouncing(size_t size) const
{
    std::string body;
    for (const auto& [attribute, value] : attributes) {
        // The attribute's length is that of the bare value; the padding after it counts only
        // towards the message length.
        body += BigEndian16(attribute) + BigEndian16(value.size()) + value;
        body.resize(RoundUp(body.size(), IsMsTurn() ? 1 : 4));
    }
    return BigEndian16(type) + BigEndian16(body.size() + size) + id + body;
}

std::optional<std::string> StunPacket::Get(uint16_t attribute) const
{
    for (const auto& [candidate, value] : attributes)
        if (candidate == attribute)
            return value;
    return std::nullopt;
}

std::optional<uint32_t> StunPacket::GetNumber(uint16_t attribute) const
{
    const auto value = Get(attribute);
    return value && value->size() == 4 ? std::optional(ReadNumber(*value, 0, 4)) : std::nullopt;
}

std::optional<Address> StunPacket::GetAddress(uint16_t attribute) const
{
    return DecodeAddress(Get(attribute), 0);
}

std::optional<Address> StunPacket::GetXorAddress(uint16_t attribute) const
{
    return DecodeAddress(Get(attribute), kCookie);
}

int StunPacket::ErrorCode() const
{
    const auto value = Get(stun::kErrorCode);
    return value ? static_cast<int>(ReadNumber(*value, 2, 1) * 100 + ReadNumber(*value, 3, 1)) : 0;
}

StunPacket StunPacket::Before(uint16_t attribute) const
{
    StunPacket head = *this;
    // Drops the first such attribute and everything after it; without one, the copy stays whole.
    head.attributes.erase(std::find_if(head.attributes.begin(), head.attributes.end(),
                                       [&](const auto& entry) { return entry.first == attribute; }),
                          head.attributes.end());
    return head;
}

bool StunPacket::IsSignedWith(const std::string& key) const
{
    // Attributes after the signature play no part, since Before removes them. An unsigned message
    // fails, because nothing is compared with a fresh signature.
    return Get(stun::kMessageIntegrity) == Before(stun::kMessageIntegrity).Sign(key).Get(stun::kMessageIntegrity);
}

bool StunPacket::IsSignedForMsIce2(const std::string& key) const
{
    return Get(stun::kMessageIntegrity) ==
           Before(stun::kMessageIntegrity).SignForMsIce2(key).Get(stun::kMessageIntegrity);
}

bool StunPacket::HasValidFingerprint() const
{
    // Comparing whole lists also demands that the fingerprint is there and is the last attribute.
    return Before(stun::kFingerprint).AddFingerprint().attributes == attributes;
}

bool StunPacket::IsMsTurn() const
{
    return !attributes.empty() && attributes.front().first == stun::kMsMagicCookie;
}

} // namespace test
