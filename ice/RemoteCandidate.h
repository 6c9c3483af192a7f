// One entry of an "a=remote-candidates:" line, or a component's default destination. A plain value.
#pragma once

#include <cstdint>
#include <string>

class CCandidate;

inline constexpr char kUnspecifiedHost[] = "0.0.0.0";

struct CRemoteCandidate {
    CRemoteCandidate() = default;
    CRemoteCandidate(uint32_t entryComponentId, std::string entryAddress, uint16_t entryPort);
    explicit CRemoteCandidate(const CCandidate& candidate);

    bool operator==(const CRemoteCandidate&) const = default;
    bool operator==(const CCandidate& candidate) const { return *this == CRemoteCandidate(candidate); }

    // "1 192.0.2.1 500"
    std::string ToString() const;
    static std::string FormatCandidate(const CCandidate& candidate) { return CRemoteCandidate(candidate).ToString(); }

    uint32_t componentId = 1;
    std::string address = kUnspecifiedHost;
    uint16_t port = 0; // host order
};
