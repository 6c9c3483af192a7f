#include "dnslookuplib/DnsResult.h"

#include "Sources/log/Assert.h"
#include "Sources/pal/ByteOrder.h"

namespace {

// Targets are looked up side by side, so that one whose name server is silent cannot use up the time of the others.
// The limit keeps a huge reply from turning into a flood of queries.
constexpr int kMaxOutstandingQueries = 16;

// The root as target means "no such service here".
bool IsUsable(const DnsSrvRecord& record)
{
    return !record.target.empty() && record.port != 0 && record.port != UINT16_MAX;
}

} // namespace

void DnsResult::lookupA(const std::string& host)
{
    m_vTargets.push_back({host});
}

void DnsResult::lookupSRV(const DnsSrvName& name)
{
    ++m_iOutstandingQueries;
    m_interface.QuerySrv(name.prefix + '.' + name.domain, [this, prefix = name.prefix](std::span<const uint8_t> reply) {
        --m_iOutstandingQueries;
        onSrvReply(ParseSrvReply(reply, prefix));
    });
}

void DnsResult::onSrvReply(DnsSrvReply reply)
{
    for (size_t stray = 0; stray < reply.straySrvRecords; ++stray)
        AssertionHandler("!m_PreferredNAPTR.key.empty()", "DnsResult", __LINE__, "", "");
    OrderSrvRecords(reply.records);
    for (const DnsSrvRecord& record : reply.records) {
        if (IsUsable(record))
            m_vTargets.push_back(
                {record.target, PAL::HostToNetwork16(record.port), reply.extraAddresses[record.target]});
    }
}

bool DnsResult::advance()
{
    while (m_nNextTarget < m_vTargets.size() && m_iOutstandingQueries < kMaxOutstandingQueries) {
        const size_t index = m_nNextTarget++;
        if (!m_vTargets[index].addresses.empty())
            continue;
        ++m_iOutstandingQueries;
        m_interface.QueryAddresses(m_vTargets[index].host, [this, index](std::vector<uint32_t> addresses) {
            --m_iOutstandingQueries;
            m_vTargets[index].addresses = std::move(addresses);
        });
    }
    return m_iOutstandingQueries > 0;
}

std::vector<IpPortPair> DnsResult::results() const
{
    std::vector<IpPortPair> results;
    for (const Target& target : m_vTargets) {
        for (const uint32_t address : target.addresses)
            results.push_back({address, target.port});
    }
    return results;
}
