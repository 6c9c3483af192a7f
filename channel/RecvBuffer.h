// A channel's queue of received user data, for an application that reads with Recv instead of a handler.
// The channel owns it and touches it only under its m_pMutex, together with the readable mark.
#pragma once

#include "Sources/pal/IpPort.h"

#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <vector>

struct CRecvPacket {
    std::vector<uint8_t> data;
    IpPortPair source;
    size_t bytesRead = 0;

    std::span<const uint8_t> Unread() const { return std::span(data).subspan(bytesRead); }
};

// Packets move in and out whole, so that their bytes can be copied while the other side has the lock.
class CRecvBuffer {
public:
    static constexpr size_t kMaxRealTimePackets = 96;
    static constexpr size_t kHighWaterBytes = 512 * 1024;

    // From now on a packet that finds the buffer full is dropped: late media are worth less than fresh ones.
    void UseRealTimeQueue() { m_bRealTime = true; }

    // False when the packet is dropped.
    bool Push(CRecvPacket packet);
    // Takes the oldest packet, or the first `maxLength` bytes of it.
    std::optional<CRecvPacket> Pop(size_t maxLength);
    // True when there was anything to drop.
    bool Clear();

    bool IsEmpty() const { return m_Packets.empty(); }
    // A buffer that drops nothing relies on its producer to pause at the first mark and go on at the second.
    bool IsAboveHighWater() const { return !m_bRealTime && m_uFootprint >= kHighWaterBytes; }
    bool IsBelowLowWater() const { return m_uFootprint <= kHighWaterBytes / 2; }

private:
    std::list<CRecvPacket> m_Packets;
    size_t m_uFootprint = 0;
    bool m_bRealTime = false;
};
