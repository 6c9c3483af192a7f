#include "store/DnsCache.h"

namespace {

constexpr size_t kEvictionThreshold = 1000;

} // namespace

std::vector<IpPortPair> DnsCache::Get(const std::string& name) const
{
    PAL::Critical_Section lock(m_mutex);
    const auto found = m_mapResults.find(name);
    return found == m_mapResults.end() ? std::vector<IpPortPair>() : found->second;
}

void DnsCache::Add(const std::string& name, const std::vector<IpPortPair>& results)
{
    PAL::Critical_Section lock(m_mutex);
    if (m_mapResults.contains(name))
        return;
    if (m_mapResults.size() > kEvictionThreshold)
        m_mapResults.erase(m_mapResults.begin());
    m_mapResults.emplace(name, results);
}
