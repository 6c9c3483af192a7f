// IPv4 transport addresses. Plain values without a lock; addresses and ports are in network byte order.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

struct IpPortPair {
    uint32_t m_u32Ip = 0;
    uint16_t m_u16Port = 0;

    bool IsValid() const { return m_u32Ip != 0 && m_u16Port != 0; }
    std::string ToString() const;
    auto operator<=>(const IpPortPair&) const = default;
};

// An address together with the host text it came from.
struct IpPort {
    std::string m_sHost;
    uint32_t m_u32Ip = 0;
    uint16_t m_u16Port = 0;

    IpPort() = default;
    IpPort(uint32_t ip, uint16_t port) { Set(ip, port); }
    explicit IpPort(IpPortPair pair) { SetAddrPort(pair); }

    void Clear();
    bool IsValid() const { return GetAddrPort().IsValid(); }
    bool IsHostOnPort443() const;
    // The host text plays no part.
    bool operator==(const IpPort& other) const { return GetAddrPort() == other.GetAddrPort(); }

    IpPortPair GetAddrPort() const { return {m_u32Ip, m_u16Port}; }
    // Setting the address also makes the host text its dotted form.
    IpPort& SetAddrPort(IpPortPair pair);
    void SetIp(uint32_t ip);
    void Set(uint32_t ip, uint16_t port);
    // "host:port"
    std::string ToString() const;
};

std::string FormatIpAndPort(uint32_t ip, uint16_t port);

// A STUN or TURN server with the retransmission values of RFC 5389, section 7.2.
struct CStunServerAddress : IpPort {
    static constexpr int32_t kDefaultRtoMs = 500;
    static constexpr int32_t kDefaultRc = 7;
    static constexpr int32_t kDefaultRm = 16;
    static constexpr int32_t kDefaultTiMs = 39500;

    int32_t m_iRc;         // Transmissions of a request over UDP.
    int32_t m_iRm;         // The last wait, as a multiple of the initial RTO.
    int32_t m_iTi;         // Time-out of a transaction over TCP or TLS, ms.
    int32_t m_iCurrentRto; // Last measured, ms. Read it through GetRto.
    int32_t m_iInitialRto;
    int64_t m_i64TimeStamp; // Of the construction or the last measurement.
    // The name that the application gave (for an SRV name, its domain): what the server's certificate must carry.
    std::string m_sTlsName;

    CStunServerAddress() : CStunServerAddress(IpPort()) {}
    explicit CStunServerAddress(const IpPort& address, int32_t initialRto = kDefaultRtoMs, int32_t rc = kDefaultRc,
                                int32_t rm = kDefaultRm, int32_t ti = kDefaultTiMs);

    void UpdateRto(int32_t measuredRtoMs);
    // The measured RTO while it is less than ten minutes old, else the initial one.
    int32_t GetRto() const;
};
