#include "Sources/relay/ESocket.h"

#include "Sources/log/Log.h"
#include "Sources/pal/Clock.h"

namespace {

// Each is renewed a minute before the server forgets it (RFC 5766, sections 8 and 11).
constexpr int64_t kPermissionRenewalMs = 240000;
constexpr int64_t kPermissionLifetimeMs = 300000;
constexpr int64_t kBindingRenewalMs = 540000;
constexpr int64_t kBindingLifetimeMs = 600000;

uint32_t MsUntilDue(const CTurnLease& lease, int64_t now)
{
    return static_cast<uint32_t>(std::max<int64_t>(lease.GetDueMs() - now, 0));
}

void LogPermissionNotDue(const CTurnLease& permission)
{
    Log(9, "ESocket::AddTurnPermission() Un answered request ", permission.GetUnansweredRequests(),
        " Unrefreshed duration less then ",
        permission.HasFailed() ? "8000: returning false"
                               : "( 500 << (pPermission->m_u8UnansweredRequests-1)): returning false ");
}

} // namespace

CTurnLease* ESocket::FindLease(const TurnRequest& request)
{
    if (request.type == EStunCreatePermissionRequest) {
        const auto permission = m_mapTurnPermissions.find(request.peer.m_u32Ip);
        return permission == m_mapTurnPermissions.end() ? nullptr : &permission->second;
    }
    const auto binding = m_mapChannelBindingByPeer.find(request.peer);
    const bool found = request.type == EStunChannelBindRequest && binding != m_mapChannelBindingByPeer.end() &&
                       binding->second.channel == request.channel;
    return found ? &binding->second.lease : nullptr;
}

void ESocket::UpdateLease(const TurnRequest& request, bool granted)
{
    CTurnLease* const pLease = FindLease(request);
    if (pLease && granted)
        pLease->Confirm(PAL::GetTimeMs());
    else if (pLease)
        pLease->Refuse();
}

// A failed send counts like a lost one: the lease asks again.
bool ESocket::RequestLease(CTurnLease& lease, const TurnRequest& request, int64_t now)
{
    if (lease.GetRepeatable()) {
        SendTransaction(*lease.GetRepeatable());
        lease.CountRequest(now);
        return true;
    }
    lease.Start(BuildTransaction(request), now);
    SendTransaction(*lease.GetRepeatable());
    return !lease.GetRepeatable()->bytes.empty();
}

bool ESocket::SendCreatePermissionRequest(uint32_t peerAddress, CTurnLease& permission, int64_t now)
{
    if (!RequestLease(permission, {.type = EStunCreatePermissionRequest, .peer = {peerAddress, 0}}, now)) {
        Log(9, "ESocket::SendCreatePermissionRequest() CreatePermission Request is empty");
        return false;
    }
    Log(10, "ESocket::SendCreatePermissionRequest() Create Permission request: for ",
        [peerAddress] { return PAL::Network::IpToString(peerAddress); });
    return true;
}

bool ESocket::AddTurnPermission(uint32_t peerAddress)
{
    if (m_bMsOcsMode) {
        Log(9, "ESocket::AddTurnPermission() QVE Mode MsOcs returning from AddTurnPermission");
        return false;
    }
    PAL::Critical_Section lock(m_pMutex);
    if (!HoldsAllocation()) {
        Log(9, "ESocket::AddTurnPermission() No Port found from Turn Server");
        return false;
    }

    const int64_t now = PAL::GetTimeMs();
    CTurnLease& permission = m_mapTurnPermissions.try_emplace(peerAddress, kPermissionRenewalMs).first->second;
    if (permission.IsDue(now)) {
        const bool sent = SendCreatePermissionRequest(peerAddress, permission, now);
        if (sent && m_onPermissionRequest)
            m_onPermissionRequest(*GetPermissionRefreshDelayMs());
        return sent;
    }
    if (!permission.IsConfirmedWithin(now, kPermissionLifetimeMs)) {
        LogPermissionNotDue(permission);
        return false;
    }
    Log(9,
        "ESocket::AddTurnPermission() Have permission and Unrefreshed Duration not more then 240000: returning true");
    return true;
}

uint8_t ESocket::RrefreshTurnPermissions()
{
    PAL::Critical_Section lock(m_pMutex);
    if (!HoldsAllocation())
        return 0;
    const int64_t now = PAL::GetTimeMs();
    uint8_t highest = 0;
    for (auto& [peerAddress, permission] : m_mapTurnPermissions) {
        if (permission.IsRefused())
            continue;
        if (permission.IsDue(now)) {
            const bool renewal = permission.GetUnansweredRequests() == 0;
            SendCreatePermissionRequest(peerAddress, permission, now);
            if (renewal)
                permission.CountRequest(now); // There is a minute left, so the back-off starts one step further on.
        }
        highest = std::max(highest, permission.GetUnansweredRequests());
    }
    return highest;
}

std::optional<uint32_t> ESocket::GetPermissionRefreshDelayMs() const
{
    PAL::Critical_Section lock(m_pMutex);
    if (!HoldsAllocation())
        return std::nullopt;
    const int64_t now = PAL::GetTimeMs();
    std::optional<uint32_t> shortest;
    for (const auto& [peerAddress, permission] : m_mapTurnPermissions) {
        if (!permission.IsRefused())
            shortest = std::min(MsUntilDue(permission, now), shortest.value_or(UINT32_MAX));
    }
    return shortest;
}

uint16_t ESocket::AddTurnChannelBinding(IpPortPair peer)
{
    PAL::Critical_Section lock(m_pMutex);
    if (!HoldsAllocation() || m_bMsOcsMode)
        return 0;
    const int64_t now = PAL::GetTimeMs();
    TurnChannelBinding* const pBinding = FindOrCreateBinding(peer, now);
    if (!pBinding)
        return 0;
    if (pBinding->lease.IsDue(now))
        RequestLease(pBinding->lease, {.type = EStunChannelBindRequest, .peer = peer, .channel = pBinding->channel},
                     now);
    return pBinding->lease.IsConfirmedWithin(now, kBindingLifetimeMs) ? pBinding->channel : 0;
}

TurnChannelBinding* ESocket::FindOrCreateBinding(IpPortPair peer, int64_t now)
{
    if (const auto known = m_mapChannelBindingByPeer.find(peer); known != m_mapChannelBindingByPeer.end()) {
        // A server that once bound the peer accepts no other number for it until long after.
        const CTurnLease& lease = known->second.lease;
        if (lease.WasEverConfirmed() || !(lease.IsRefused() || (lease.HasFailed() && lease.IsDue(now))))
            return &known->second;
        m_mapChannelBindingByNumber.erase(known->second.channel);
        m_mapChannelBindingByPeer.erase(known);
    }
    if (!IsChannelNumber(m_u16NextChannelNumber))
        return nullptr;
    const uint16_t channel = m_u16NextChannelNumber++;
    m_mapChannelBindingByNumber[channel] = peer;
    return &m_mapChannelBindingByPeer.try_emplace(peer, TurnChannelBinding{channel, CTurnLease(kBindingRenewalMs)})
                .first->second;
}

bool ESocket::FindChannelPeer(uint16_t channel, IpPortPair& peer)
{
    const auto binding = m_mapChannelBindingByNumber.find(channel);
    if (binding == m_mapChannelBindingByNumber.end())
        return false;
    peer = binding->second;
    // Data on the channel stands in for a lost first answer. It says nothing about a renewal.
    if (CTurnLease& lease = m_mapChannelBindingByPeer.at(peer).lease; !lease.WasEverConfirmed())
        lease.Confirm(PAL::GetTimeMs());
    return true;
}

void ESocket::ClearTurnChannelBindings()
{
    m_mapChannelBindingByPeer.clear();
    m_mapChannelBindingByNumber.clear();
}

void ESocket::ClearTurnPermissions()
{
    m_mapTurnPermissions.clear();
}
