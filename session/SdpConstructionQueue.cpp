#include "session/SdpConstructionQueue.h"

#include <utility>

SdpConstructionQueue::Scope::Scope(SdpConstructionQueue& queue) : m_Queue(queue)
{
    PAL::Critical_Section lock(m_Queue.m_Mutex);
    if (m_Queue.m_nUnderWay++ == 0)
        m_Queue.m_Idle.Reset();
}

SdpConstructionQueue::Scope::~Scope()
{
    PAL::Critical_Section lock(m_Queue.m_Mutex);
    if (--m_Queue.m_nUnderWay == 0)
        m_Queue.m_Idle.Set();
}

bool SdpConstructionQueue::Push(SdpConstructionJob job)
{
    PAL::Critical_Section lock(m_Mutex);
    m_Jobs.push_back(std::move(job));
    return !std::exchange(m_bServed, true);
}

std::optional<SdpConstructionJob> SdpConstructionQueue::Pop()
{
    PAL::Critical_Section lock(m_Mutex);
    if (m_Jobs.empty()) {
        m_bServed = false;
        return std::nullopt;
    }
    SdpConstructionJob job = std::move(m_Jobs.front());
    m_Jobs.pop_front();
    return job;
}

void SdpConstructionQueue::Abandon()
{
    PAL::Critical_Section lock(m_Mutex);
    m_Jobs.clear();
    m_bServed = false;
}
