// The clock behind every timer and time-out, and the calendar for log lines. Any thread may call it.
#pragma once

#include <cstdint>

namespace PAL {

constexpr int kWaitForever = -1;

// Milliseconds since 1970: the wall clock as first read, plus the time elapsed since. It never steps back.
int64_t GetTimeMs();
// Moves GetTimeMs forward, for tests of long timers. Waits already asleep are not woken.
void AdvanceClock(int64_t ms);

// The end of a time-out that spans several waits.
class Deadline {
public:
    // A negative time-out never passes.
    explicit Deadline(int64_t timeoutMs);

    // 0 once passed; kWaitForever without a limit.
    int RemainingMs() const;
    bool HasPassed() const { return RemainingMs() == 0; }

private:
    int64_t m_endMs;
};

struct TimeOfDay {
    int64_t m_seconds = 0;
    int32_t m_microseconds = 0;
};

struct LocalDate {
    int m_day = 0;
    int m_month = 0;
    int m_year = 0;
};

struct LocalTime {
    int m_hour = 0;
    int m_minute = 0;
    int m_second = 0;
};

// The wall clock, since 1970-01-01 00:00 UTC.
TimeOfDay GetTimeOfDay();
// All zero (and false) when the local time cannot be had.
LocalDate GetLocalDate();
LocalTime GetLocalTime();
bool GetLocalDateAndTime(LocalDate& date, LocalTime& time);

} // namespace PAL
