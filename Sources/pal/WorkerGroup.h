// Short-lived threads: a fork and join, and a group for those that outlive the call that started them. The engine's
// shared objects own its group; any thread may call it.
#pragma once

#include "Sources/pal/Event.h"

#include <functional>
#include <memory>
#include <vector>

namespace PAL {

// Runs each task on a thread of its own (on the caller's when none can be started) and returns when all have ended.
// Their callouts become the caller's after the join.
void RunInParallel(std::vector<std::function<void()>> tasks);

// One task of a WorkerGroup. It counts as finished once its function has returned and its captures are released.
class Worker {
public:
    bool IsFinished() const { return m_finished.IsSet(); }
    bool IsCurrent() const;
    // True when the task finishes within the time (-1: no limit). False at once when called by the task itself.
    bool Wait(int timeoutMs = -1);

private:
    friend class WorkerGroup;

    Event m_finished;
};

using WorkerPtr = std::shared_ptr<Worker>;

class WorkerGroup {
public:
    WorkerGroup();
    // Does not wait: tasks still running end by themselves.
    ~WorkerGroup();
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    // Null once JoinAll has been called, or when no thread can be started.
    WorkerPtr Start(std::function<void()> task);
    // Closes the group and waits for every task but the caller's own.
    void JoinAll();

private:
    struct State;
    const std::shared_ptr<State> m_pState;
};

} // namespace PAL
