#include "Sources/pal/Event.h"

#include <algorithm>
#include <chrono>

namespace PAL {

// One call of Wait. A Set marks it, so that a Reset before the thread runs again cannot take the wake-up back.
struct Event::Waiter {
    Mutex m_mutex;
    Condition m_released;
    Event* m_pReleasedBy = nullptr;

    bool Release(Event& event)
    {
        const Critical_Section lock(m_mutex);
        if (m_pReleasedBy)
            return false;
        m_pReleasedBy = &event;
        m_released.NotifyOne();
        return true;
    }

    void Wait(int timeoutMs)
    {
        using namespace std::chrono;
        const auto end = steady_clock::now() + milliseconds(timeoutMs);
        Critical_Section lock(m_mutex);
        while (!m_pReleasedBy) {
            const auto remainingMs = static_cast<int>(ceil<milliseconds>(end - steady_clock::now()).count());
            if (timeoutMs < 0)
                m_released.Wait(lock);
            else if (remainingMs <= 0 || !m_released.Wait(lock, remainingMs))
                return;
        }
    }
};

Event::Event(bool bAutoReset) : m_bAutoReset(bAutoReset) {}

void Event::Set()
{
    const Critical_Section lock(m_mutex);
    if (m_bSet.exchange(true))
        return;
    for (Waiter* pWaiter : m_waiters) {
        if (pWaiter->Release(*this) && m_bAutoReset)
            break;
    }
}

void Event::Reset()
{
    m_bSet = false;
}

bool Event::Wait(int timeoutMs)
{
    Event* const pThis = this;
    return WaitForAny({&pThis, 1}, timeoutMs) == 0;
}

void Event::Enlist(Waiter& waiter)
{
    const Critical_Section lock(m_mutex);
    if (m_bSet)
        waiter.Release(*this);
    else
        m_waiters.push_back(&waiter);
}

void Event::Dismiss(Waiter& waiter)
{
    const Critical_Section lock(m_mutex);
    std::erase(m_waiters, &waiter);
}

int Event::WaitForAny(std::span<Event* const> events, int timeoutMs)
{
    Waiter waiter;
    for (Event* pEvent : events)
        pEvent->Enlist(waiter);
    waiter.Wait(timeoutMs);
    for (Event* pEvent : events)
        pEvent->Dismiss(waiter);

    const auto found = std::find(events.begin(), events.end(), waiter.m_pReleasedBy);
    return found == events.end() ? kWaitTimedOut : static_cast<int>(found - events.begin());
}

int WaitForEvents(std::span<Event* const> events, int timeoutMs)
{
    if (events.empty() || std::find(events.begin(), events.end(), nullptr) != events.end())
        return kWaitBadArgument;
    const int index = Event::WaitForAny(events, timeoutMs);
    if (index >= 0)
        events[index]->Reset();
    return index;
}

int WaitForEvent(Event* pEvent, int timeoutMs)
{
    return WaitForEvents({&pEvent, 1}, timeoutMs);
}

} // namespace PAL
