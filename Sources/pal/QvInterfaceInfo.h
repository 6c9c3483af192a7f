// One IPv4 address of a local network interface. A plain value.
#pragma once

#include <cstdint>
#include <string>

// In order of preference.
enum class EQvInterfaceType : int32_t {
    Ethernet = 0,
    Wireless = 1,
    Tunnel = 2,
    Other = 3,
    Loopback = 4,
    Unknown = 5,
};

struct QvInterfaceInfo {
    uint32_t m_u32Address = 0; // Network order.
    EQvInterfaceType m_eType = EQvInterfaceType::Unknown;
    std::string m_sName;
    bool m_bRunning = false;

    std::string ToString() const;
};
