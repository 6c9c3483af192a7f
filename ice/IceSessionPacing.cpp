// The tick that starts a session's Waiting checks.
#include "ice/IceSession.h"

#include "Sources/pal/Clock.h"
#include "ice/IceMedia.h"
#include "store/QvHttpProxyInfo.h"

#include <algorithm>

namespace {

constexpr uint32_t kTickItem = 0;
// Ta of RFC 5245 section 16: the average time between checks.
constexpr int64_t kCheckIntervalMs = 20;
constexpr int64_t kMinTickIntervalMs = 100;

} // namespace

void IceSession::BeginChecking(IceSessionOwner& owner)
{
    m_bChecking = !m_bIceCheckCompletionReported;
    if (!owner.IsIceProcessingThreadRunning())
        owner.StartIceProcessingThread();
}

void IceSession::StartPacing(IceSessionOwner& owner)
{
    ScheduleTick(kCheckIntervalMs);
    if (m_nIceCheckStartTime)
        return;
    m_nIceCheckStartTime = PAL::GetTimeMs();
    owner.SendEvent(EQvEventICECheckStarted);
    Log(3, "@ IceSession:Connect() # ICE checks started for Session....Sending "
           "EQvEventICECheckStarted*********************");
}

// A side whose candidates are all passive has had no pair to start the pacing with.
void IceSession::ResumeChecks()
{
    const auto owner = m_pSession.lock();
    if (!owner || !m_bChecking)
        return;
    BeginChecking(*owner);
    if (m_nPendingTicks == 0)
        StartPacing(*owner);
}

void IceSession::ScheduleTick(int64_t delayMs)
{
    ++m_nPendingTicks;
    ScheduleItem(static_cast<int>(delayMs), kTickItem, 0);
}

void IceSession::CancelTicks()
{
    CQvSchedulerClientInterface::RemoveAllScheduledItems();
    m_nPendingTicks = 0;
}

void IceSession::OnScheduledItemReady(uint32_t type, uintptr_t)
{
    PAL::Critical_Section lock(m_pContext->pMutex);
    if (type != kTickItem || m_nPendingTicks == 0)
        return;
    --m_nPendingTicks;
    if (m_bIceCheckCompletionReported)
        return;
    const int64_t start = PAL::GetTimeMs();
    int started = 0;
    for (const MediaPtr& media : m_vIceMedia) {
        if (media->HaveChecksStarted())
            started += StartChecksOfOneTick(*media);
    }
    ScheduleTick(std::max(kMinTickIntervalMs, kCheckIntervalMs * started - (PAL::GetTimeMs() - start)));
}

// A triggered check takes the place of the periodic one, except behind a proxy.
int IceSession::StartChecksOfOneTick(IceMedia& media)
{
    const bool triggered = !m_bMsOcsMode && media.HasTriggeredChecks() && media.TriggeredCheck();
    const bool periodic = (!triggered || HasHttpProxy()) && media.HasWaitingChecks() && media.PeriodicCheck();
    return (triggered ? 1 : 0) + (periodic ? 1 : 0);
}

bool IceSession::HasHttpProxy() const
{
    const auto owner = m_pSession.lock();
    const auto proxy = owner ? owner->GetHttpProxyInfo() : nullptr;
    return proxy && !proxy->GetProxy().empty();
}
