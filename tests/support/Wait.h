// Deadlines for tests, and a record that one thread appends to while another waits for an entry.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

/// How long to wait for something that should happen at once, on a machine that may be very busy.
constexpr Millis kPatience = 15s;

inline Millis Since(Clock::time_point start)
{
    return std::chrono::duration_cast<Millis>(Clock::now() - start);
}

/// Asks again and again until `condition` holds; false at the deadline.
template <typename Condition>
[[nodiscard]] bool WaitUntil(Condition condition, Millis timeout = kPatience)
{
    const auto start = Clock::now();
    while (!condition()) {
        if (Since(start) > timeout)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

/// Like WaitUntil, but `condition` must hold at several looks in a row, so that a thread's brief wait for a mutex
/// is not taken for its settled state.
template <typename Condition>
[[nodiscard]] bool WaitUntilSteady(Condition condition, Millis timeout = kPatience)
{
    int inARow = 0;
    return WaitUntil([&] { return (inARow = condition() ? inARow + 1 : 0) == 5; }, timeout);
}

template <typename Entry>
class Recorder {
public:
    void Add(Entry entry)
    {
        const std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
        m_changed.notify_all();
    }

    std::vector<Entry> All() const
    {
        const std::lock_guard lock(m_mutex);
        return m_entries;
    }

    template <typename Match>
    size_t Count(Match match) const
    {
        const std::lock_guard lock(m_mutex);
        return std::count_if(m_entries.begin(), m_entries.end(), match);
    }

    /// True once `count` entries match; earlier ones count too.
    template <typename Match>
    [[nodiscard]] bool WaitFor(Match match, Millis timeout = kPatience, size_t count = 1) const
    {
        std::unique_lock lock(m_mutex);
        size_t seen = 0;
        size_t found = 0;
        return m_changed.wait_for(lock, timeout, [&] {
            for (; seen < m_entries.size(); ++seen)
                found += match(m_entries[seen]) ? 1 : 0;
            return found >= count;
        });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

} // namespace test
