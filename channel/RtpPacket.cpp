#include "channel/RtpPacket.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr uint8_t kVersionMask = 0xC0;
constexpr uint8_t kVersion2 = 0x80;
constexpr uint8_t kFirstReservedType = 192;
constexpr uint8_t kLastReservedType = 223;
constexpr uint8_t kFirstRtcpType = 200;
constexpr uint8_t kLastRtcpType = 210;

constexpr uint8_t kKeepAlivePayloadType = 127;
constexpr uint32_t kKeepAliveSequenceNumber = 1000;
constexpr uint32_t kKeepAliveTimestamp = 1000;
constexpr std::string_view kKeepAlivePayload = "12345678901234567890";

} // namespace

EQvPacketClass ClassifyRtpPacket(std::span<const uint8_t> packet)
{
    if (packet.size() < 2 || (packet[0] & kVersionMask) != kVersion2)
        return EQvPacketOther;
    const uint8_t type = packet[1];
    if (type < kFirstReservedType || type > kLastReservedType)
        return EQvPacketRtp;
    return type >= kFirstRtcpType && type <= kLastRtcpType ? EQvPacketRtcp : EQvPacketOther;
}

RtpKeepAlivePacket MakeRtpKeepAlive(uint32_t ssrc)
{
    RtpKeepAlivePacket packet{};
    auto next = packet.begin();
    const auto putBigEndian = [&next](uint32_t value, int byteCount) {
        while (byteCount-- > 0)
            *next++ = static_cast<uint8_t>(value >> (8 * byteCount));
    };
    putBigEndian(kVersion2, 1);
    putBigEndian(kKeepAlivePayloadType, 1);
    putBigEndian(kKeepAliveSequenceNumber, 2);
    putBigEndian(kKeepAliveTimestamp, 4);
    putBigEndian(ssrc, 4);
    std::copy(kKeepAlivePayload.begin(), kKeepAlivePayload.end(), next);
    return packet;
}
