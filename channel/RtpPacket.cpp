#include "channel/RtpPacket.h"

#include "Sources/pal/ByteOrder.h"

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
constexpr uint16_t kKeepAliveSequenceNumber = 1000;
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
    packet[0] = kVersion2;
    packet[1] = kKeepAlivePayloadType;
    PAL::WriteBigEndian16(&packet[2], kKeepAliveSequenceNumber);
    PAL::WriteBigEndian32(&packet[4], kKeepAliveTimestamp);
    PAL::WriteBigEndian32(&packet[8], ssrc);
    std::copy(kKeepAlivePayload.begin(), kKeepAlivePayload.end(), packet.begin() + 12);
    return packet;
}
