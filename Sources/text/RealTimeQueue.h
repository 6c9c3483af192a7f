// A bounded queue of pointers that neither locks nor allocates. Up to the declared number of threads push at a time;
// one thread pops and peeks. It does not own the entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class RealTimeQueue {
public:
    // The size is a power of two. One slot is kept free for each writer.
    RealTimeQueue(uint32_t ulMaxSize, uint32_t ulMaxWriteThreads);

    // False when full.
    bool Push(void* pEntry);
    // False, and a null entry, when none is ready.
    bool Pop(void*& pEntry);
    void* Peek() const;
    uint32_t GetCount() const { return m_count; }

private:
    bool IsHeadReady() const;

    const uint32_t m_mask;
    const uint32_t m_limit;
    const std::unique_ptr<void*[]> m_slots;
    const std::unique_ptr<std::atomic<bool>[]> m_readyFlags;
    std::atomic<uint32_t> m_count = 0;
    std::atomic<uint32_t> m_writeIndex = 0;
    uint32_t m_readIndex = 0;
};
