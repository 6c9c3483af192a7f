// Address texts and checks.
#include "Sources/pal/PALnetwork.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/text/ByteReader.h"
#include "Sources/text/JoinText.h"
#include "Sources/text/PALserializable.h"
#include "Sources/text/TextUtil.h"

#include <algorithm>

namespace PAL::Network {

namespace {

// Converts IPv4 addresses and ports between network-order integers, text and serialized bytes.
// ScanDottedQuad serves both IsDottedQuad, which tests the shape, and ParseDottedQuad, which also
// refuses empty parts. ParseAddrPort does more than parse: its host part goes through ResolveHost,
// so it can block on a name lookup.
constexpr size_t kMaxDottedQuadLength = 15;

struct DottedQuad {
    // Has to start at 0, since the scan shifts each part in from the right.
    uint32_t m_hostOrderIp = 0;
    bool m_bHasEmptyPart = false;
};

bool ScanDottedQuad(std::string_view text, DottedQuad& quad)
{
    if (text.size() > kMaxDottedQuadLength || std::count(text.begin(), text.end(), '.') != 3)
        return false;
    for (int i = 0; i < 4; ++i) {
        const std::string_view part = text.substr(0, text.find('.'));
        // Drops the part and its dot; the last part has no dot, so the minimum keeps the removal
        // within the text.
        text.remove_prefix(std::min(part.size() + 1, text.size()));
        uint32_t value = 0;
        if (part.empty())
            quad.m_bHasEmptyPart = true;
        else if (!ParseDecimal(value, part) || value > UINT8_MAX)
            return false;
        quad.m_hostOrderIp = quad.m_hostOrderIp << 8 | value;
    }
    return true;
}

} // namespace

std::string IpToString(uint32_t ip)
{
    const uint32_t value = NetworkToHost32(ip);
    return JoinText(value >> 24, '.', value >> 16 & 0xFF, '.', value >> 8 & 0xFF, '.', value & 0xFF);
}

std::string IpToStdString(uint32_t ip)
{
    return IpToString(ip);
}

void IpToText(uint32_t ip, std::span<char> buffer)
{
    if (!buffer.empty())
        buffer[IpToString(ip).copy(buffer.data(), buffer.size() - 1)] = '\0';
}

std::string IpPortToString(uint32_t ip, uint16_t port)
{
    return FormatIpAndPort(ip, port);
}

std::string AddrPortToString(IpPortPair pair)
{
    return pair.ToString();
}

std::string HostIpPortToString(uint32_t hostOrderIp, uint16_t hostOrderPort)
{
    return FormatIpAndPort(HostToNetwork32(hostOrderIp), HostToNetwork16(hostOrderPort));
}

std::string IntToString(int32_t value)
{
    return ::IntToString(value);
}

std::string UIntToString(uint32_t value)
{
    return ::UIntToString(value);
}

std::string UInt64ToString(uint64_t value)
{
    return JoinText(value);
}

bool IsDottedQuad(std::string_view text)
{
    DottedQuad quad;
    return ScanDottedQuad(text, quad);
}

bool ParseDottedQuad(std::string_view text, uint32_t& ip)
{
    DottedQuad quad;
    const bool bValid = ScanDottedQuad(text, quad) && !quad.m_bHasEmptyPart;
    ip = bValid ? HostToNetwork32(quad.m_hostOrderIp) : 0;
    return bValid;
}

bool IsPrivateAddress(uint32_t ip)
{
    return (ip & MakeIpv4(255, 0, 0, 0)) == MakeIpv4(10, 0, 0, 0) ||
           (ip & MakeIpv4(255, 255, 0, 0)) == MakeIpv4(192, 168, 0, 0);
}

bool ParseAddrPort(std::string_view text, IpPortPair& pair)
{
    pair = {};
    const size_t colon = text.find(':');
    uint32_t port = 0;
    // The port is checked first, so a malformed one costs no name lookup.
    if (colon == text.npos || !ParseDecimal(port, text.substr(colon + 1)) || port > UINT16_MAX)
        return false;
    const uint32_t ip = ResolveHost(text.substr(0, colon));
    if (ip == 0)
        return false;
    pair = {ip, HostToNetwork16(static_cast<uint16_t>(port))};
    return true;
}

void SerializeAddrPort(std::vector<uint8_t>& bytes, IpPortPair pair)
{
    // Swapped to host order before writing; DeserializeAddrPort reads the fields in this same
    // order and swaps them back.
    SerializeUInt32(bytes, NetworkToHost32(pair.m_u32Ip));
    SerializeUInt16(bytes, NetworkToHost16(pair.m_u16Port));
}

bool DeserializeAddrPort(ByteReader& reader, IpPortPair& pair)
{
    pair.m_u32Ip = HostToNetwork32(DeserializeUInt32(reader));
    pair.m_u16Port = HostToNetwork16(DeserializeUInt16(reader));
    // The pair has been overwritten by now even when the reader ran short, so it counts only if
    // this is true.
    return reader.IsOk();
}

} // namespace PAL::Network
