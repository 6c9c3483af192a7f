#include "Sources/pal/Lock.h"

#include "Sources/pal/ThreadState.h"

#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <new>
#include <sched.h>

namespace PAL {

namespace {

boost::recursive_mutex& Native(std::byte* pStorage)
{
    return *std::launder(reinterpret_cast<boost::recursive_mutex*>(pStorage));
}

} // namespace

Mutex::Mutex()
{
    static_assert(sizeof(boost::recursive_mutex) <= sizeof(m_storage));
    static_assert(alignof(boost::recursive_mutex) <= alignof(Mutex));
    new (m_storage) boost::recursive_mutex;
}

Mutex::~Mutex()
{
    Native(m_storage).~recursive_mutex();
}

Critical_Section::Critical_Section(Mutex& mutex) : m_mutex(mutex)
{
    Native(m_mutex.m_storage).lock();
    ++t_threadState.m_locksHeld;
}

Critical_Section::~Critical_Section()
{
    Native(m_mutex.m_storage).unlock();
    ThreadState& state = t_threadState;
    if (--state.m_locksHeld == 0 && state.m_bHasCallouts)
        RunDueCallouts();
}

ScopedLock::YieldOnExit::~YieldOnExit()
{
    sched_yield();
}

struct Condition::Variable : boost::condition_variable_any {};

Condition::Condition() : m_pVariable(std::make_unique<Variable>()) {}

Condition::~Condition() = default;

void Condition::NotifyOne()
{
    m_pVariable->notify_one();
}

void Condition::NotifyAll()
{
    m_pVariable->notify_all();
}

void Condition::Wait(Critical_Section& lock)
{
    m_pVariable->wait(Native(lock.m_mutex.m_storage));
}

bool Condition::Wait(Critical_Section& lock, int timeoutMs)
{
    return timeoutMs >= 0 &&
           m_pVariable->timed_wait(Native(lock.m_mutex.m_storage), boost::posix_time::milliseconds(timeoutMs));
}

} // namespace PAL
