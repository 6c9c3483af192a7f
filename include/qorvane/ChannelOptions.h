// The options of a channel, for CQorvaneInterface::SetChannelOption and GetChannelOption. Channel 0 addresses the
// defaults that later channels copy. Set options before connecting, or before the offer or answer.
#pragma once

#include <cstdint>

/// Options marked "custom" can be set only while EQvOptionProfileCustom is selected. Defaults are in brackets.
enum EQvChannelOption : int32_t {
    /// Non-zero selects the profile that uses STUN and TURN only.
    EQvOptionProfileStunTurn = 0,
    /// Non-zero selects the profile that uses every path. It is selected at first, but with the HTTP proxy off.
    EQvOptionProfileAllPaths = 1,
    /// Non-zero selects the custom profile and switches STUN, TURN, the proxy and UPnP off, every time it is set.
    EQvOptionProfileCustom = 2,
    /// Custom: use server-reflexive UDP paths [1].
    EQvOptionUseStun = 3,
    /// Custom: use TURN relays [1].
    EQvOptionUseTurn = 4,
    /// Custom: use the store's HTTP proxy [0].
    EQvOptionUseHttpProxy = 5,
    /// Custom: use UPnP port mappings [1].
    EQvOptionUseUPnP = 6,
    /// Seconds between keep-alives; below 1 switches them off [15].
    EQvOptionKeepAliveSeconds = 7,
    /// Only recorded in the channel's connection report [0].
    EQvOptionReportFlagA = 8,
    /// Custom: the EVEN-PORT flags of a TURN allocation. Accepted, but the value stays 0.
    EQvOptionTurnEvenPort = 9,
    /// Custom: ask the TURN server for DONT-FRAGMENT [0].
    EQvOptionTurnDontFragment = 10,
    /// Custom: send the SOFTWARE attribute in STUN requests [1].
    EQvOptionSendSoftware = 11,
    /// Custom: sign STUN Binding requests with the store's credentials [1]. On channel 0 it also changes every
    /// existing store, whatever the profile.
    EQvOptionStunAuthentication = 12,
    /// Custom: only recorded in the channel's connection report [1].
    EQvOptionReportFlagB = 13,
    /// The bandwidth value of a TURN allocation; below 1 restores the default [86].
    EQvOptionTurnBandwidth = 14,
    /// The address of a QvSocketOption, which is copied and applied to the channel's sockets. Reads as -1.
    EQvOptionSocketOption = 15,
    /// Milliseconds without data after a connect before falling back to the relay; 0 goes to the relay at once and a
    /// negative value never does [5000].
    EQvOptionNoDataTimeoutMs = 16,
    /// 1: in MS-OCS mode, gather UDP candidates as well as TCP ones [0]. Reads as 1 under bandwidth management.
    EQvOptionMsOcsUdpCandidates = 17,
    /// Above 0: switches bandwidth management on for good and becomes the minimum send bandwidth. The store must allow
    /// it (SetBandwidthManagement). Reads as 1 when on and -1 when off.
    EQvOptionBandwidthManagement = 18,
    /// The amounts to reserve; values below 1 are ignored [0].
    EQvOptionMinSendBandwidth = 19,
    EQvOptionMaxSendBandwidth = 20,
    EQvOptionMinReceiveBandwidth = 21,
    EQvOptionMaxReceiveBandwidth = 22,
    /// The amounts that the edge server granted, for a direct and for a relayed path.
    EQvOptionHostSendBandwidth = 23,
    EQvOptionHostReceiveBandwidth = 24,
    EQvOptionRelaySendBandwidth = 25,
    EQvOptionRelayReceiveBandwidth = 26,
    /// Above 0: the service-quality selector sent with bandwidth requests. Not copied from the defaults; reads as -1.
    EQvOptionServiceQuality = 27,
    /// An action: sends the current reservation amounts to the edge server.
    EQvOptionUpdateBandwidth = 28,
    /// 1: speak the MS-OCS dialect. Reads as 1 when on and -1 when off.
    EQvOptionMsOcsMode = 29,
    /// 1: after ICE completes, read only the selected sockets [1].
    EQvOptionPollSelectedSocketsOnly = 30,
    /// Reserved for the STUN FINGERPRINT attribute; always refused.
    EQvOptionFingerprint = 31,
};

/// The arguments of setsockopt(). Level and name are the system's own numbers, such as IPPROTO_IP and IP_TOS.
struct QvSocketOption {
    int32_t level;
    int32_t name;
    const void* value;
    int32_t length;
};
