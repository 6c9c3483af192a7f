/*
 * Counts both edges of each pass, so an odd count means a pass is running, and lets a closing
 * thread sleep until the count it met has changed. The list of counters is copied before the wait,
 * so its lock is not held while asleep.
 */
#include "engine/QvServingThreads.h"

#include "Sources/pal/Callout.h"

CQvPassCounter::Scope::Scope(CQvPassCounter& counter) : m_Counter(counter)
{
    ++m_Counter.m_u32Edges;
}

CQvPassCounter::Scope::~Scope()
{
    ++m_Counter.m_u32Edges;
    // A pass ends for every packet and is rarely waited for, so the mutex stays off the common path.
    if (m_Counter.m_u32Waiters != 0) {
        PAL::Critical_Section lock(m_Counter.m_Mutex);
        m_Counter.m_PassEnded.NotifyAll();
    }
}

void CQvPassCounter::WaitForCurrentPass()
{
    // If 7 is met, 8 ends the wait, and so does 9 when the next pass has already begun.
    const uint32_t met = m_u32Edges;
    if (met % 2 == 0)
        return;
    PAL::Critical_Section lock(m_Mutex);
    // Announced before the count is read again, while a pass raises the count before it reads the
    // waiters; one side therefore sees the other, and no wake-up is lost.
    ++m_u32Waiters;
    while (m_u32Edges == met)
        m_PassEnded.Wait(lock);
    --m_u32Waiters;
}

std::shared_ptr<CQvPassCounter> CQvServingThreads::AddCounter()
{
    auto counter = std::make_shared<CQvPassCounter>();
    PAL::Critical_Section lock(m_Mutex);
    std::erase_if(m_vCounters, [](const auto& known) { return known.expired(); });
    m_vCounters.push_back(counter);
    return counter;
}

void CQvServingThreads::WaitForCurrentPasses() const
{
    if (!PAL::MayWaitForEngineThreads())
        return;
    std::vector<std::weak_ptr<CQvPassCounter>> counters;
    {
        PAL::Critical_Section lock(m_Mutex);
        counters = m_vCounters;
    }
    for (const auto& known : counters)
        if (const auto counter = known.lock())
            counter->WaitForCurrentPass();
}
