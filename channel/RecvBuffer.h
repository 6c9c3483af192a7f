// A channel's queue of received user data, for an application that reads with Recv instead of a handler.
// The channel owns it and touches it only under its m_pMutex, together with the readable mark.
#pragma once

#include "Sources/pal/IpPort.h"

#include <cstdint>
#include <list>
#include <span>
#include <vector>

class CRecvBuffer {
public:
    static constexpr size_t kMaxRealTimePackets = 96;
    static constexpr size_t kHighWaterBytes = 512 * 1024;

    // From now on a packet that finds the buffer full is dropped: late media are worth less than fresh ones.
    void UseRealTimeQueue() { m_bRealTime = true; }

    // The length queued, or -1.
    int32_t Push(std::span<const uint8_t> data, IpPortPair source);
    // Takes the oldest packet, or as much of it as fits. The bytes copied, or -1.
    int32_t Pop(std::span<uint8_t> buffer, IpPortPair& source);
    // True when there was anything to drop.
    bool Clear();

    bool IsEmpty() const { return m_Packets.empty(); }
    // A buffer that drops nothing relies on its producer to pause at the first mark and go on at the second.
    bool IsAboveHighWater() const { return !m_bRealTime && m_uFootprint >= kHighWaterBytes; }
    bool IsBelowLowWater() const { return m_uFootprint <= kHighWaterBytes / 2; }

private:
    struct CRecvPacket {
        std::vector<uint8_t> data;
        IpPortPair source;
        size_t bytesRead = 0;

        size_t Footprint() const { return sizeof(*this) + data.size(); }
    };

    std::list<CRecvPacket> m_Packets;
    size_t m_uFootprint = 0;
    bool m_bRealTime = false;
};
