// The byte-level steps that the message model and the media paths of the TURN client share.
// Internal to this folder and Sources/relay; the functions keep no state.
#pragma once

#include "Sources/pal/IpPort.h"
#include "Sources/text/ByteReader.h"
#include "stun/StunTypes.h"

#include <algorithm>
#include <optional>
#include <string>

namespace StunWire {

constexpr size_t kLengthOffset = 2;
constexpr size_t kCookieOffset = 4;
constexpr size_t kTransactionIdSize = 12;
constexpr size_t kRfc3489TransactionIdSize = 16;
constexpr size_t kAddressSize = 8;
constexpr size_t kLengthPrefixSize = 2; // RFC 4571
constexpr size_t kMsTurnFrameHeaderSize = 4;
constexpr uint8_t kMsTurnControlFrame = 2;
constexpr uint8_t kMsTurnDataFrame = 3;

constexpr size_t Padded(size_t length)
{
    return (length + 3) & ~size_t{3};
}

// A STUN header, a ChannelData header and an MS-TURN frame header all have their length here. Needs four bytes.
inline size_t LengthField(std::span<const uint8_t> header)
{
    return PAL::ReadBigEndian16(&header[kLengthOffset]);
}

// Needs two bytes.
inline uint32_t TypeField(std::span<const uint8_t> header)
{
    return PAL::ReadBigEndian16(header.data());
}

// An MS-TURN server's stream can also hold bare STUN messages, which start with 0 or 1. These need one byte.
inline bool IsMsTurnFrame(std::span<const uint8_t> item)
{
    return item[0] >= kMsTurnControlFrame;
}

inline bool IsMsTurnDataFrame(std::span<const uint8_t> item)
{
    return (item[0] & kMsTurnDataFrame) == kMsTurnDataFrame;
}

// Calls visit(type, value) for each attribute of one whole message. False when they do not fill it exactly.
template <typename Visitor>
bool WalkAttributes(std::span<const uint8_t> message, bool padded, Visitor visit)
{
    ByteReader reader(message.subspan(kStunHeaderSize));
    while (!reader.IsAtEnd()) {
        const uint16_t type = reader.ReadUInt16();
        const auto value = reader.ReadBytes(reader.ReadUInt16());
        if (!reader.IsOk())
            return false;
        visit(type, value);
        if (padded)
            reader.Skip(std::min(Padded(value.size()) - value.size(), reader.GetRemaining()));
    }
    return true;
}

// Whether the attributes of one whole message are to be read as padded; none when neither reading adds up.
std::optional<bool> FindPadding(std::span<const uint8_t> message, bool msOcs);

std::array<uint8_t, kAddressSize> WriteAddress(IpPortPair address);
// Zero, and false, for anything but an IPv4 address.
bool ReadAddress(std::span<const uint8_t> value, IpPortPair& address);
// Its own inverse. The key is in host order.
IpPortPair XorAddress(IpPortPair address, uint32_t key = kStunMagicCookie);

enum class EPadding {
    None,
    Uncounted, // RFC 5389
    Counted,   // MS-OCS: the length field includes it
};

void AppendAttribute(std::vector<uint8_t>& message, uint32_t type, std::span<const uint8_t> value, EPadding padding);
// Writes the header's length as if "extra" more bytes followed. False when it does not fit.
bool SetLengthField(std::span<uint8_t> message, size_t extra = 0);

enum class EHexCase {
    Lower,
    Upper,
};

// Two digits for each byte, each pair followed by the separator.
std::string ToHex(std::span<const uint8_t> bytes, EHexCase hexCase, std::string_view separator);

void LogSent(std::span<const uint8_t> message, bool padded);
void LogReceived(std::span<const uint8_t> message, bool padded);

} // namespace StunWire
