// Resolves a host name or an SRV name through the system's name servers, within three seconds.
// Made for one lookup, which runs on the calling thread; lookups on different threads share only the SRVLookup log.
#pragma once

#include "Sources/pal/IpPort.h"
#include "dnslookuplib/DnsInterface.h"

class DnsResult;

class DnsResolve {
public:
    // Nothing was resolved before the time ran out or the abort came. 0 means that the servers know no address.
    static constexpr int kGaveUp = -1;

    explicit DnsResolve(const DnsSocketBinding& binding);
    ~DnsResolve();

    // Both return the number of results, or kGaveUp. The addresses of a host come in random order.
    int Resolve(const std::string& host, const PAL::AbortSignalPtr& abort);
    // For "_service._protocol.domain". The results come in the order of RFC 2782.
    int Lookup(const std::string& srvName, const PAL::AbortSignalPtr& abort);
    // Of the last call, in network order.
    const std::vector<IpPortPair>& GetResults() const { return m_vResults; }

private:
    int Collect(DnsResult& result, const PAL::AbortSignalPtr& abort);
    void LogResult(const char* text, const std::string& value) const;

    DnsInterface m_interface;
    const bool m_bLogging;
    std::vector<IpPortPair> m_vResults;
};
