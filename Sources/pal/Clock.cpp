#include "Sources/pal/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <limits>

namespace PAL {

namespace {

constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr int64_t kMicrosecondsPerSecond = 1000000;

std::atomic<int64_t> g_advanceMs = 0;

template <typename Clock>
int64_t ReadMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

} // namespace

int64_t GetTimeMs()
{
    using std::chrono::steady_clock;
    static const int64_t epochOffset = ReadMicroseconds<std::chrono::system_clock>() - ReadMicroseconds<steady_clock>();
    return (epochOffset + ReadMicroseconds<steady_clock>()) / 1000 + g_advanceMs;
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
    const int64_t now = ReadMicroseconds<std::chrono::system_clock>();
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
