// Lets a closing thread wait until the threads that run timers and poll handlers have left their current pass.
// Each serving loop owns a counter; the shared objects own the list of them. Any thread may wait.
#pragma once

#include "Sources/pal/Lock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// A waiter is let go when the pass it met has ended, even if the next has begun, so it cannot starve.
class CQvPassCounter {
public:
    // Marks one pass, on the serving thread.
    class Scope {
    public:
        explicit Scope(CQvPassCounter& counter);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CQvPassCounter& m_Counter;
    };

    void WaitForCurrentPass();

private:
    std::atomic<uint32_t> m_u32Edges = 0; // odd during a pass
    std::atomic<uint32_t> m_u32Waiters = 0;
    PAL::Mutex m_Mutex;
    PAL::Condition m_PassEnded;
};

class CQvServingThreads {
public:
    // The counter is waited for as long as somebody holds it.
    std::shared_ptr<CQvPassCounter> AddCounter();
    // The caller holds no lock. On an engine thread or in a handler, which may be that very pass, it returns at once.
    void WaitForCurrentPasses() const;

private:
    mutable PAL::Mutex m_Mutex;
    std::vector<std::weak_ptr<CQvPassCounter>> m_vCounters;
};
