#include "Sources/pal/Clock.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>

namespace PAL {

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr int64_t kMicrosecondsPerSecond = 1000000;

std::atomic<int64_t> g_advanceMs = 0;

int64_t ReadMicroseconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec * kMicrosecondsPerSecond + now.tv_nsec / 1000;
}

} // namespace

int64_t GetTimeMs()
{
    // Unlike CLOCK_MONOTONIC this one runs on while the machine is suspended, as do the lifetimes at the servers.
    static const int64_t epochOffset = ReadMicroseconds(CLOCK_REALTIME) - ReadMicroseconds(CLOCK_BOOTTIME);
    return (epochOffset + ReadMicroseconds(CLOCK_BOOTTIME)) / 1000 + g_advanceMs;
}

void AdvanceClock(int64_t ms)
{
    g_advanceMs += std::max<int64_t>(ms, 0);
}

Deadline::Deadline(int64_t timeoutMs) : m_endMs(timeoutMs < 0 ? kNever : GetTimeMs() + timeoutMs) {}

int Deadline::RemainingMs() const
{
    if (m_endMs == kNever)
        return kWaitForever;
    return static_cast<int>(std::clamp<int64_t>(m_endMs - GetTimeMs(), 0, std::numeric_limits<int>::max()));
}

TimeOfDay GetTimeOfDay()
{
    const int64_t now = ReadMicroseconds(CLOCK_REALTIME);
    return {now / kMicrosecondsPerSecond, static_cast<int32_t>(now % kMicrosecondsPerSecond)};
}

bool GetLocalDateAndTime(LocalDate& date, LocalTime& time)
{
    date = {};
    time = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        return false;
    date = {local.tm_mday, local.tm_mon + 1, local.tm_year + 1900};
    time = {local.tm_hour, local.tm_min, local.tm_sec};
    return true;
}

LocalDate GetLocalDate()
{
    LocalDate date;
    LocalTime time;
    GetLocalDateAndTime(date, time);
    return date;
}

LocalTime GetLocalTime()
{
    LocalDate date;
    LocalTime time;
    GetLocalDateAndTime(date, time);
    return time;
}

} // namespace PAL
