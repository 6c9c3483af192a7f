#include "engine/QorvaneManager.h"

#include "Sources/log/Log.h"
#include "Sources/pal/PollArray.h"
#include "Sources/pal/Thread.h"
#include "Sources/pal/WorkerGroup.h"
#include "channel/QvChannel.h"
#include "engine/QvScheduler.h"
#include "engine/QvServingLoop.h"
#include "engine/QvServingThreads.h"
#include "engine/QvSharedObjects.h"
#include "engine/VNSelect.h"
#include "store/QvServerInfoManager.h"

namespace {

constexpr CQvServingLoop::Settings kInternalLoop{
    .maxItemsPerPass = 10,
    .maxPollMs = 10000,
    .logPrefix = "QVManager: ",
    .pollErrorText = "QV Manager: Internal Thread Select error: ",
};

std::shared_ptr<CQvSharedObjects> MakeSharedObjects(CQorvaneManager& manager)
{
    Log(1, "QVManager: OS: ", PAL::GetPlatformName());
    return std::make_shared<CQvSharedObjects>(manager);
}

} // namespace

CQorvaneManager::CQorvaneManager()
    : m_pSharedObjects(MakeSharedObjects(*this)), m_ChannelMap(m_pSharedObjects),
      m_pShutdown(PAL::AbortSignal::Create())
{
    m_ChannelMap.SetListener(this);
    Log(8, "QVManager: Starting receive thread...");
    m_pInternalThread = std::make_unique<PAL::Thread>([this] { InternalThread(); });
    m_pAddressChangeThread = std::make_unique<PAL::Thread>([this] { AddressChangeThread(); });
}

CQorvaneManager::~CQorvaneManager()
{
    BeginShutdown();
    JoinOwnThreads();
    CloseAllSessions();
    // The channels go first: they delete their UPnP mappings through their store.
    m_ChannelMap.CloseAll();
    CloseAllServerStores();
    m_pSharedObjects->m_pWorkers->JoinAll();
}

bool CQorvaneManager::IsOperational() const
{
    return m_pInternalThread->IsValid() && m_pSharedObjects->m_pPollArray->IsValid() &&
           m_pSharedObjects->m_pWakeEvent->GetSocket() >= 0 && m_pSharedObjects->m_pScheduler->GetWakeSocket() >= 0;
}

void CQorvaneManager::BeginShutdown()
{
    m_pShutdown->Raise();
    m_pSharedObjects->m_pWakeEvent->Set();
    // Before any channel closes, so that a blocked Select reports the shutdown and not a closed channel.
    m_pSharedObjects->m_pVNSelect->Shutdown();
    for (const ChannelPtr& channel : m_ChannelMap.GetAllChannels())
        channel->GetAbortSignal()->Raise();
    for (const StorePtr& store : GetAllStores())
        store->Abort();
}

void CQorvaneManager::JoinOwnThreads()
{
    Log(1, "QVManager: Stopping Internal Thread...");
    m_pInternalThread->Join();
    Log(1, "QVManager: Internal Thread Stopped.");
    m_pAddressChangeThread->Join();
}

void CQorvaneManager::InternalThread()
{
    const CQvSharedObjects& shared = *m_pSharedObjects;
    shared.m_pPollArray->Add(shared.m_pWakeEvent->GetSocket(), PAL::kPollIn, EQvPollWordEngineWake, 0);
    CQvServingLoop loop(shared, *shared.m_pScheduler, *shared.m_pPollArray, kInternalLoop);
    while (!m_pShutdown->IsRaised())
        loop.RunOnce();
}

void CQorvaneManager::WaitForServingThreads() const
{
    m_pSharedObjects->m_pServingThreads->WaitForCurrentPasses();
}

void CQorvaneManager::OnChannelReleasing(int32_t)
{
    WaitForServingThreads();
}

int32_t CQorvaneManager::SendEvent(int32_t event, int32_t channel, int32_t store)
{
    Log(3, "QVManager: Event ", event, " on channel ", channel, " server store ", store);
    const ChannelPtr target = store != 0 ? m_ChannelMap.GetEventChannel(store) : m_ChannelMap.GetEventChannelByIndex(0);
    if (!target)
        return -1;

    Log(9, "Sending event on event channel ", target->GetChannelId(), " server store ", store);
    const QvEventRecord record{event, channel, store};
    return Send(*target, {reinterpret_cast<const uint8_t*>(&record), sizeof record}, 0);
}
