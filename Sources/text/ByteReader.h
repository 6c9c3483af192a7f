// Reads big-endian fields from bytes that it does not own, never past their end. For one thread.
#pragma once

#include "Sources/pal/ByteOrder.h"

#include <cstdint>
#include <span>
#include <string_view>

// A read that finds too few bytes gives 0 or an empty range, as does every later one. Read a whole record, then ask
// IsOk once.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    bool IsOk() const { return m_bOk; }
    size_t GetPosition() const { return m_position; }
    size_t GetRemaining() const { return m_bOk ? m_bytes.size() - m_position : 0; }
    bool IsAtEnd() const { return GetRemaining() == 0; }

    std::span<const uint8_t> ReadBytes(size_t count)
    {
        m_bOk = m_bOk && count <= GetRemaining();
        if (!m_bOk)
            return {};
        m_position += count;
        return m_bytes.subspan(m_position - count, count);
    }

    std::span<const uint8_t> ReadRest() { return ReadBytes(GetRemaining()); }
    std::string_view ReadText(size_t count) { return PAL::AsText(ReadBytes(count)); }
    void Skip(size_t count) { ReadBytes(count); }

    // In host order.
    uint8_t ReadUInt8() { return ReadNumber<uint8_t>(); }
    uint16_t ReadUInt16() { return ReadNumber<uint16_t>(); }
    uint32_t ReadUInt32() { return ReadNumber<uint32_t>(); }
    uint64_t ReadUInt64() { return ReadNumber<uint64_t>(); }

private:
    template <typename Number>
    Number ReadNumber()
    {
        uint64_t value = 0;
        for (const uint8_t byte : ReadBytes(sizeof(Number)))
            value = value << 8 | byte;
        return static_cast<Number>(value);
    }

    std::span<const uint8_t> m_bytes;
    size_t m_position = 0;
    bool m_bOk = true;
};
