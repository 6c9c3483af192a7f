#include "Sources/relay/StreamSplitter.h"

#include "stun/StunMessage.h"
#include "stun/StunWire.h"

#include <utility>

using namespace StunWire;

size_t CStreamSplitter::StandardTurnItemSize(std::span<const uint8_t> start)
{
    if (start.size() < kChannelDataHeaderSize)
        return kChannelDataHeaderSize;
    if (CBaseStunMessage::IsStunPacket(start))
        return kStunHeaderSize + LengthField(start);
    return kChannelDataHeaderSize + Padded(LengthField(start));
}

size_t CStreamSplitter::MsTurnItemSize(std::span<const uint8_t> start)
{
    if (start.size() < kMsTurnFrameHeaderSize)
        return kMsTurnFrameHeaderSize;
    return (IsMsTurnFrame(start) ? kMsTurnFrameHeaderSize : kStunHeaderSize) + LengthField(start);
}

size_t CStreamSplitter::LengthFrameSize(std::span<const uint8_t> start)
{
    return kLengthPrefixSize + ByteReader(start).ReadUInt16();
}

std::optional<std::span<const uint8_t>> CStreamSplitter::Next(std::span<const uint8_t>& bytes, ItemSize sizeOf,
                                                              Storage& storage)
{
    const auto take = [&bytes](size_t count) { return std::exchange(bytes, bytes.subspan(count)).first(count); };
    if (m_vPartial.empty() && sizeOf(bytes) <= bytes.size())
        return take(sizeOf(bytes));

    while (m_vPartial.size() < sizeOf(m_vPartial)) {
        if (bytes.empty())
            return std::nullopt;
        const auto more = take(std::min(GetMissing(sizeOf), bytes.size()));
        m_vPartial.insert(m_vPartial.end(), more.begin(), more.end());
    }
    return storage.emplace_back(std::exchange(m_vPartial, {}));
}
