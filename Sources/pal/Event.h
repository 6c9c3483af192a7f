// A flag that threads can wait for. Owned by whoever waits on it; any thread may call any operation.
#pragma once

#include "Sources/pal/Lock.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace PAL {

class Event {
public:
    static constexpr bool kManualReset = false;
    static constexpr bool kAutoReset = true;

    // Either kind stays set until Reset. They differ in how many of the threads already waiting a Set releases: all
    // of them, or with auto-reset only one.
    explicit Event(bool bAutoReset = kManualReset);

    // Releases the current waiters even when a Reset follows at once.
    void Set();
    void Reset();
    bool IsSet() const { return m_bSet; }
    // True when the event is set within the time. -1 (or any negative time) waits without limit.
    bool Wait(int timeoutMs);

private:
    friend int WaitForEvents(std::span<Event* const> events, int timeoutMs);
    struct Waiter;

    static int WaitForAny(std::span<Event* const> events, int timeoutMs);
    void Enlist(Waiter& waiter);
    void Dismiss(Waiter& waiter);

    const bool m_bAutoReset;
    std::atomic<bool> m_bSet = false;
    Mutex m_mutex;
    std::vector<Waiter*> m_waiters;
};

constexpr int kWaitTimedOut = -1;
constexpr int kWaitBadArgument = -2;

// The index of the first event that is set within the time, which is then reset; else one of the two results above.
int WaitForEvents(std::span<Event* const> events, int timeoutMs);
int WaitForEvent(Event* pEvent, int timeoutMs);

} // namespace PAL
