#include "Sources/pal/Thread.h"

#include "Sources/pal/ThreadState.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace PAL {

namespace {

constexpr int kNicenessPerPriority = -5;

// The system reuses its thread handles; these numbers are never reused.
std::atomic<uint64_t> g_lastThreadSerial = 0;
thread_local uint64_t t_threadSerial = 0;

} // namespace

struct Thread::State {
    const uint64_t m_serial = ++g_lastThreadSerial;
    std::atomic<uintptr_t> m_handle = 0;
    std::mutex m_joinMutex;
    std::thread m_thread;
};

Thread::Thread(std::function<void()> body) : m_pState(std::make_unique<State>())
{
    try {
        m_pState->m_thread = std::thread([serial = m_pState->m_serial, run = std::move(body)] {
            t_threadSerial = serial;
            t_threadState.m_bStartedByEngine = true;
            run();
        });
        m_pState->m_handle = m_pState->m_thread.native_handle();
    } catch (const std::system_error&) {
        // IsValid tells the caller.
    }
}

Thread::Thread(Entry entry, void* pArgument) : Thread([entry, pArgument] { entry(pArgument); }) {}

Thread::~Thread()
{
    if (m_pState->m_thread.joinable())
        m_pState->m_thread.detach();
}

bool Thread::IsValid() const
{
    return GetHandle() != 0;
}

bool Thread::IsCurrent() const
{
    return t_threadSerial == m_pState->m_serial;
}

void Thread::Join()
{
    if (IsCurrent())
        return;
    const std::lock_guard lock(m_pState->m_joinMutex);
    if (m_pState->m_thread.joinable())
        m_pState->m_thread.join();
    m_pState->m_handle = 0;
}

uintptr_t Thread::GetHandle() const
{
    return m_pState->m_handle;
}

void SetCurrentThreadPriority(int priority)
{
    setpriority(PRIO_PROCESS, GetCurrentThreadId(), priority * kNicenessPerPriority);
}

int GetCurrentThreadPriority()
{
    const int priority = getpriority(PRIO_PROCESS, GetCurrentThreadId()) / kNicenessPerPriority;
    return std::clamp(priority, kThreadPriorityLowest, kThreadPriorityHighest);
}

uint32_t GetCurrentThreadId()
{
    return static_cast<uint32_t>(gettid());
}

void Sleep(uint32_t ms)
{
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const char* GetPlatformName()
{
    return "Win32";
}

} // namespace PAL
