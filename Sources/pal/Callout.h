// Keeps calls into the application out of the engine's locks. All state here belongs to the calling thread.
#pragma once

#include <functional>

namespace PAL {

// Runs the callout at once on a thread that holds no PAL::Mutex, otherwise when that thread releases its last one.
// One thread's callouts start in the order given, so one made by a handler waits behind those already put off.
void RunWhenUnlocked(std::function<void()> callout);

// False on a thread that the engine started and inside a callout, where waiting for an engine thread could mean
// waiting for oneself.
bool MayWaitForEngineThreads();

// Marks a direct call of an application's handler as a callout.
class CalloutScope {
public:
    CalloutScope();
    ~CalloutScope();
    CalloutScope(const CalloutScope&) = delete;
    CalloutScope& operator=(const CalloutScope&) = delete;
};

} // namespace PAL
