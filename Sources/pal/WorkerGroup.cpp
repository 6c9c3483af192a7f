#include "Sources/pal/WorkerGroup.h"

#include "Sources/pal/Callout.h"
#include "Sources/pal/Thread.h"
#include "Sources/pal/ThreadState.h"

#include <list>
#include <unordered_map>
#include <utility>

namespace PAL {

namespace {

using ThreadPtr = std::shared_ptr<Thread>;

thread_local const Worker* t_pCurrentWorker = nullptr;

} // namespace

void RunInParallel(std::vector<std::function<void()>> tasks)
{
    std::vector<std::vector<std::function<void()>>> callouts(tasks.size());
    std::list<Thread> children;
    for (size_t i = 0; i < tasks.size(); ++i) {
        const Thread& child = children.emplace_back([&task = tasks[i], &handedOver = callouts[i]] {
            t_threadState.m_bHoldCallouts = true;
            task();
            handedOver = TakeCallouts();
        });
        if (!child.IsValid())
            tasks[i]();
    }

    for (Thread& child : children)
        child.Join();
    for (auto& handedOver : callouts) {
        for (auto& callout : handedOver)
            RunWhenUnlocked(std::move(callout));
    }
}

bool Worker::IsCurrent() const
{
    return t_pCurrentWorker == this;
}

bool Worker::Wait(int timeoutMs)
{
    return !IsCurrent() && m_finished.Wait(timeoutMs);
}

struct WorkerGroup::State {
    Mutex m_mutex;
    bool m_bClosing = false;
    std::unordered_map<const Worker*, ThreadPtr> m_running;
    ThreadPtr m_pLastFinished;

    // Each finishing thread joins the one before it, so that only the last is left for JoinAll.
    void Retire(const Worker& worker)
    {
        ThreadPtr pPrevious;
        {
            const Critical_Section lock(m_mutex);
            pPrevious = std::exchange(m_pLastFinished, m_running.at(&worker));
            m_running.erase(&worker);
        }
        if (pPrevious)
            pPrevious->Join();
    }
};

WorkerGroup::WorkerGroup() : m_pState(std::make_shared<State>()) {}

WorkerGroup::~WorkerGroup() = default;

WorkerPtr WorkerGroup::Start(std::function<void()> task)
{
    auto pWorker = std::make_shared<Worker>();
    // Shared with this frame, so that the captures of a task that never starts are not released under the lock.
    const auto pTask = std::make_shared<std::function<void()>>(std::move(task));

    const Critical_Section lock(m_pState->m_mutex);
    if (m_pState->m_bClosing)
        return nullptr;
    auto pThread = std::make_shared<Thread>([pState = m_pState, pWorker, pTask] {
        t_pCurrentWorker = pWorker.get();
        (*pTask)();
        *pTask = nullptr;
        pWorker->m_finished.Set();
        pState->Retire(*pWorker);
    });
    if (!pThread->IsValid())
        return nullptr;
    m_pState->m_running.emplace(pWorker.get(), std::move(pThread));
    return pWorker;
}

void WorkerGroup::JoinAll()
{
    std::vector<ThreadPtr> threads;
    {
        const Critical_Section lock(m_pState->m_mutex);
        m_pState->m_bClosing = true;
        for (const auto& running : m_pState->m_running)
            threads.push_back(running.second);
        if (m_pState->m_pLastFinished)
            threads.push_back(m_pState->m_pLastFinished);
    }
    for (const ThreadPtr& pThread : threads)
        pThread->Join();
}

} // namespace PAL
