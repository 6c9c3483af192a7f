// Keeping a channel's TURN allocations and permissions alive. Each item carries the socket that it is about.
#include "Sources/relay/ESocket.h"
#include "channel/QvChannel.h"
#include "store/QvServerInfo.h"
#include "store/QvStunRealmNonce.h"

#include <algorithm>

namespace {

using Item = EQvChannelItem;

constexpr uint32_t kRequestedLifetimeSeconds = 600;
constexpr int32_t kFirstRefreshWaitMs = 500;
constexpr int32_t kLongestRefreshWaitMs = 8000;
constexpr int32_t kPermissionAnswerWaitMs = 500;

int64_t ThreeQuartersOfLifetimeMs(const ESocket& socket)
{
    return int64_t{socket.GetTurnLifetime()} * 750;
}

} // namespace

const CQvChannel::TurnItems& CQvChannel::TurnItemsOf(const ESocket& socket)
{
    static constexpr TurnItems kUdp{"UDP", Item::EItemUdpTurnRefresh, Item::EItemUdpRefreshTimeout,
                                    Item::EItemUdpPermissionRefresh, Item::EItemUdpPermissionTimeout};
    static constexpr TurnItems kTcp{"TCP", Item::EItemTcpTurnRefresh, Item::EItemTcpRefreshTimeout,
                                    Item::EItemTcpPermissionRefresh, Item::EItemTcpPermissionTimeout};
    return socket.IsStream() ? kTcp : kUdp;
}

void CQvChannel::OnTurnItemDue(EQvChannelItem item, const SocketPtr& socket)
{
    if (!HoldsAllocation(socket))
        return;
    const TurnItems& items = TurnItemsOf(*socket);
    if (item == items.refresh) {
        RefreshAllocation(socket);
    } else if (item == Item::EItemUdpRefreshTimeout) {
        Log(4, "---------------------------QvChannel: Refresh on UDP TURN timed out.");
        RefreshAllocation(socket);
    } else if (item == Item::EItemTcpRefreshTimeout) {
        Log(4, "---------------------------QvChannel: REFRESH on TCP TURN timed out.");
    } else if (item == items.permissionRefresh) {
        RefreshPermissions(socket);
    } else if (item == items.permissionTimeout) {
        Log(4, "---------------------------QvChannel: CreatePermission on ", items.transport, " TURN timed out.");
    }
}

void CQvChannel::ScheduleTurnRefresh(const SocketPtr& socket)
{
    StopAwaitingRefreshAnswer(socket);
    const Item refresh = TurnItemsOf(*socket).refresh;
    if (const int64_t delayMs = ThreeQuartersOfLifetimeMs(*socket); delayMs > 0)
        Schedule(refresh, delayMs, socket.get());
    else
        Cancel(refresh, socket.get());
}

void CQvChannel::RefreshAllocation(const SocketPtr& socket)
{
    if (m_Store.serverInfo->HasTurnAuthenticationToken())
        socket->SetTurnAuthenticationToken(m_Store.serverInfo->GetTurnAuthenticationToken());
    if (IsMsOcsMode()) {
        Log(3, "CQvChannel::OnScheduledItemReady() > TURN-Refresh : Not needed for MS-OCS mode!");
        return;
    }
    Log(3, "CQvChannel::OnScheduledItemReady() > TURN-Refresh : Mode Ms-Ocs Disabled!");
    // Before the request, since another thread may read the answer. A send that fails is retried like one that is lost.
    AwaitRefreshAnswer(socket);
    const char* const transport = TurnItemsOf(*socket).transport;
    const int result = socket->TurnRefresh(kRequestedLifetimeSeconds);
    if (result == 0)
        Log(7, "CQvChannel::OnScheduledItemReady():: Refresh on ", transport, " TURN sent.");
    else
        Log(4, "ERROR @ CQvChannel::OnScheduledItemReady():: Refresh on ", transport, " TURN failed.");
}

// Over UDP the request is repeated, with doubling waits, until it is answered or the allocation has run out.
void CQvChannel::AwaitRefreshAnswer(const SocketPtr& socket)
{
    const Item timeout = TurnItemsOf(*socket).refreshTimeout;
    if (socket->IsStream()) {
        Schedule(timeout, ThreeQuartersOfLifetimeMs(*socket), socket.get());
        return;
    }
    PAL::Critical_Section lock(m_pMutex);
    const int64_t nowMs = PAL::GetTimeMs();
    const PendingRefresh first{nowMs + ThreeQuartersOfLifetimeMs(*socket) / 3, kFirstRefreshWaitMs};
    PendingRefresh& pending = m_Relay.refreshes.try_emplace(IdentityOf(socket.get()), first).first->second;
    if (nowMs < pending.allocationExpiresMs) {
        Schedule(timeout, pending.waitMs, socket.get());
        pending.waitMs = std::min(2 * pending.waitMs, kLongestRefreshWaitMs);
    }
}

void CQvChannel::StopAwaitingRefreshAnswer(const SocketPtr& socket)
{
    PAL::Critical_Section lock(m_pMutex);
    Cancel(TurnItemsOf(*socket).refreshTimeout, socket.get());
    m_Relay.refreshes.erase(IdentityOf(socket.get()));
}

void CQvChannel::SchedulePermissionRefresh(const SocketPtr& socket)
{
    if (const std::optional<uint32_t> delayMs = socket->GetPermissionRefreshDelayMs())
        Schedule(TurnItemsOf(*socket).permissionRefresh, *delayMs, socket.get());
}

void CQvChannel::RefreshPermissions(const SocketPtr& socket)
{
    if (const std::shared_ptr<CQvStunRealmNonce> shared = GetRealmNonce()) {
        socket->SetTurnCredentials(m_Store.serverInfo->GetStunUsername(), m_Store.serverInfo->GetStunPassword(),
                                   shared->GetNonce(), shared->GetRealm());
    }
    const TurnItems& items = TurnItemsOf(*socket);
    if (socket->RrefreshTurnPermissions() == 0) {
        Log(4, "<<<<<<<<<<<<<<<<<<<<<<<<<<<QvChannel: CreatePermission on ", items.transport,
            " TURN, nothing to send.");
    } else {
        Log(7, ">>>>>>>>>>>>>>>>>>>>>>>>>>>QvChannel: CreatePermission on ", items.transport, " TURN sent.");
        Schedule(items.permissionTimeout, kPermissionAnswerWaitMs, socket.get());
    }
    SchedulePermissionRefresh(socket);
}

void CQvChannel::OnPermissionGranted(const SocketPtr& socket)
{
    Cancel(TurnItemsOf(*socket).permissionTimeout, socket.get());
    Log(9, "Scheduling Permission Refresh");
    SchedulePermissionRefresh(socket);
}

void CQvChannel::CancelTimersOf(const SocketPtr& socket)
{
    StopAwaitingRefreshAnswer(socket);
    RemoveScheduledItemsByParam(IdentityOf(socket.get()));
}

void CQvChannel::CancelTimersOf(const CSockInfo::SocketList& sockets)
{
    for (const SocketPtr& socket : sockets)
        CancelTimersOf(socket);
}
