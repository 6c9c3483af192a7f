// Cuts a byte stream into items whose headers tell their size, keeping an unfinished one between reads.
// A member of ESocket, used under its mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

class CStreamSplitter {
public:
    // The size of the item that starts with these bytes; the size of its header while that is incomplete.
    using ItemSize = size_t (*)(std::span<const uint8_t> start);
    using Storage = std::vector<std::vector<uint8_t>>;

    static size_t StandardTurnItemSize(std::span<const uint8_t> start); // STUN, or ChannelData with its padding
    static size_t MsTurnItemSize(std::span<const uint8_t> start);       // STUN, or an MS-TURN frame
    static size_t LengthFrameSize(std::span<const uint8_t> start);      // RFC 4571

    // Takes the next item off the front of "bytes"; none when they run out first. An item that lies wholly within
    // them is returned in place, and one that began earlier is put into "storage".
    std::optional<std::span<const uint8_t>> Next(std::span<const uint8_t>& bytes, ItemSize sizeOf, Storage& storage);
    // How much can be read without passing the end of the current item.
    size_t GetMissing(ItemSize sizeOf) const { return sizeOf(m_vPartial) - m_vPartial.size(); }
    bool IsInsideItem() const { return !m_vPartial.empty(); }
    void Clear() { m_vPartial = {}; }

private:
    std::vector<uint8_t> m_vPartial;
};
