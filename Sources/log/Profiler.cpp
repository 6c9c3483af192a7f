#include "Sources/log/Profiler.h"

#include "Sources/pal/Clock.h"
#include "Sources/pal/Lock.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t kMaxTimers = 100;
constexpr const char* kOverflowName = "!!too few profilers!!";

struct Timer {
    std::string m_sName;
    int64_t m_minMs = INT64_MAX;
    int64_t m_maxMs = 0;
    int64_t m_totalMs = 0;
    int64_t m_count = 0;
};

struct Table {
    PAL::Mutex m_mutex;
    std::vector<Timer> m_timers;
    std::string m_sTracePath;
    int64_t m_traceThresholdMs = 0;

    Timer& Find(const std::string& name)
    {
        for (Timer& timer : m_timers) {
            if (timer.m_sName == name)
                return timer;
        }
        if (m_timers.size() < kMaxTimers)
            m_timers.push_back({m_timers.size() + 1 < kMaxTimers ? name : kOverflowName});
        return m_timers.back();
    }
};

Table& GetTable()
{
    static Table& table = *new Table; // Never destroyed: threads may outlive the static objects.
    return table;
}

void AppendTrace(const std::string& path, const std::string& name, int64_t startMs, int64_t elapsedMs)
{
    std::FILE* pFile = std::fopen(path.c_str(), "ae");
    if (!pFile)
        return;
    const PAL::LocalTime now = PAL::GetLocalTime();
    std::fprintf(pFile, "%s,%02d:%02d:%02d,%ld,%ld\n", name.c_str(), now.m_hour, now.m_minute, now.m_second, startMs,
                 elapsedMs);
    std::fclose(pFile);
}

} // namespace

Profiler::Profiler(std::string name) : m_sName(std::move(name)), m_i64StartMs(PAL::GetTimeMs()) {}

Profiler::~Profiler()
{
    const int64_t elapsedMs = PAL::GetTimeMs() - m_i64StartMs;
    Table& table = GetTable();
    const PAL::Critical_Section lock(table.m_mutex);
    Timer& timer = table.Find(m_sName);
    timer.m_minMs = std::min(timer.m_minMs, elapsedMs);
    timer.m_maxMs = std::max(timer.m_maxMs, elapsedMs);
    timer.m_totalMs += elapsedMs;
    ++timer.m_count;
    if (!table.m_sTracePath.empty() && elapsedMs > table.m_traceThresholdMs)
        AppendTrace(table.m_sTracePath, m_sName, m_i64StartMs, elapsedMs);
}

bool Profiler::Report(const std::string& path)
{
    std::FILE* pFile = path.empty() ? stdout : std::fopen(path.c_str(), "we");
    if (!pFile)
        return false;
    Table& table = GetTable();
    const PAL::Critical_Section lock(table.m_mutex);
    for (const Timer& timer : table.m_timers)
        std::fprintf(
            pFile, "%-20s\n\tMax Time (ms): %10ld\n\tMin Time (ms): %10ld\n\tAvg Time (ms): %10ld\n\tCount: %10ld\n\n",
            timer.m_sName.c_str(), timer.m_maxMs, timer.m_minMs, timer.m_totalMs / timer.m_count, timer.m_count);
    return (path.empty() ? std::fflush(pFile) : std::fclose(pFile)) == 0;
}

void Profiler::SetTrace(std::string path, int64_t thresholdMs)
{
    Table& table = GetTable();
    const PAL::Critical_Section lock(table.m_mutex);
    table.m_sTracePath = std::move(path);
    table.m_traceThresholdMs = thresholdMs;
}
