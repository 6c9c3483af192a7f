#include "Sources/text/RealTimeQueue.h"

#include "Sources/log/Assert.h"

#include <algorithm>
#include <bit>

namespace {

constexpr uint32_t kMaxSize = 0x8000000;

// After a failed assertion the queue is still safe to use: it takes the nearest size that works.
uint32_t CheckSize(uint32_t ulMaxSize, uint32_t ulMaxWriteThreads)
{
    QV_ASSERT((ulMaxSize & (ulMaxSize - 1)) == 0);
    QV_ASSERT((2 <= ulMaxSize) && (ulMaxSize <= 0x8000000UL));
    QV_ASSERT(ulMaxSize >= ulMaxWriteThreads);
    QV_ASSERT(ulMaxWriteThreads >= 1);
    return std::bit_floor(std::clamp<uint32_t>(ulMaxSize, 2, kMaxSize));
}

} // namespace

RealTimeQueue::RealTimeQueue(uint32_t ulMaxSize, uint32_t ulMaxWriteThreads)
    : m_mask(CheckSize(ulMaxSize, ulMaxWriteThreads) - 1),
      m_limit(m_mask + 1 - std::min(ulMaxWriteThreads, m_mask + 1)), m_slots(std::make_unique<void*[]>(m_mask + 1)),
      m_readyFlags(std::make_unique<std::atomic<bool>[]>(m_mask + 1))
{}

bool RealTimeQueue::Push(void* pEntry)
{
    if (m_count >= m_limit)
        return false;
    const uint32_t slot = m_writeIndex++ & m_mask;
    m_slots[slot] = pEntry;
    m_readyFlags[slot] = true;
    ++m_count;
    return true;
}

bool RealTimeQueue::IsHeadReady() const
{
    return m_count != 0 && m_readyFlags[m_readIndex & m_mask];
}

bool RealTimeQueue::Pop(void*& pEntry)
{
    pEntry = nullptr;
    if (!IsHeadReady())
        return false;
    const uint32_t slot = m_readIndex++ & m_mask;
    pEntry = m_slots[slot];
    m_readyFlags[slot] = false;
    --m_count;
    return true;
}

void* RealTimeQueue::Peek() const
{
    return IsHeadReady() ? m_slots[m_readIndex & m_mask] : nullptr;
}
