// The codes and small records that cross the interface: store modes, detection, readiness, errors and connection types.
// The enumerations are unscoped, so that they pass as the integers that the operations take.
#pragma once

#include <cstdint>

/// As a time-out: wait without limit.
inline constexpr uint32_t kQvWaitForever = 0xFFFFFFFF;
/// As a port of CQorvaneInterface::Create: let the engine choose.
inline constexpr int32_t kQvAnyPort = -1;
/// As the channel of SetChannelOption and GetChannelOption: the defaults of channels created later.
inline constexpr int32_t kQvDefaultsChannel = 0;

/// The family of servers and peers that a store talks to. Any value not named here acts as the standard mode.
enum EQvServerStoreMode : int32_t {
    EQvStoreModeStandard = 1, ///< STUN, TURN and ICE as in RFC 5389, 5766, 6062 and 5245.
    EQvStoreModeMsOcs = 2,    ///< Microsoft edge servers and clients: MS-TURN and MS-ICE2.
    EQvStoreModeIbm = 3,      ///< Standard servers and IBM peers.
};

/// What DetectConnectivity tests. The first five members switch a test on when they are not 0.
struct QvFirewallDetectionParams {
    int32_t DetectUdp = 1;
    int32_t DetectTcp = 1;
    int32_t DetectProxy = 1;
    int32_t DetectUPnP = 1;
    int32_t CheckTurnCredentials = 1;
    int32_t UPnPDeviceDiscoveryTimeout = 3000; ///< In milliseconds.
};

/// The results of WaitForDetectConnectivity.
enum EQvDetectionWait : int32_t {
    EQvDetectionFailed = -1, ///< No engine, or no such store.
    EQvDetectionFinished = 0,
    EQvDetectionTimedOut = 1,
};

/// How a store's servers can be reached at best; the result of GetFirewallType.
enum EQvOverallFirewallType : uint32_t {
    EQvOverallFirewallUnknown = 0,
    EQvOverallFirewallNone = 1,
    EQvOverallFirewallNat = 2,
    EQvOverallFirewallTcpOnly = 3,
    EQvOverallFirewallProxyOnly = 4,
    EQvOverallFirewallBlocked = 5,
};

/// What detection found on one transport. The log names these; the overall type is derived from them.
enum EQvFirewallType : uint32_t {
    EQvFirewallUnknown = 0,
    EQvFirewallNone = 1,              ///< "none": the mapped address is a local one.
    EQvFirewallNatPortPreserving = 2, ///< "nat1": every mapping kept the local port.
    EQvFirewallNatCone = 3,           ///< "nat2": one socket has the same mapping towards two servers.
    EQvFirewallNatPortReusing = 4,    ///< "nat3": two sockets got the same port towards different servers.
    EQvFirewallNatStepOne = 5,        ///< "nat4": mapped ports step by 1.
    EQvFirewallNatStepTwo = 6,        ///< "nat5": mapped ports step by 2.
    EQvFirewallNatRandom = 7,         ///< "nat6": mapped ports follow no pattern.
    EQvFirewallNatUPnP = 8,           ///< "nat7": UDP works through a UPnP mapping.
    EQvFirewallTcpDirect = 9,         ///< "tcp1": TCP reaches a server on a port other than 443.
    EQvFirewallTcpPort443 = 10,       ///< "tcp2": TCP reaches a server on port 443.
    EQvFirewallProxy = 11,            ///< "proxy": TCP reaches a server through the HTTP proxy.
    EQvFirewallProxyAuthFailed = 12,  ///< "proxy-auth-fail": the proxy refused the credentials.
    EQvFirewallBlocked = 13,          ///< "blocked": no path.
};

/// The bits of CQorvaneInterface::Select.
enum EQvSelectEvent : uint32_t {
    EQvSelectReadable = 0x0001, ///< Received data waits for Recv.
    EQvSelectWritable = 0x0004, ///< The channel is connected and can send.
    EQvSelectClosed = 0x8000,   ///< Unknown, closed or disconnected. Reported alone, whether requested or not.
};

/// The results of GetLastError.
enum EQvLastError : uint32_t {
    EQvErrorNone = 0,
    EQvErrorNoEngine = 1,       ///< Before Init or after Release.
    EQvErrorNoSession = 3,      ///< A session operation on a channel that carries no session.
    EQvErrorNoChannel = 4,      ///< No channel has this number.
    EQvErrorNoTarget = 5,       ///< The target of Connect has no usable entry.
    EQvErrorChannelClosed = 6,  ///< Connect after the channel was closed.
    EQvErrorConnectFailed = 7,  ///< No TCP or TLS connection could be made.
    EQvErrorConnectionLost = 8, ///< The connection ended.
};

/// The path that a channel or a session uses.
enum EQvConnectionType : uint32_t {
    EQvConnectionUnknown = 0,
    EQvConnectionP2P = 1,
    EQvConnectionUdpRelay = 2,
    EQvConnectionTcpRelay = 3,
    EQvConnectionTlsRelay = 4,
    EQvConnectionHttpRelay = 5,
    EQvConnectionFailed = 6,
};

/// What GetSessionProperty can be asked.
enum EQvSessionProperty : int32_t {
    EQvSessionPropertyIceInUse = 0,       ///< 1 when the peer uses ICE, else 0.
    EQvSessionPropertyConnectionType = 1, ///< An EQvConnectionType. Ordinary channels answer this too.
};

/// A kind of candidate, for SetDefaultCandidatePreferenceOrder.
enum DefaultCandidatePreference : uint32_t {
    EQvPreferUdpHost = 0,
    EQvPreferUdpServerReflexive = 1,
    EQvPreferUdpRelay = 2,
    EQvPreferTcpActiveServerReflexive = 3,
    EQvPreferTcpActiveRelay = 4,
    EQvPreferTcpActiveHost = 5,
};
inline constexpr int32_t kQvMaxCandidatePreferences = 7;

enum EQvPacketClass : uint32_t {
    EQvPacketRtp = 0,
    EQvPacketRtcp = 1,
    EQvPacketOther = 2,
};

/// One piece of user data from ProcessReceivedData. The whole list goes back through FreeBufferList.
struct QvBufferListNode {
    uint8_t* data;
    uint32_t length;
    EQvPacketClass packetClass;
    QvBufferListNode* next; ///< Null in the last node.
};
