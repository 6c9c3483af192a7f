// The engine's operations. The application gets the object from VeltrinGetModule_Qorvane, owns it, and may call it from
// any number of threads at once. The order of the declarations is the binary interface and never changes.
#pragma once

#include <qorvane/Callbacks.h>
#include <qorvane/CountedString.h>
#include <qorvane/Sdp.h>
#include <qorvane/Types.h>

#include <cstdint>
#include <string>

/// Where to start: Init, then CreateServerStore, then Create for channels. A plain channel goes on with Connect, Send
/// and Recv; a call goes on with CreateSession, MakeOffer or MakeAnswer, and ProcessAnswer.
///
/// **Stores, channels and sessions** are known by number. A *server store* holds servers, credentials, a proxy and the
/// result of connectivity detection. Each *channel* belongs to one store. A *session* is one call over some channels of
/// a store; its id is the number of a channel of its own, which carries its events.
///
/// **Blocking.** In a blocking store Connect, MakeOffer and MakeAnswer return when they are done, and Send may wait.
/// In a non-blocking store they return at once and report by event. Other operations do not wait for the network unless
/// they say so.
///
/// **Texts** are passed as pointers to the application's own CountedString, never null, read only during the call.
/// A returned CountedString is new and goes back through FreeString. It is null only without an engine (before Init or
/// after Release); an unknown store or channel gives the empty text.
///
/// **Server lists** name servers, proxies, targets and addresses. An entry is `label host port transport [timers];`
/// - label: `public` (a name or an address), `dns-srv` (a service name, with port 0), or, in addresses that the engine
///   reports, `local`, `firewall`, `relay` and `upnp`;
/// - transport: `udp`, `tcp` or `tls`;
/// - timers: for udp the first retransmission time in ms, the number of transmissions and the multiplier of the last
///   wait (500 7 16 when left out); for tcp and tls the transaction time-out in ms (39500).
///
/// For example `public turn.example.com 3478 udp; public turn.example.com 443 tls 20000;`.
///
/// **Failure** is always a return value; nothing throws. Without an engine every operation that needs one returns
/// false, -1 or null, unless it says otherwise.
class CQorvaneInterface {
public:
    /// Calls Release. No other call on this object may be running on another thread.
    virtual ~CQorvaneInterface() = default;

    /// In MS-OCS mode, the order in which kinds of candidate are tried as the default address of an SDP, for sessions
    /// created or modified later. Keeps the first kQvMaxCandidatePreferences of the DefaultCandidatePreference `codes`.
    /// Unless `updatedOfferPolicy` is set, an offerer is always told to send an updated offer once ICE completes.
    virtual void SetDefaultCandidatePreferenceOrder(const uint32_t* codes, int32_t count, bool updatedOfferPolicy) = 0;
    /// Returns to the built-in order and clears the updated-offer policy.
    virtual void ClearDefaultCandidatePreferenceOrder() = 0;

    /// The send bandwidth that the edge server granted for the channel's path; -1 while it has no path.
    virtual int32_t GetAllocatedBandwidth(int32_t channel) = 0;
    /// The channel's bandwidth reservation id in hexadecimal; empty until EQvEventBandwidthCommitted.
    virtual CountedString* GetReservationId(int32_t channel) = 0;
    /// Allows (1 or more) or forbids EQvOptionBandwidthManagement on the store's channels. Returns whether it is now
    /// allowed.
    virtual bool SetBandwidthManagement(int32_t store, int32_t enable) = 0;
    /// The location profile sent with the session's bandwidth requests (2, 2, 0 until set). False for no such session.
    virtual bool SetLocationProfile(int32_t session, uint32_t peerLocation, uint32_t selfLocation,
                                    uint32_t federation) = 0;
    /// The SIP identifiers, of at most 256 characters each, sent with the session's bandwidth requests.
    virtual bool SetSipIdentifier(int32_t session, const CountedString* callId, const CountedString* dialogId) = 0;

    /// Hands the reading of a connected channel to the application for good. Returns the descriptor of the socket on
    /// the chosen path, or -1. The engine still owns and closes it; pass all that is read to ProcessReceivedData.
    virtual int GetSelectedSocket(int32_t channel) = 0;
    /// Takes the STUN and TURN traffic out of one read from the socket of GetSelectedSocket. The source address and
    /// port are in network order. Returns 0 when the bytes are plain user data, to be used as they are; 1 when they
    /// were processed; -1 on failure. With 1, `*userData` is written only if there is user data: set it to null first,
    /// and give the list to FreeBufferList.
    virtual int32_t ProcessReceivedData(int32_t channel, const void* data, uint32_t length, uint32_t sourceAddress,
                                        uint16_t sourcePort, QvBufferListNode** userData) = 0;

    /// Starts the engine and its threads. False when UDP over the loopback interface does not work. On a running engine
    /// it returns true and changes nothing. The log callback, which may be null, is one for the whole process: the last
    /// Init decides it, and it stays in place after Release.
    virtual bool Init(QvLogCallback logCallback) = 0;
    /// Closes every session, channel and store, ends the calls that other threads are blocked in, and waits for the
    /// engine's threads. No handler runs once it has returned. Called from a handler it returns at once, and the engine
    /// ends in the background after the handler has returned. Init may be called again afterwards.
    virtual void Release() = 0;

    /// A new store in an EQvServerStoreMode. Ids start at 101 and are not reused. It starts with the system's proxy.
    virtual int32_t CreateServerStore(int32_t mode, bool blocking) = 0;
    /// Closes the store with its sessions and channels, as Close does. False for no such store.
    virtual bool CloseServerStore(int32_t store) = 0;

    /// The long-term credentials for the store's STUN and TURN servers. This and the other setters of a store return
    /// false for no such store.
    virtual bool SetTURNUsernamePassword(int32_t store, const CountedString* user, const CountedString* password) = 0;
    /// Judges the certificate of every later TLS connection of this engine. With null, the default, the peer's chain
    /// must lead to the system's trust store and name the host that the application gave.
    virtual void SetTurnSslCertificateVerificationCallback(QvCertificateVerifyCallback callback) = 0;
    virtual CountedString* GetTURNUsername(int32_t store) = 0;
    virtual CountedString* GetTURNPassword(int32_t store) = 0;
    /// The realm of the credentials; otherwise it is learnt from the server. As a std::string crosses the boundary
    /// here, the application must use the same standard library as the engine.
    virtual void SetRealm(int32_t store, const std::string& realm) = 0;
    virtual CountedString* GetRealm(int32_t store) = 0;
    /// A token that authenticates TURN requests in place of the user name and password.
    virtual bool SetTurnAuthenticationToken(int32_t store, const CountedString* token) = 0;
    virtual CountedString* GetTurnAuthenticationToken(int32_t store) = 0;
    /// Lets the store allocate relays without credentials. It has no effect in MS-OCS mode.
    virtual bool DisableAllTurnAuthentication(int32_t store) = 0;
    /// Sets the STUN servers from a server list. Blocks while names are resolved.
    virtual bool SetSTUNServer(int32_t store, const CountedString* servers) = 0;
    /// The STUN servers as resolved: one "public" entry for each address.
    virtual CountedString* GetSTUNServer(int32_t store) = 0;
    /// Sets the TURN servers from a server list. Blocks while names are resolved.
    virtual bool SetTURNServer(int32_t store, const CountedString* servers) = 0;
    /// The TURN servers as resolved: one "public" entry for each address.
    virtual CountedString* GetTURNServer(int32_t store) = 0;

    /// Starts finding out, in the background, how the store's servers can be reached; EQvEventFirewallDetected follows.
    /// Call it after setting the servers and before connecting or offering. Null keeps the parameters last given.
    /// Detection runs again by itself when a local address appears. False for no such store.
    virtual bool DetectConnectivity(int32_t store, const QvFirewallDetectionParams* parameters) = 0;
    /// Blocks until no detection is running, and returns an EQvDetectionWait.
    virtual int32_t WaitForDetectConnectivity(int32_t store, uint32_t timeoutMs) = 0;

    /// A new channel. **Test the result with `> 0`**: it is 0 for a port outside the media range, -2 for a port that
    /// cannot be bound, and -1 for any other failure. At most 7004 channels are open at once. The types are:
    /// - "udp", "tcp", "tls": a plain channel, for Connect;
    /// - "rtp", "rtcp", "udp", "data" (a TCP stream), "bfcp": a component of a session;
    /// - "event": the store's one event channel (a second call returns the same number);
    /// - "loopback": what is sent on it is received on it; "dns": names the store for lookups, and ends them on Close.
    ///
    /// The ports are the local ones for direct UDP, for UDP towards the TURN server, and for TCP; kQvAnyPort lets the
    /// engine choose. A "bfcp" channel runs over TCP when both UDP ports are 0, and an "rtp" or "rtcp" channel offers
    /// TCP candidates unless its TCP port is 0.
    virtual int32_t Create(int32_t store, const CountedString* type, int32_t udpHostPort,
                           int32_t udpServerConnectionPort, int32_t tcpPort) = 0;
    /// Closes the channel and ends the calls that are blocked on it. It waits for a handler that is running on a
    /// polling thread, so hold no lock that the handler needs; called from a handler it does not wait. False for no
    /// such channel, and for a session's channel (use CloseSession).
    virtual bool Close(int32_t channel) = 0;
    /// Connects a plain channel to the first reachable entry of the server list `peer`: directly, through the proxy or
    /// through a relay, as its options allow. A blocking store returns the outcome; in a non-blocking one true means
    /// that EQvEventConnectCompleted or EQvEventConnectFailed will follow. GetLastError tells why it failed.
    virtual bool Connect(int32_t channel, const CountedString* peer) = 0;
    /// An EQvLastError.
    virtual uint32_t GetLastError(int32_t channel) = 0;

    /// Sends on a connected channel, and returns the number of bytes taken or -1. A stream may take fewer than given.
    /// Only a blocking store waits, for at most `timeoutMs` (or kQvWaitForever), until the channel can send.
    virtual int32_t Send(int32_t channel, const void* data, uint32_t length, uint32_t timeoutMs) = 0;
    /// As Send, to a dotted quad and a port in host order. Only "udp", "rtp" and "rtcp" channels use the destination.
    virtual int32_t SendTo(int32_t channel, const void* data, uint32_t length, const CountedString* address,
                           uint32_t port, uint32_t timeoutMs) = 0;
    /// Takes one packet, waiting for at most `timeoutMs` (up to 60000, or kQvWaitForever) in any store. What does not
    /// fit is left for the next call. Returns its size, 0 when the time passed, and -1 when the channel is closed or
    /// when nothing is queued and there is no wait. "rtp" and "rtcp" channels never wait: use Select or a handler.
    virtual int32_t Recv(int32_t channel, void* buffer, int32_t length, uint32_t timeoutMs) = 0;
    /// As Recv, with the source as a dotted quad and a port in host order. With an engine `*from` always receives a new
    /// text for FreeString, which is "0.0.0.0" after a failure; without one, neither is written.
    virtual int32_t RecvFrom(int32_t channel, void* buffer, int32_t length, CountedString** from, uint32_t* port,
                             uint32_t timeoutMs) = 0;
    /// Blocks until one of `count` channels has one of its `requested` EQvSelectEvent bits, and writes what each has to
    /// `returned`. Negative channel numbers are skipped. Returns the number of ready entries, 0 when the time passed,
    /// and -1 for a missing array or on Release. A time-out of -1 has no limit; any other is cut to 60000 ms.
    virtual int32_t Select(int32_t count, const int32_t* channels, const uint32_t* requested, uint32_t* returned,
                           int32_t timeoutMs) = 0;
    /// True when no channel has this number. A lost connection does not close its channel.
    virtual bool IsChannelClosed(int32_t channel) = 0;
    /// True for an open channel, and for kQvDefaultsChannel.
    virtual bool ChannelExists(int32_t channel) = 0;

    /// The number of entries. This and the next twelve operations work on server lists and need no engine. They give
    /// the empty text for input that is malformed or out of range.
    virtual int32_t GetServerCount(const CountedString* list) = 0;
    /// The entry at an index counted from 0.
    virtual CountedString* GetServer(const CountedString* list, int32_t index) = 0;
    /// The first entry with this label, in any letter case.
    virtual CountedString* FindServerByLabel(const CountedString* list, const CountedString* label) = 0;
    virtual CountedString* MergeServerLists(const CountedString* first, const CountedString* second) = 0;
    /// One entry. `timers` is null, or four values: the three for udp, then the one for tcp and tls.
    virtual CountedString* ComposeServer(const CountedString* label, const CountedString* host, int32_t port,
                                         const CountedString* transport, const uint32_t* timers) = 0;
    virtual CountedString* GetServerLabel(const CountedString* entry) = 0;
    virtual CountedString* GetServerHost(const CountedString* entry) = 0;
    virtual int32_t GetServerPort(const CountedString* entry) = 0;
    virtual CountedString* GetServerTransport(const CountedString* entry) = 0;
    /// This and the next three return the entry with one field replaced and without its timers.
    virtual CountedString* SetServerLabel(const CountedString* entry, const CountedString* label) = 0;
    virtual CountedString* SetServerHost(const CountedString* entry, const CountedString* host) = 0;
    virtual CountedString* SetServerPort(const CountedString* entry, int32_t port) = 0;
    virtual CountedString* SetServerTransport(const CountedString* entry, const CountedString* transport) = 0;

    /// The store's HTTP proxy, as one server-list entry, and its Basic credentials. Blocks while the name is resolved.
    /// Channels use it under EQvOptionUseHttpProxy, and only towards port 443.
    virtual bool SetHTTPProxyServer(int32_t store, const CountedString* proxy, const CountedString* user,
                                    const CountedString* password, const CountedString* domain) = 0;
    virtual CountedString* GetHTTPProxy(int32_t store) = 0;
    virtual CountedString* GetHTTPProxyUsername(int32_t store) = 0;
    virtual CountedString* GetHTTPProxyPassword(int32_t store) = 0;
    virtual CountedString* GetHTTPProxyDomain(int32_t store) = 0;

    /// Writes a line of the application's to the engine's log, at level 1. It needs no engine.
    virtual void WriteLog(const CountedString* text) = 0;

    /// Confines the channels' local ports of a transport ("udp" or "tcp"), in the whole process, to a range within 1 to
    /// 65534, ends included. False for a bad range, or one that overlaps a range given to SetPortRange.
    virtual bool SetMediaPortRange(int32_t from, int32_t to, const CountedString* transport) = 0;
    /// The same for the engine's own sockets: detection, DNS and UPnP. False when it overlaps the media range.
    virtual bool SetPortRange(int32_t from, int32_t to, const CountedString* transport) = 0;

    /// The first IPv4 address of a host, in network order; 0 on failure. This and the next two lookups take a "dns"
    /// channel and block until they have an answer, time out, or that channel is closed.
    virtual uint32_t DNS_LookupIPv4Address(int32_t channel, const CountedString* host) = 0;
    /// Every address of a host, as an array of `*count` dotted quads for FreeStringArray; null and 0 on failure. In a
    /// store that has never detected its connectivity, this and the next lookup do that first.
    virtual CountedString* DNS_LookupIPv4Addresses(int32_t channel, const CountedString* host, int32_t* count) = 0;
    /// The targets of an SRV name, as a server list of "public" entries with the given transport.
    virtual CountedString* DNS_SRV_Lookup(int32_t channel, const CountedString* name,
                                          const CountedString* transport) = 0;

    /// The address that the channel's chosen socket is bound to, as a server-list entry.
    virtual CountedString* GetLocalAddressBase(int32_t channel) = 0;
    /// The address at which the peer reaches the channel (local, mapped or relayed), as a server-list entry.
    virtual CountedString* GetLocalAddress(int32_t channel) = 0;
    /// The peer's address, as a server-list entry.
    virtual CountedString* GetRemoteAddress(int32_t channel) = 0;

    /// A new session over channels of the store, or -1. The description names each medium, its channel and, if it has
    /// one, its "rtcp" channel: `audio 12 13;video 14 15`. The id is also a channel on which the session's events
    /// arrive as int32_t codes; a receive handler on it gets `context` with each.
    virtual int32_t CreateSession(int32_t store, const CountedString* description, uintptr_t context) = 0;
    /// Adds and removes media to match a new description; a new offer follows. A medium that stays must keep its name
    /// and channels. Those of a removed medium stay open. False for a bad description, or when no medium is left.
    virtual bool ModifySession(int32_t session, const CountedString* description) = 0;
    /// Ends the session, waiting for handlers as Close does. The channels of its media stay open.
    virtual bool CloseSession(int32_t session) = 0;
    virtual bool IsSession(int32_t channel) = 0;
    virtual CountedString* GetSessionDescription(int32_t session) = 0;
    /// Gathers candidates and writes an offer. A blocking store returns it, or null on failure. A non-blocking store
    /// always returns null: wait for EQvEventOfferSDPAvailable on the session's channel, then call GetSessionSDP.
    virtual const SdpSessionInfo* MakeOffer(int32_t session) = 0;
    /// As MakeOffer (with EQvEventAnswerSDPAvailable), for the answer to the peer's offer; it also starts the checks.
    /// `peerId` is any text that tells the peers of a forked call apart.
    virtual const SdpSessionInfo* MakeAnswer(int32_t session, const CountedString* remoteOffer,
                                             const CountedString* peerId) = 0;
    /// Tells an answering session that the application has sent its final, accepting answer (SIP's 200 OK).
    virtual void MarkSuccessAnswerSent(int32_t session) = 0;
    /// Takes a peer's answer and starts the checks; EQvEventICECheckCompleted or EQvEventICECheckFailed follows. The
    /// final answer drops the other peers of a forked call, and the media that it does not contain.
    virtual bool ProcessAnswer(int32_t session, const CountedString* remoteSdp, bool isFinal,
                               const CountedString* peerId) = 0;
    /// The value of an EQvSessionProperty; all bits set on failure.
    virtual uint32_t GetSessionProperty(int32_t channel, int32_t property) = 0;

    /// Sets an EQvChannelOption of a channel, or of kQvDefaultsChannel. False when the option or value is refused.
    virtual bool SetChannelOption(int32_t channel, int32_t option, intptr_t value) = 0;
    /// The value of an EQvChannelOption; -1 for an unknown channel or option.
    virtual int32_t GetChannelOption(int32_t channel, int32_t option) = 0;
    /// The EQvOverallFirewallType that the last detection found; unknown on failure.
    virtual uint32_t GetFirewallType(int32_t store) = 0;
    /// Drops what is queued on a "loopback" channel. False for any other channel.
    virtual bool ClearLoopbackRecvBuffer(int32_t channel) = 0;
    /// From now on the channel's data goes to the handler instead of to Recv. A channel keeps its first handler: false
    /// for a different one, and for no such channel.
    virtual bool SetRecvHandler(int32_t channel, IQvRecvHandler* handler) = 0;
    /// The address under which the store's STUN server sees this host, as a dotted quad; "0.0.0.0" until detected.
    virtual CountedString* GetExternalIP(int32_t store) = 0;
    /// The local addresses in use, as dotted quads separated by blanks. Loopback and link-local ones are left out.
    virtual CountedString* GetLocalInterfaceIPs() = 0;

    /// These three free what the engine returned. They accept null and need no engine.
    virtual void FreeString(CountedString* text) = 0;
    virtual void FreeStringArray(CountedString* texts) = 0;
    virtual void FreeBufferList(QvBufferListNode* list) = 0;

    /// The size of each log file in millions of bytes, and how many are kept (below 1 leaves the number as it is).
    virtual void SetLogFileOptions(int32_t megabytes, int32_t fileCount) = 0;
    /// Makes the whole engine use these local addresses until Release, in place of the system's. **Each must end with
    /// ";"**, as in `10.0.0.5;192.168.1.7;`. The store only has to exist. See SetRealm about the std::string.
    virtual void SetInterfaceAddress(int32_t store, const std::string& addresses) = 0;
    /// Gives a channel its local-port callback.
    virtual void SetChannelValue(QvLocalPortCallback callback, int32_t channel) = 0;
    /// The session's latest offer or answer, or null.
    virtual const SdpSessionInfo* GetSessionSDP(int32_t session) = 0;
    /// Gives a channel its send-result callback. Returns 1, or -1 for no such channel.
    virtual int32_t SetSendCallback(int32_t channel, QvSendCallback callback) = 0;
};
