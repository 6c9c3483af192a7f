// Threads, sleeps and priorities. A Thread belongs to whoever started it; any thread may join it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace PAL {

class Thread {
public:
    using Entry = uint32_t (*)(void* pArgument);

    // Both start the thread at once; IsValid tells whether that worked.
    explicit Thread(std::function<void()> body);
    Thread(Entry entry, void* pArgument);
    // Leaves a thread that was not joined to end by itself.
    ~Thread();

    bool IsValid() const;
    // True when called on this very thread.
    bool IsCurrent() const;
    // Returns at once when the thread did not start, was joined before, or is the caller.
    void Join();
    // The system's handle; 0 unless valid.
    uintptr_t GetHandle() const;

private:
    struct State;
    const std::unique_ptr<State> m_pState;
};

constexpr int kThreadPriorityLowest = -2;
constexpr int kThreadPriorityNormal = 0;
constexpr int kThreadPriorityHighest = 2;

// Raising a priority needs a privilege; without it nothing changes.
void SetCurrentThreadPriority(int priority);
int GetCurrentThreadPriority();
uint32_t GetCurrentThreadId();
// Cannot be cancelled: prefer AbortSignal::Sleep.
void Sleep(uint32_t ms);
const char* GetPlatformName();

} // namespace PAL
