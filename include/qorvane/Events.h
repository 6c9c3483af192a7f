// What the engine reports by itself. Create a channel of type "event" in a store, then read QvEventRecord values from
// it with Recv or a receive handler. Events posted while a store has no event channel are dropped.
#pragma once

#include <cstdint>

/// Codes below 400 report progress, the others failures. A session's own channel also carries its events, each as a
/// bare int32_t code, ahead of the record on the store's event channel.
enum EQvEvent : int32_t {
    EQvEventICECheckStarted = 100,               ///< Session: connectivity checks began.
    EQvEventFirewallDetected = 120,              ///< Store: a detection run finished; see GetFirewallType.
    EQvEventChannelRemovedFromSession = 122,     ///< Channel: its medium left the session. The channel stays open.
    EQvEventWebProxyDetected = 131,              ///< Store: adopted the system's proxy at creation. Only logged.
    EQvEventUPnPDeviceDetected = 141,            ///< Store: found a usable UPnP gateway.
    EQvEventICENeedUpdatedOffer = 151,           ///< Session: call MakeOffer again and send the result to the peer.
    EQvEventNetworkInterfacesChanged = 161,      ///< Engine: a local address appeared.
    EQvEventConnectionTypeAvailable = 171,       ///< Channel or session: see GetSessionProperty.
    EQvEventICECheckCompleted = 200,             ///< Session: paths are chosen and its channels can send.
    EQvEventOfferSDPAvailable = 201,             ///< On the session's channel only: see GetSessionSDP.
    EQvEventAnswerSDPAvailable = 202,            ///< On the session's channel only: see GetSessionSDP.
    EQvEventConnectCompleted = 203,              ///< Channel: Connect succeeded in a non-blocking store.
    EQvEventDnsLookupCompleted = 204,            ///< Channel: a background lookup found an address. Never posted.
    EQvEventBandwidthCommitted = 205,            ///< Channel: the edge server accepted its reservation.
    EQvEventBandwidthCommitFailed = 400,         ///< Channel: the reservation was not sent or not answered.
    EQvEventTurnUnauthorized = 401,              ///< Channel or store: the credentials or the token were refused.
    EQvEventTurnForbidden = 403,                 ///< Channel: an allocation was answered by a foreign source.
    EQvEventICECheckFailed = 404,                ///< Session: no path to the peer.
    EQvEventHttpProxyAuthenticationFailed = 407, ///< Channel: the proxy refused the credentials.
    EQvEventHttpProxyConnectionFailed = 408,     ///< Channel: no connection through the proxy.
    EQvEventPstnFailover = 416,                  ///< Channel: the edge server asks for the telephone network.
    EQvEventDnsLookupFailed = 444,               ///< Channel: a background lookup found nothing. Never posted.
    EQvEventConnectFailed = 450,                 ///< Channel: Connect failed in a non-blocking store.
    EQvEventTurnServerUnreachable = 452,         ///< Channel or store: no TURN server answered.
    EQvEventTurnAuthenticationFailed = 453,      ///< Channel or store: TURN authentication failed.
    EQvEventNoDataReceived = 480,                ///< Channel: nothing arrived within the no-data time.
    EQvEventNoDataReceivedOnRelay = 481,         ///< Channel: nothing arrived after falling back to the relay either.
    EQvEventTurnAllocationFailed = 488,          ///< Channel: an allocation failed for another reason.
    EQvEventConnectionClosed = 503,              ///< Channel: its TCP or TLS connection ended.
};

/// One packet on an "event" channel, in the host's byte order.
struct QvEventRecord {
    int32_t event;   ///< An EQvEvent.
    int32_t channel; ///< The channel or session concerned; 0 for an event of a store or of the engine.
    int32_t store;   ///< 0 for an event of the engine, which goes to the event channel of the lowest store id only.

    friend bool operator==(const QvEventRecord&, const QvEventRecord&) = default;
};
static_assert(sizeof(QvEventRecord) == 12);
