/*
 * Drives a lookup from start to finish on the calling thread: a DnsResult holds the queries and
 * their answers, and Collect() alternates between starting what is due and waiting on m_interface,
 * until nothing is outstanding or the time budget, an abort or repeated wait errors end it. The
 * answers are copied to m_vResults, which the next call clears.
 */
#include "dnslookuplib/DnsResolve.h"

#include "Sources/log/LogFile.h"
#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/Clock.h"
#include "Sources/pal/PALnetwork.h"
#include "Sources/pal/Random.h"
#include "dnslookuplib/DnsResult.h"

namespace {

constexpr int kBudgetMs = 3000;
constexpr int kMaxWaitErrorsInARow = 10;
constexpr int kResultLogLevel = 6;

// Lookups overlap, so the first one opens the shared log and the last one closes it.
class SharedDnsLog {
public:
    static SharedDnsLog& Get()
    {
        // Never destroyed, so lookups still running while the process exits find a valid mutex.
        static SharedDnsLog& log = *new SharedDnsLog;
        return log;
    }

    void Join()
    {
        PAL::Critical_Section lock(m_mutex);
        LogFile& file = GetDnsLog();
        if (m_iUsers++ == 0) {
            file.Enable(true);
            CreateLogDirectory();
            file.SetName(GetLogBaseName("SRVLookup"));
            file.Open();
        }
        file.Write("*** DNS Lookup Resolver constructed.");
        file.Write("+-----------------------------------+.");
        file.Write("+-----  Apr 29 2016  19:21:06  -----+.");
        file.Write("+-----------------------------------+.");
    }

    void Leave()
    {
        PAL::Critical_Section lock(m_mutex);
        if (--m_iUsers == 0)
            GetDnsLog().Close();
    }

private:
    PAL::Mutex m_mutex;
    int m_iUsers = 0;
};

void Shuffle(std::vector<IpPortPair>& results)
{
    // With three entries, the last is swapped with one of indexes 0 to 2, then the second with 0
    // or 1.
    for (size_t left = results.size(); left > 1; --left)
        std::swap(results[left - 1], results[PAL::RandomUInt16() % left]);
}

} // namespace

DnsResolve::DnsResolve(const DnsSocketBinding& binding) : m_interface(binding), m_bLogging(IsLogEnabled(LogModule::Dns))
{
    // m_bLogging is read once and const, so each Join() meets its Leave() even if the log setting
    // changes in between.
    if (m_bLogging)
        SharedDnsLog::Get().Join();
}

DnsResolve::~DnsResolve()
{
    if (m_bLogging)
        SharedDnsLog::Get().Leave();
}

int DnsResolve::Resolve(const std::string& host, const PAL::AbortSignalPtr& abort)
{
    m_vResults.clear();
    if (!m_interface.IsValid())
        return 0;
    DnsResult result(m_interface);
    result.lookupA(host);
    const int count = Collect(result, abort);
    for (const IpPortPair& address : m_vResults)
        LogResult("DNS Result ip:  ", PAL::Network::IpToString(address.m_u32Ip));
    Shuffle(m_vResults);
    return count;
}

int DnsResolve::Lookup(const std::string& srvName, const PAL::AbortSignalPtr& abort)
{
    m_vResults.clear();
    const std::optional<DnsSrvName> name = SplitSrvName(srvName);
    // A name that SplitSrvName() rejects gives 0, the same as no address found.
    if (!name || !m_interface.IsValid())
        return 0;
    DnsResult result(m_interface);
    result.lookupSRV(*name);
    const int count = Collect(result, abort);
    for (const IpPortPair& address : m_vResults) {
        LogResult("SRV Result ip:  ", PAL::Network::IpToString(address.m_u32Ip));
        LogResult("SRV Result port: ", std::to_string(PAL::NetworkToHost16(address.m_u16Port)));
    }
    return count;
}

int DnsResolve::Collect(DnsResult& result, const PAL::AbortSignalPtr& abort)
{
    const PAL::Deadline deadline(kBudgetMs);
    int waitErrors = 0;
    bool gaveUp = false;
    // advance() is called each round, because an SRV answer adds hosts to look up.
    while (!gaveUp && result.advance()) {
        gaveUp = deadline.HasPassed() || PAL::IsRaised(abort) || waitErrors == kMaxWaitErrorsInARow;
        // A good wait resets the count, so only ten failures in a row end the lookup.
        if (!gaveUp)
            waitErrors = m_interface.Process(deadline.RemainingMs(), abort) ? 0 : waitErrors + 1;
    }
    m_vResults = result.results();
    // Partial results count as success: after giving up with two addresses this returns 2, with
    // none kGaveUp.
    return gaveUp && m_vResults.empty() ? kGaveUp : static_cast<int>(m_vResults.size());
}

void DnsResolve::LogResult(const char* text, const std::string& value) const
{
    if (m_bLogging && GetDnsLog().GetLevel() >= kResultLogLevel)
        GetDnsLog().Write(text, value);
}
