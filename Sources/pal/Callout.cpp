#include "Sources/pal/Callout.h"

#include "Sources/pal/NetworkTypes.h"
#include "Sources/pal/ThreadState.h"

#include <utility>

namespace PAL {

namespace {

using Callouts = std::vector<std::function<void()>>;

// Behind a plain pointer, because an application may still call the engine after the thread's own objects are gone:
// from an exit handler, or the destructor of a static object.
thread_local Callouts* t_pCallouts = nullptr;
thread_local bool t_bThreadIsEnding = false;

void FreeCallouts()
{
    delete std::exchange(t_pCallouts, nullptr);
}

struct FreeAtThreadEnd {
    ~FreeAtThreadEnd()
    {
        t_bThreadIsEnding = true;
        FreeCallouts();
    }
};

Callouts& GetCallouts()
{
    if (!t_bThreadIsEnding) {
        thread_local const FreeAtThreadEnd cleanUp;
    }
    if (!t_pCallouts)
        t_pCallouts = new Callouts;
    return *t_pCallouts;
}

bool MayRunCallouts()
{
    return t_threadState.m_locksHeld == 0 && !t_threadState.m_bHoldCallouts;
}

void Run(const std::function<void()>& callout)
{
    // An unlock can come between a failed operation and the look at its error.
    const int lastError = Network::GetLastNetworkError();
    const CalloutScope scope;
    callout();
    Network::SetLastNetworkError(lastError);
}

} // namespace

void RunWhenUnlocked(std::function<void()> callout)
{
    if (MayRunCallouts())
        return Run(callout);
    GetCallouts().push_back(std::move(callout));
    t_threadState.m_bHasCallouts = true;
}

void RunDueCallouts()
{
    ThreadState& state = t_threadState;
    while (state.m_bHasCallouts && MayRunCallouts()) {
        Callouts& callouts = GetCallouts();
        const std::function<void()> callout = std::move(callouts.front());
        callouts.erase(callouts.begin());
        state.m_bHasCallouts = !callouts.empty();

        // While others are in line, the unlocks inside this handler must not start them in the middle of it.
        state.m_bHoldCallouts = state.m_bHasCallouts;
        Run(callout);
        state.m_bHoldCallouts = false;
    }
    if (t_bThreadIsEnding && !state.m_bHasCallouts)
        FreeCallouts();
}

std::vector<std::function<void()>> TakeCallouts()
{
    t_threadState.m_bHasCallouts = false;
    return std::exchange(GetCallouts(), {});
}

bool MayWaitForEngineThreads()
{
    return !t_threadState.m_bStartedByEngine && t_threadState.m_calloutDepth == 0;
}

CalloutScope::CalloutScope()
{
    ++t_threadState.m_calloutDepth;
}

CalloutScope::~CalloutScope()
{
    --t_threadState.m_calloutDepth;
}

} // namespace PAL
