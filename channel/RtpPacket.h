// The little that a channel needs to know of RTP: telling it from RTCP, and the packet that keeps a binding open.
// Free functions without state; any thread may call them.
#pragma once

#include <qorvane/Types.h>

#include <array>
#include <cstdint>
#include <span>

using RtpKeepAlivePacket = std::array<uint8_t, 32>;

// By the second byte, as in RFC 5761 section 4.
EQvPacketClass ClassifyRtpPacket(std::span<const uint8_t> packet);

// An RTP packet of payload type 127, which no peer has negotiated and every peer therefore drops.
RtpKeepAlivePacket MakeRtpKeepAlive(uint32_t ssrc);
