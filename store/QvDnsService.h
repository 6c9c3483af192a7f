// A store's name lookups: from the cache, else from the system's name servers, else from its STUN or TURN server.
// Owned by the store, whose records it refers to. Lookups run on their callers' threads, side by side.
#pragma once

#include "store/DnsCache.h"
#include "store/QvStoreInterfaces.h"

#include <optional>

class CQvHttpProxyInfo;
class CQvServerInfo;

class CQvDnsService final : public DnsServiceProviderInterface {
public:
    CQvDnsService(const FirewallInformationProviderInterface& firewall, const CQvServerInfo& serverInfo,
                  const CQvHttpProxyInfo& proxyInfo);

    int LookupIPv4Addresses(const std::string& host, std::vector<uint32_t>& addresses,
                            const PAL::AbortSignalPtr& abort) override;
    uint32_t LookupIPv4Address(const std::string& host, const PAL::AbortSignalPtr& abort) override;
    int LookupDnsSrv(const std::string& name, std::vector<IpPortPair>& records,
                     const PAL::AbortSignalPtr& abort) override;

private:
    using Results = std::vector<IpPortPair>;

    // When a lookup asks the ordinary DNS.
    enum class ENormalLookup {
        First,
        HeldOff, // last, because it failed a moment ago
        Skipped, // last, because STUN-DNS has been answering in its place
    };

    Results FindAddresses(const std::string& host, const PAL::AbortSignalPtr& abort);
    Results ResolveHost(const std::string& host, const PAL::AbortSignalPtr& abort);
    ENormalLookup PlanNormalLookup();
    Results LookupNormally(const std::string& host, ENormalLookup turn, const PAL::AbortSignalPtr& abort);
    Results LookupSrvNormally(const std::string& name, const PAL::AbortSignalPtr& abort) const;
    Results AskStunServer(const std::string& name, bool srv, const PAL::AbortSignalPtr& abort) const;

    const FirewallInformationProviderInterface& m_firewall;
    const CQvServerInfo& m_serverInfo;
    const CQvHttpProxyInfo& m_proxyInfo;
    DnsCache m_addressCache;
    DnsCache m_srvCache;

    PAL::Mutex m_mutex; // A leaf; guards the members below.
    bool m_bSkipNormalDns = false;
    // Failures of the ordinary DNS, less the lookups in which STUN-DNS did no better.
    int m_iFailureCount = 0;
    std::optional<int64_t> m_lastFailureTimeMs;
};
