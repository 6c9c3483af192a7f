#include "store/QvDnsService.h"

#include "Sources/log/Log.h"
#include "Sources/pal/Clock.h"
#include "dnslookuplib/DnsResolve.h"
#include "store/StoreSockets.h"
#include "store/StunDns.h"

namespace {

constexpr int64_t kHoldOffMs = 10000;
constexpr int kSrvAttempts = 4;

void LogEntries(const std::vector<IpPortPair>& results)
{
    for (size_t i = 0; i < results.size(); ++i)
        Log(6, "CQvDnsService: Entry #", i + 1, ": ", PAL::Network::IpToString(results[i].m_u32Ip));
}

} // namespace

CQvDnsService::CQvDnsService(const FirewallInformationProviderInterface& firewall, const CQvServerInfo& serverInfo,
                             const CQvHttpProxyInfo& proxyInfo)
    : m_firewall(firewall), m_serverInfo(serverInfo), m_proxyInfo(proxyInfo)
{}

int CQvDnsService::LookupIPv4Addresses(const std::string& host, std::vector<uint32_t>& addresses,
                                       const PAL::AbortSignalPtr& abort)
{
    addresses.clear();
    for (const IpPortPair& result : FindAddresses(host, abort))
        addresses.push_back(result.m_u32Ip);
    return static_cast<int>(addresses.size());
}

uint32_t CQvDnsService::LookupIPv4Address(const std::string& host, const PAL::AbortSignalPtr& abort)
{
    const Results results = FindAddresses(host, abort);
    return results.empty() ? 0 : results.front().m_u32Ip;
}

CQvDnsService::Results CQvDnsService::FindAddresses(const std::string& host, const PAL::AbortSignalPtr& abort)
{
    if (host.empty())
        return {};
    if (uint32_t address = 0; PAL::Network::ParseDottedQuad(host, address))
        return {IpPortPair{address}};

    Log(6, "CQvDnsService: Looking in DNS cache for: ", host);
    Results results = m_addressCache.Get(host);
    if (!results.empty()) {
        Log(6, "CQvDnsService: Found entries in DNS cache for:", host);
    } else {
        results = ResolveHost(host, abort);
        if (!results.empty())
            m_addressCache.Add(host, results);
    }
    LogEntries(results);
    return results;
}

CQvDnsService::Results CQvDnsService::ResolveHost(const std::string& host, const PAL::AbortSignalPtr& abort)
{
    const ENormalLookup turn = PlanNormalLookup();
    if (turn == ENormalLookup::First) {
        Log(6, "CQvDnsService: No entry in DNS cache...Performing normal lookup for: ", host);
        if (Results results = LookupNormally(host, turn, abort); !results.empty())
            return results;
        Log(6, "CQvDnsService: Normal DNS lookup failure for: ", host, " will be trying STUN DNS");
    }

    if (Results results = AskStunServer(host, /*srv=*/false, abort); !results.empty()) {
        Log(6, "CQvDnsService: STUN DNS lookup success for: ", host);
        return results;
    }
    Log(6, "CQvDnsService: STUN DNS lookup failed for: ", host);

    if (turn != ENormalLookup::Skipped) {
        PAL::Critical_Section lock(m_mutex);
        --m_iFailureCount;
        m_bSkipNormalDns = false;
    }
    // Standard servers have no STUN-DNS, so one name that does not exist must not cost the others their lookup.
    return turn == ENormalLookup::First ? Results() : LookupNormally(host, turn, abort);
}

CQvDnsService::ENormalLookup CQvDnsService::PlanNormalLookup()
{
    PAL::Critical_Section lock(m_mutex);
    if (m_bSkipNormalDns)
        return ENormalLookup::Skipped;
    m_bSkipNormalDns = m_lastFailureTimeMs && PAL::GetTimeMs() - *m_lastFailureTimeMs < kHoldOffMs;
    return m_bSkipNormalDns ? ENormalLookup::HeldOff : ENormalLookup::First;
}

CQvDnsService::Results CQvDnsService::LookupNormally(const std::string& host, ENormalLookup turn,
                                                     const PAL::AbortSignalPtr& abort)
{
    DnsResolve resolver(GetResolverBinding());
    const int count = resolver.Resolve(host, abort);

    PAL::Critical_Section lock(m_mutex);
    if (count > 0) {
        Log(6, "CQvDnsService: Normal DNS lookup success for: ", host);
        m_iFailureCount = 0;
        m_bSkipNormalDns = false;
    } else if (turn == ENormalLookup::First) {
        m_lastFailureTimeMs = PAL::GetTimeMs();
        if (++m_iFailureCount >= 1)
            m_bSkipNormalDns = true;
    } else if (count == DnsResolve::kGaveUp) {
        m_lastFailureTimeMs = PAL::GetTimeMs();
    }
    return resolver.GetResults();
}

int CQvDnsService::LookupDnsSrv(const std::string& name, std::vector<IpPortPair>& records,
                                const PAL::AbortSignalPtr& abort)
{
    records = m_srvCache.Get(name);
    if (name.empty() || !records.empty())
        return static_cast<int>(records.size());

    records = LookupSrvNormally(name, abort);
    if (records.empty()) {
        records = AskStunServer(name, /*srv=*/true, abort);
        if (!records.empty())
            Log(6, "CQvDnsService::LookupDnsSrv: STUN DNS lookup success for: ", name);
    }
    // An aborted lookup may lack targets, and the cache would never let them in.
    if (!records.empty() && !PAL::IsRaised(abort))
        m_srvCache.Add(name, records);
    return static_cast<int>(records.size());
}

CQvDnsService::Results CQvDnsService::LookupSrvNormally(const std::string& name, const PAL::AbortSignalPtr& abort) const
{
    DnsResolve resolver(GetResolverBinding());
    for (int attemptsLeft = kSrvAttempts - 1; attemptsLeft >= 0 && !PAL::IsRaised(abort); --attemptsLeft) {
        Log(9, "CQvDnsService::LookupDnsSrv looking up ... ", attemptsLeft);
        const int count = resolver.Lookup(name, abort);
        Log(9, "CQvDnsService::LookupDnsSrv call to DnsResolve->Lookup returns >>> For Target: ", name,
            " TargetCount: ", count);
        if (count != DnsResolve::kGaveUp)
            break;
    }
    return resolver.GetResults();
}

CQvDnsService::Results CQvDnsService::AskStunServer(const std::string& name, bool srv,
                                                    const PAL::AbortSignalPtr& abort) const
{
    Results results;
    CStunDns(m_firewall.GetUdpFirewallType(), m_firewall.GetTcpFirewallType(), m_serverInfo, m_proxyInfo)
        .LookupIPv4Address(name, results, srv, abort);
    return results;
}
