// What a channel does later by itself, on the internal thread: keep-alives, the no-data check and ICE time-outs.
#include "Sources/pal/WorkerGroup.h"
#include "Sources/relay/ESocket.h"
#include "channel/QvChannel.h"
#include "engine/QvSharedObjects.h"
#include "ice/IceInterfaces.h"

#include <algorithm>
#include <limits>

namespace {

using Item = EQvChannelItem;

constexpr int32_t kNoDataRepeatMs = 5000;
constexpr int32_t kRelayNoDataMs = 5000;
constexpr int32_t kRtpStartDelayMs = 2000;
constexpr int32_t kRtpStartRepeatMs = 1000;
constexpr int32_t kRtpStartAttempts = 3;
constexpr int32_t kIceOutcomeSeconds = 30;
constexpr int32_t kTcpRelayTimeoutMs = 39000;

} // namespace

void CQvChannel::Schedule(EQvChannelItem item, int64_t delayMs, const void* subject)
{
    Cancel(item, subject);
    ScheduleItem(static_cast<int32_t>(std::min<int64_t>(delayMs, std::numeric_limits<int32_t>::max())),
                 static_cast<uint32_t>(item), IdentityOf(subject));
}

void CQvChannel::Cancel(EQvChannelItem item, const void* subject)
{
    RemoveScheduledItem(static_cast<uint32_t>(item), IdentityOf(subject));
}

void CQvChannel::OnScheduledItemReady(uint32_t type, uintptr_t param)
{
    if (IsClosed())
        return;
    switch (const auto item = static_cast<Item>(type)) {
    case Item::EItemKeepAlive: return OnKeepAliveDue();
    case Item::EItemIceOutcome: return OnIceOutcomeDue(param);
    case Item::EItemNoData: return OnNoDataDue();
    case Item::EItemRelayNoData: return OnRelayNoDataDue();
    case Item::EItemRtpStart: return OnRtpStartDue();
    case Item::EItemBandwidthUpdate: return UpdateBW();
    case Item::EItemBandwidthRetransmit: return RetransmitBwRequest(FindSocket(param));
    case Item::EItemBandwidthCommitTimeout:
        if (!m_bBandwidthCommitted)
            PostEvent(EQvEventBandwidthCommitFailed);
        return;
    case Item::EItemConnectTcpRetry: return RepeatConnectRequest(FindSocket(param));
    case Item::EItemConnectTcpTimeout: return ::Log(9, "Connect TCP timed out");
    case Item::EItemConnectionBindTimeout: return ::Log(9, "Connection Bind time out");
    default: return OnTurnItemDue(item, FindSocket(param));
    }
}

void CQvChannel::OnKeepAliveDue()
{
    const int64_t intervalMs = int64_t{m_Options.GetKeepAliveSeconds()} * 1000;
    if (intervalMs <= 0)
        return;
    const uint32_t lastSendMs = m_Path.lastSendMs;
    const uint32_t idleMs = static_cast<uint32_t>(PAL::GetTimeMs()) - lastSendMs;
    if (idleMs < intervalMs) {
        Schedule(Item::EItemKeepAlive, intervalMs - idleMs);
        return;
    }
    if (IsIceCheckCompleted()) {
        Log(7, "QvChannel: Sending Binding Indication as keepalive");
        SendBindingKeepAlive();
    } else if (IsMediaType()) {
        Log(6, "Sending RTP/RTCP keep-alive packets for Non-ICE connect");
        SendRTPOrRTCPKeepAlives();
    }
    Schedule(Item::EItemKeepAlive, intervalMs);
}

void CQvChannel::OnNoDataDue()
{
    if (m_Path.dataReceived) {
        if (!RecordNonIceConnectionType())
            Log(5, "QvChannel: Receiving data p2p...");
        ClearDirectPathMark();
        PostEvent(EQvEventConnectionTypeAvailable);
        return;
    }
    if (IsMediaType() && !IsIceNeeded()) {
        Log(6, "@ CQvChannel::OnScheduledItemReady() # non-ICE call. RTP/RTCP channel. Will not fallback to relay.");
        Schedule(Item::EItemNoData, kNoDataRepeatMs);
        ScheduleRtpStart();
    } else if (StartRelayFallback()) {
        return;
    }
    ClearDirectPathMark();
    PostEvent(EQvEventNoDataReceived);
}

// On a worker, because a silent server can take 39.5 s and this thread serves every channel. The worker reports the
// missing data when it is done, so that the application may send again as soon as it has the event.
bool CQvChannel::StartRelayFallback()
{
    PAL::Critical_Section lock(m_pMutex);
    const bool wanted = m_Options.GetNoDataTimeoutMs() >= 0 || m_pSockInfo->m_bDirectPathUp;
    if (!wanted || !m_Options.UseTurn() || m_Path.connectionLost || !IsConnected())
        return false;
    m_Connect.fallbackCancel = PAL::AbortSignal::Create();
    m_Path.fallbackWorker = m_pSharedObjects->m_pWorkers->Start(
        [self = SharedFromThis(), cancel = m_Connect.fallbackCancel] { self->RunRelayFallback(cancel); });
    return m_Path.fallbackWorker != nullptr;
}

void CQvChannel::ReportRelayFallback()
{
    Schedule(Item::EItemRelayNoData, kRelayNoDataMs);
    ClearDirectPathMark();
    PostEvent(EQvEventNoDataReceived);
}

// Media without ICE keep the mark, since their no-data check repeats.
void CQvChannel::ClearDirectPathMark()
{
    if (!IsMediaType() || IsIceNeeded()) {
        PAL::Critical_Section lock(m_pMutex);
        m_pSockInfo->m_bDirectPathUp = false;
    }
}

void CQvChannel::OnRelayNoDataDue()
{
    if (m_Path.dataReceived) {
        RecordNonIceConnectionType();
    } else {
        Log(5, "QvChannel: Did not receive any packets for 5 seconds after falling back to relay");
        SetConnectionType(EQvConnectionFailed);
        PostEvent(EQvEventNoDataReceivedOnRelay);
    }
    PostEvent(EQvEventConnectionTypeAvailable);
}

// True for a relayed path. A path that was not known to be direct can only be relayed if there is an allocation.
bool CQvChannel::RecordNonIceConnectionType()
{
    bool relayed = false;
    {
        PAL::Critical_Section lock(m_pMutex);
        CSockInfo& sockets = *m_pSockInfo;
        relayed = m_eLocalAddress == EQvTransportState::Relay ||
                  (!sockets.m_bDirectPathUp && HoldsAllocation(sockets.m_pSelectedMemberSocket));
        sockets.m_ConnectionReport.connectionKind =
            relayed ? QvConnectionReport::EKindRelay : QvConnectionReport::EKindDirect;
    }
    SetConnectionType(GetConnectionTypeFromIceResult(relayed));
    return relayed;
}

void CQvChannel::ScheduleRtpStart()
{
    m_Path.rtpStartAttempts = 0;
    Schedule(Item::EItemRtpStart, kRtpStartDelayMs);
}

void CQvChannel::OnRtpStartDue()
{
    if (m_eState != EQvChannelState::EConnected)
        return;
    const int32_t attempt = ++m_Path.rtpStartAttempts;
    Log(6, "QvChannel: Sending initial RTP/RTCP packet with invalid payload type, attempt # ", attempt);
    SendRTPOrRTCPKeepAlives();
    if (attempt < kRtpStartAttempts)
        Schedule(Item::EItemRtpStart, kRtpStartRepeatMs);
}

void CQvChannel::ScheduleIceOutcome(const ComponentPtr& component)
{
    if (!IsIceNeeded()) {
        Log(5, "Warning @ CQvChannel::TakeNoteOfFinalIceCheckStart() # ICE is not enabled.");
        return;
    }
    Schedule(Item::EItemIceOutcome, kIceOutcomeSeconds * 1000, component.get());
}

void CQvChannel::OnIceOutcomeDue(uintptr_t componentIdentity)
{
    const ComponentPtr component = m_Components.Find(componentIdentity);
    if (!component)
        return;
    const bool completed = component->IsIceCheckCompleted();
    Log(7, "QvChannel (OnScheduledItemReady): Found ICE check ", completed ? "complete" : "incomplete", " after ",
        kIceOutcomeSeconds, " seconds");
    if (completed)
        return;
    if (component->CheckIfIceUnfinishedAndNotFailed()) {
        Log(7, "QvChannel (OnScheduledItemReady): CheckIfIceUnfinishedAndNotFailed() returns true");
        return;
    }
    // Another peer of a forked offer may have won, or the call gone on without ICE: the relays are theirs now.
    PAL::Critical_Section lock(m_pMutex);
    if (m_eState != EQvChannelState::EConnected) {
        Log(7, "QvChannel (OnScheduledItemReady): Releasing turn allocation");
        CancelTimersOf(m_pSockInfo->ReleaseAllTurnAllocations(*m_pPollArray));
    }
}

void CQvChannel::RemoveScheduledItems()
{
    Log(9, "Removing scheduled items of Channel");
    RemoveAllScheduledItems();
}

void CQvChannel::CancelIceComponentTimer()
{
    Cancel(Item::EItemIceComponent, m_pLocalInfo.get());
}

void CQvChannel::RemoveScheduledItemsFor(const IceComponentRemoteInfoManager* component)
{
    if (component != nullptr)
        RemoveScheduledItemsByParam(IdentityOf(component));
}

void CQvChannel::RemoveIceCompletionCheck(const IceComponentRemoteInfoManager* component)
{
    Cancel(Item::EItemIceOutcome, component);
}

void CQvChannel::ScheduleConnectTcpTimeout()
{
    Schedule(Item::EItemConnectTcpTimeout, kTcpRelayTimeoutMs);
}

void CQvChannel::CancelConnectTcpTimeout()
{
    Cancel(Item::EItemConnectTcpTimeout);
}

void CQvChannel::ScheduleConnectionBindTimeout()
{
    Schedule(Item::EItemConnectionBindTimeout, kTcpRelayTimeoutMs);
}

void CQvChannel::CancelConnectionBindTimeout()
{
    Cancel(Item::EItemConnectionBindTimeout);
}
