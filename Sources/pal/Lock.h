// The engine's recursive mutex and its scoped locks. A mutex belongs to the object whose state it guards; any thread
// may lock it. Releasing a thread's last lock runs the callouts that it put off (see Callout.h).
#pragma once

#include <cstddef>
#include <memory>

namespace PAL {

class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

private:
    friend class Critical_Section;
    friend class Condition;

    // Room for the Boost mutex, which stays out of the headers.
    alignas(8) std::byte m_storage[48];
};

using MutexPtr = std::shared_ptr<Mutex>;

// Holds a mutex for its scope. The mutex must outlive it.
class Critical_Section {
public:
    explicit Critical_Section(Mutex& mutex);
    explicit Critical_Section(Mutex* pMutex) : Critical_Section(*pMutex) {}
    explicit Critical_Section(const MutexPtr& pMutex) : Critical_Section(*pMutex) {}
    ~Critical_Section();
    Critical_Section(const Critical_Section&) = delete;
    Critical_Section& operator=(const Critical_Section&) = delete;

private:
    friend class Condition;

    Mutex& m_mutex;
};

// A Critical_Section that also yields the processor after unlocking. Not for per-packet paths.
class ScopedLock {
public:
    explicit ScopedLock(Mutex& mutex) : m_section(mutex) {}
    explicit ScopedLock(Mutex* pMutex) : m_section(pMutex) {}
    explicit ScopedLock(const MutexPtr& pMutex) : m_section(pMutex) {}

private:
    struct YieldOnExit {
        ~YieldOnExit();
    };

    YieldOnExit m_yield; // Declared first, so that it runs after the unlock.
    Critical_Section m_section;
};

// A condition variable. A wait releases one level of the mutex, so the waiter must hold it exactly once. It may
// wake without a notification: check the condition in a loop.
class Condition {
public:
    Condition();
    ~Condition();

    void NotifyOne();
    void NotifyAll();
    void Wait(Critical_Section& lock);
    // False on time-out, and at once for a negative time-out.
    bool Wait(Critical_Section& lock, int timeoutMs);

private:
    struct Variable;
    const std::unique_ptr<Variable> m_pVariable;
};

} // namespace PAL
