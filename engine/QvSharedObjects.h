// What the manager shares with its stores, channels and sessions, each of which holds this by shared pointer.
// No member is ever null or replaced, so any thread may read them without a lock.
#pragma once

#include <memory>

class CQorvaneManager;
class CQvNetworkInterfaces;
class CQvScheduler;
class CQvServingThreads;
class VNSelect;

namespace PAL {
class LocalhostUdpEvent;
class PollArray;
class WorkerGroup;
} // namespace PAL

class CQvSharedObjects {
public:
    explicit CQvSharedObjects(CQorvaneManager& manager);

    // Valid until every call has returned and every worker has been joined.
    CQorvaneManager* const m_pManager;
    // The internal thread serves these three; setting the event ends its poll.
    const std::shared_ptr<CQvScheduler> m_pScheduler;
    const std::shared_ptr<PAL::PollArray> m_pPollArray;
    const std::shared_ptr<PAL::LocalhostUdpEvent> m_pWakeEvent;
    const std::shared_ptr<VNSelect> m_pVNSelect;
    const std::shared_ptr<CQvNetworkInterfaces> m_pNetworkInterfaces;
    // Every thread that can outlive the call that started it.
    const std::shared_ptr<PAL::WorkerGroup> m_pWorkers;
    const std::shared_ptr<CQvServingThreads> m_pServingThreads;
};
