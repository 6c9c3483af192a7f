// The place of one engine object's manager between Init and Release. The facade owns it; any thread may call it, and
// calls may overlap a Release, even one made by their own handler.
#pragma once

#include "Sources/pal/Lock.h"

#include <qorvane/Callbacks.h>

#include <atomic>
#include <forward_list>
#include <memory>
#include <vector>

class CQorvaneManager;

namespace PAL {
class Thread;
}

class CQvManagerSlot {
public:
    CQvManagerSlot();
    ~CQvManagerSlot();

    // True when a manager is running, whether or not this call started it.
    bool Open(QvLogCallback logCallback);
    // Empties the slot at once. The manager ends on a thread of its own, once every call has let go of it; a caller
    // that may wait for engine threads waits for that.
    void Close();

    // The manager, for the length of one call; empty when there is none. It takes no lock.
    std::shared_ptr<CQorvaneManager> Acquire() const
    {
        const auto* handle = m_pCurrentHandle.load();
        return handle ? handle->lock() : nullptr;
    }

private:
    class Run;
    using ThreadPtr = std::shared_ptr<PAL::Thread>;

    void WaitForEndings();

    std::atomic<const std::weak_ptr<CQorvaneManager>*> m_pCurrentHandle = nullptr;

    PAL::Mutex m_Mutex;
    std::unique_ptr<Run> m_pRun;
    // One for each Open. None is ever dropped, as a call on another thread may be about to read it.
    std::forward_list<std::weak_ptr<CQorvaneManager>> m_Handles;
    std::vector<ThreadPtr> m_vEndings;
};
