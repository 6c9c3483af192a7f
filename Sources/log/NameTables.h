// The texts that log lines use for the engine's type codes. Constant.
#pragma once

#include <array>
#include <cstddef>

// By EQvOverallFirewallType.
inline constexpr std::array FirewallTypeNames = {"Unknown", "None", "NAT", "TCP only", "Proxy only", "Blocked"};

// By EQvConnectionType.
inline constexpr std::array ConnectionTypeNames = {"Unknown",   "P2P",        "UDP Relay", "TCP Relay",
                                                   "TLS Relay", "HTTP Relay", "Failed"};

// By EQvFirewallType.
inline constexpr std::array NatTypeShortNames = {
    "unknown",         "none",   "nat1", "nat2", "nat3", "nat4", "nat5", "nat6", "nat7", "tcp1", "tcp2", "proxy",
    "proxy-auth-fail", "blocked"};

// The table's name for a number or an enumerator; its first for a code outside it.
template <size_t Size, typename Code>
constexpr const char* LookUpName(const std::array<const char*, Size>& names, Code code)
{
    const auto index = static_cast<size_t>(code);
    return names[index < Size ? index : 0];
}

template <typename Code>
constexpr const char* GetFirewallTypeName(Code code)
{
    return LookUpName(NatTypeShortNames, code);
}
