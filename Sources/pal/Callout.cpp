#include "Sources/pal/Callout.h"

#include "Sources/pal/NetworkTypes.h"
#include "Sources/pal/ThreadState.h"

#include <utility>

namespace PAL {

namespace {

thread_local std::vector<std::function<void()>> t_callouts;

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
    t_callouts.push_back(std::move(callout));
    t_threadState.m_bHasCallouts = true;
}

void RunDueCallouts()
{
    ThreadState& state = t_threadState;
    while (state.m_bHasCallouts && MayRunCallouts()) {
        const std::function<void()> callout = std::move(t_callouts.front());
        t_callouts.erase(t_callouts.begin());
        state.m_bHasCallouts = !t_callouts.empty();

        // While others are in line, the unlocks inside this handler must not start them in the middle of it.
        state.m_bHoldCallouts = state.m_bHasCallouts;
        Run(callout);
        state.m_bHoldCallouts = false;
    }
}

std::vector<std::function<void()>> TakeCallouts()
{
    t_threadState.m_bHasCallouts = false;
    return std::exchange(t_callouts, {});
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
