// One lookup in progress: the hosts it must resolve, in the order of preference, and what has come back for each.
// A local of DnsResolve, used on the thread that runs the lookup.
#pragma once

#include "Sources/pal/IpPort.h"
#include "dnslookuplib/DnsInterface.h"
#include "dnslookuplib/DnsSrv.h"

class DnsResult {
public:
    explicit DnsResult(DnsInterface& interface) : m_interface(interface) {}
    // Cancels the queries that are still outstanding, whose handlers point here.
    ~DnsResult() { m_interface.Cancel(); }
    DnsResult(const DnsResult&) = delete;
    DnsResult& operator=(const DnsResult&) = delete;

    void lookupA(const std::string& host);
    void lookupSRV(const DnsSrvName& name);
    // Starts the host lookups that are due. False when nothing is left to wait for.
    bool advance();
    // What has been resolved so far, in network order. The port is 0 in a lookup of a host.
    std::vector<IpPortPair> results() const;

private:
    struct Target {
        std::string host;
        uint16_t port = 0; // network order
        std::vector<uint32_t> addresses;
    };

    void onSrvReply(DnsSrvReply reply);

    DnsInterface& m_interface;
    std::vector<Target> m_vTargets;
    size_t m_nNextTarget = 0;
    int m_iOutstandingQueries = 0;
};
