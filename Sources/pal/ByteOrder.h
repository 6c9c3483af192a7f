// Network byte order without the system's networking headers, and views between text and bytes. Pure functions.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace PAL {

constexpr uint16_t HostToNetwork16(uint16_t value)
{
    return std::endian::native == std::endian::big ? value : __builtin_bswap16(value);
}

constexpr uint32_t HostToNetwork32(uint32_t value)
{
    return std::endian::native == std::endian::big ? value : __builtin_bswap32(value);
}

constexpr uint16_t NetworkToHost16(uint16_t value)
{
    return HostToNetwork16(value);
}

constexpr uint32_t NetworkToHost32(uint32_t value)
{
    return HostToNetwork32(value);
}

// The address a.b.c.d in network order.
constexpr uint32_t MakeIpv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return HostToNetwork32(uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | d);
}

// Unchecked access to big-endian fields at any alignment. Input from outside goes through ByteReader.
constexpr uint16_t ReadBigEndian16(const uint8_t* pBytes)
{
    return static_cast<uint16_t>(pBytes[0] << 8 | pBytes[1]);
}

constexpr uint32_t ReadBigEndian32(const uint8_t* pBytes)
{
    return uint32_t{ReadBigEndian16(pBytes)} << 16 | ReadBigEndian16(pBytes + 2);
}

constexpr void WriteBigEndian16(uint8_t* pBytes, uint16_t value)
{
    pBytes[0] = static_cast<uint8_t>(value >> 8);
    pBytes[1] = static_cast<uint8_t>(value);
}

constexpr void WriteBigEndian32(uint8_t* pBytes, uint32_t value)
{
    WriteBigEndian16(pBytes, static_cast<uint16_t>(value >> 16));
    WriteBigEndian16(pBytes + 2, static_cast<uint16_t>(value));
}

inline void AppendBigEndian16(std::vector<uint8_t>& bytes, uint16_t value)
{
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value));
}

inline void AppendBigEndian32(std::vector<uint8_t>& bytes, uint32_t value)
{
    AppendBigEndian16(bytes, static_cast<uint16_t>(value >> 16));
    AppendBigEndian16(bytes, static_cast<uint16_t>(value));
}

inline std::span<const uint8_t> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string_view AsText(std::span<const uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace PAL
