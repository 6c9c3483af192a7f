// What the locks, callouts and threads of this layer know about the calling thread. Private to Sources/pal.
#pragma once

#include <functional>
#include <vector>

namespace PAL {

// Trivial, because every lock and unlock touches it.
struct ThreadState {
    int m_locksHeld = 0;
    int m_calloutDepth = 0;
    bool m_bHasCallouts = false;
    bool m_bHoldCallouts = false; // An outer frame will run them, or take them over.
    bool m_bStartedByEngine = false;
};

inline constinit thread_local ThreadState t_threadState;

// Runs the callouts that this thread put off, if it may now.
void RunDueCallouts();
std::vector<std::function<void()>> TakeCallouts();

} // namespace PAL
