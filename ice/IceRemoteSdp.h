// A peer's SDP, cut into the lines that ICE reads, with the host names of its candidates resolved. A plain value.
// Making one can block on name lookups, so it is done before any lock is taken.
#pragma once

#include "Sources/pal/AbortSignal.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class DnsServiceProviderInterface;

class IceRemoteSdp {
public:
    struct Line {
        std::string text;
        // "c=" for a connection line, otherwise the attribute's name.
        std::string name;
        std::string value;
    };

    struct MediaSection {
        // Empty for an m= line that cannot be read, which matches no medium.
        std::string name;
        // Counts the sections of that name, from 1.
        int serial = 0;
        uint16_t port = 0;
        std::vector<Line> lines;
    };

    // Without a provider no address is resolved.
    IceRemoteSdp(std::string text, DnsServiceProviderInterface* dnsServiceProvider, const PAL::AbortSignalPtr& abort);

    const std::string& GetText() const { return m_sText; }
    const std::vector<Line>& GetSessionLines() const { return m_sessionLines; }
    // One for each m= line.
    const std::vector<MediaSection>& GetMediaSections() const { return m_mediaSections; }
    // There is an m= line, and every medium that is not refused has a candidate line.
    bool IndicatesIce() const;
    // In network order: 0 for a name that did not resolve, nothing when there was no provider.
    std::optional<uint32_t> FindAddress(const std::string& host) const;

private:
    void Split();
    void ResolveCandidates(DnsServiceProviderInterface& provider, const PAL::AbortSignalPtr& abort);

    std::string m_sText;
    std::vector<Line> m_sessionLines;
    std::vector<MediaSection> m_mediaSections;
    std::map<std::string, uint32_t> m_addresses;
};
