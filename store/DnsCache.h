// Results by name, which is compared exactly. Entries never expire, and the first result for a name stays.
// A DNS service owns one for hosts and one for SRV names; any thread may call it. Its mutex is a leaf.
#pragma once

#include "Sources/pal/IpPort.h"
#include "Sources/pal/Lock.h"

#include <map>
#include <string>
#include <vector>

class DnsCache {
public:
    // Empty when the name is not cached.
    std::vector<IpPortPair> Get(const std::string& name) const;
    void Add(const std::string& name, const std::vector<IpPortPair>& results);

private:
    mutable PAL::Mutex m_mutex;
    std::map<std::string, std::vector<IpPortPair>> m_mapResults;
};
