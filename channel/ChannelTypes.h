// The codes that describe a channel: its type, its state, the path its data take and its timers.
#pragma once

#include <cstdint>

enum class EQvChannelType : int32_t {
    None = 0,
    Loopback = 1,
    Tcp = 2,
    Udp = 3,
    Tls = 4,
    Data = 5,
    Rtp = 9,
    Rtcp = 10,
    Event = 11,
    SessionEvent = 12,
    Dns = 13,
};

enum class EQvChannelState : int32_t {
    EIdle = 0,
    EGatherCandidatesDone = 2,
    EConnect = 3,
    EConnected = 5,
    EClosed = 6, // final
};

// The path a channel's data take. The values are those of ECandidateType.
enum class EQvTransportState : int32_t {
    Unset = 0,
    Host = 1,
    ServerReflexive = 2,
    PeerReflexive = 3,
    Relay = 4,
};

enum class EQvNoDataFallbackState : int32_t {
    NotScheduled = 0,
    Scheduled = 1,
    FellBack = 2,
};

// A channel's scheduled items. The TURN items carry their socket as parameter, EItemIceOutcome its ICE component.
enum class EQvChannelItem : uint32_t {
    EItemIceComponent = 0,
    EItemKeepAlive = 1,
    EItemIceOutcome = 2,
    EItemNoData = 3,
    EItemUdpTurnRefresh = 4,
    EItemTcpTurnRefresh = 5,
    EItemUdpRefreshTimeout = 6,
    EItemTcpRefreshTimeout = 7,
    EItemRelayNoData = 8,
    EItemRtpStart = 9,
    EItemUdpPermissionRefresh = 10,
    EItemTcpPermissionRefresh = 11,
    EItemUdpPermissionTimeout = 12,
    EItemTcpPermissionTimeout = 13,
    EItemBandwidthUpdate = 14,
    EItemBandwidthCommitTimeout = 18,
    EItemBandwidthRetransmit = 19,
    EItemConnectTcpRetry = 20,
    EItemConnectTcpTimeout = 1111,
    EItemConnectionBindTimeout = 1115,
};

// The local ports asked for at creation. A value above 0 binds exactly that port.
struct QvChannelPorts {
    int32_t iUdpHostPort = -1;
    int32_t iUdpServerConnectionPort = -1;
    int32_t iTcpPort = -1;
};

// The value under which an object is known to a scheduler or a poll set. It is never turned back into a pointer.
inline uintptr_t IdentityOf(const void* object)
{
    return reinterpret_cast<uintptr_t>(object);
}
