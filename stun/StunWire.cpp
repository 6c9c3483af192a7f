#include "stun/StunWire.h"

#include "Sources/log/Log.h"
#include "stun/StunMessage.h"

namespace StunWire {
namespace {

constexpr uint8_t kFamilyIpv4 = 1;
constexpr int kDumpLevel = 10;

// The values of PASSWORD and of the token are secrets, and are left out.
void LogHexDump(std::string_view label, std::span<const uint8_t> message, bool padded)
{
    if (GetLogLevel() < kDumpLevel)
        return;
    std::string text;
    const uint8_t* pNext = message.data();
    WalkAttributes(message, padded, [&](uint32_t type, std::span<const uint8_t> value) {
        if (type != EStunPassword && type != EStunAuthenticationToken)
            return;
        text += ToHex({pNext, value.data()}, EHexCase::Upper, " ");
        pNext = value.data() + value.size();
    });
    text += ToHex({pNext, message.data() + message.size()}, EHexCase::Upper, " ");
    Log(kDumpLevel, label, " STUN packet:\n", text);
}

} // namespace

std::optional<bool> FindPadding(std::span<const uint8_t> message, bool msOcs)
{
    const auto ignore = [](uint32_t, std::span<const uint8_t>) {};
    const bool mayBePadded = message.size() % 4 == 0 && (msOcs || CBaseStunMessage::HasMagicCookie(message));
    if (mayBePadded && WalkAttributes(message, true, ignore))
        return true;
    if (WalkAttributes(message, false, ignore))
        return false;
    return std::nullopt;
}

std::array<uint8_t, kAddressSize> WriteAddress(IpPortPair address)
{
    std::array<uint8_t, kAddressSize> value{0, kFamilyIpv4};
    PAL::WriteBigEndian16(&value[2], PAL::NetworkToHost16(address.m_u16Port));
    PAL::WriteBigEndian32(&value[4], PAL::NetworkToHost32(address.m_u32Ip));
    return value;
}

bool ReadAddress(std::span<const uint8_t> value, IpPortPair& address)
{
    address = {};
    if (value.size() != kAddressSize || value[1] != kFamilyIpv4)
        return false;
    address.m_u16Port = PAL::HostToNetwork16(PAL::ReadBigEndian16(&value[2]));
    address.m_u32Ip = PAL::HostToNetwork32(PAL::ReadBigEndian32(&value[4]));
    return true;
}

IpPortPair XorAddress(IpPortPair address, uint32_t key)
{
    address.m_u32Ip ^= PAL::HostToNetwork32(key);
    address.m_u16Port ^= PAL::HostToNetwork16(static_cast<uint16_t>(key >> 16));
    return address;
}

void AppendAttribute(std::vector<uint8_t>& message, uint32_t type, std::span<const uint8_t> value, EPadding padding)
{
    const size_t size = padding == EPadding::None ? value.size() : Padded(value.size());
    PAL::AppendBigEndian16(message, static_cast<uint16_t>(type));
    PAL::AppendBigEndian16(message, static_cast<uint16_t>(padding == EPadding::Counted ? size : value.size()));
    message.insert(message.end(), value.begin(), value.end());
    message.resize(message.size() + size - value.size());
}

bool SetLengthField(std::span<uint8_t> message, size_t extra)
{
    const size_t length = message.size() - kStunHeaderSize + extra;
    PAL::WriteBigEndian16(&message[kLengthOffset], static_cast<uint16_t>(length));
    return length <= kStunMaxLength;
}

std::string ToHex(std::span<const uint8_t> bytes, EHexCase hexCase, std::string_view separator)
{
    const char* const digits = hexCase == EHexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
        text += separator;
    }
    return text;
}

void LogSent(std::span<const uint8_t> message, bool padded)
{
    LogHexDump("Sending", message, padded);
    Log(2, "[STUN]------>", CBaseStunMessage::GetTypeName(TypeField(message)));
}

void LogReceived(std::span<const uint8_t> message, bool padded)
{
    LogHexDump("Received", message, padded);
    Log(2, "[STUN]<------", CBaseStunMessage::GetTypeName(TypeField(message)));
}

} // namespace StunWire
