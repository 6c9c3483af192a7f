// The engine's socket: a PALSocket with a send backlog for streams, a TURN and MS-TURN client, and proxy connects.
// Held by shared pointer. Any thread may call it; no operation holds the socket's mutex while it waits.
//
// Sending. A message is taken whole or not at all: a send returns the length of the data, or a value below 1. What a
// stream cannot write at once joins its backlog, in order; while that is full, sends return -1 with the last error
// "would block" and take nothing. Never offer the rest of a message again. While GetPendingSendBytes() is not 0, poll
// for POLLOUT and call SendBufferedData(); the backlog handler says when to start.
//
// Receiving. The polling thread reads with RawRecvFrom() and hands every read to ProcessIncomingData(), which keeps
// partial stream items itself. It returns user data with the peer it came from, and these STUN messages only:
//  - Binding and other non-TURN messages from anyone, unverified, with the peer as their source even when relayed;
//  - TURN responses that came from this socket's server itself, answer one of its outstanding requests and passed the
//    integrity rule (a 401 or 438 may be unsigned). They are already applied, and a stale nonce already retried; a
//    Connect or ConnectionBind error that was retried is not passed on;
//  - ConnectStatus and ConnectionAttempt indications from this socket's server itself.
// Any other TURN message, and any that a peer sent, is dropped. A peer's stream is searched for STUN only when
// m_bTcpLengthFraming is set.
//
// Exchanges (DetectAddressPort, TurnAllocate, the waiting forms) block the caller until the answer, their time-out,
// CloseSocket() or the abort signal. They read the socket themselves and drop user data meanwhile, unless
// m_bReadByPoller is set.
#pragma once

#include "Sources/pal/PALsocket.h"
#include "Sources/relay/ESocketTypes.h"
#include "Sources/relay/SendBacklog.h"
#include "Sources/relay/StreamSplitter.h"
#include "Sources/relay/TurnLease.h"

#include <atomic>
#include <functional>

class CStunBindingClient;
struct StunBindingResult;

class ESocket : public PAL::Network::PALSocket {
public:
    // The largest piece of a byte stream to hand to one relayed send: it fits every TURN framing and server.
    static constexpr size_t kMaxRelayedChunk = 16000;

    ESocket(int family, int type, int protocol, ESocketListener* listener = nullptr);
    ~ESocket() override;

    // Ports in host order; any port when either is below 1. Null when nothing binds.
    // With reuseAddress TCP sockets can share a port, even with a listener; two UDP sockets never share one.
    static std::shared_ptr<ESocket> CreateAndBind(bool udp, uint32_t localAddress, int lowestPort, int highestPort,
                                                  bool reuseAddress);
    // Releases the allocation, ends every exchange and forgets permissions and bindings.
    void CloseSocket() override;

    // Set these before the operations that read them.
    std::atomic<bool> m_bMsOcsMode{false};
    std::atomic<bool> m_bTurnAuthToBeEnforced{true};
    std::atomic<bool> m_bEdgeLess{false};
    std::atomic<uint32_t> m_u32BwUpdateParam{0};
    // The peer's stream has RFC 4571 frames. A framed send sets it; set it yourself on an accepted ICE connection.
    std::atomic<bool> m_bTcpLengthFraming{false};
    // Set it while a polling thread reads this socket. Exchanges then leave the reading to that thread and get their
    // answer from ProcessIncomingData(), so no user data is lost; they must not run on that thread.
    std::atomic<bool> m_bReadByPoller{false};

    // Both are called under the socket's mutex, on any thread: they may touch only a poll set or a scheduler.
    // The backlog is no longer empty.
    void SetBacklogHandler(std::function<void()> handler);
    // AddTurnPermission sent a request: see that RrefreshTurnPermissions runs after the delay, to repeat a lost one.
    void SetPermissionTimerHandler(std::function<void(uint32_t delayMs)> handler);

    // Addresses.
    void SetMappedAddrPort(IpPortPair mapped);
    IpPortPair GetMappedAddrPort() const;
    uint32_t GetMappedAddr() const; // the local address when none is known
    uint16_t GetMappedPort() const; // likewise
    IpPortPair GetRelayedAddrPort() const;
    uint32_t GetRelayedAddr() const;
    uint16_t GetRelayedPort() const;
    std::string GetLocalAddrPortString() const;

    // Sending. On a stream to a TURN server, SendTo goes through the relay too.
    int Send(std::span<const uint8_t> data);
    int SendTo(std::span<const uint8_t> data, IpPortPair destination, bool frame = false);
    int TurnSendTo(std::span<const uint8_t> data, IpPortPair peer, TurnSendOptions options);
    // The bytes as they are, whatever the TURN state. A stream ignores the destination.
    int SendToRawWithBuffering(std::span<const uint8_t> data, IpPortPair destination);
    // The bytes written, 0 when none could be, -1 when the connection has failed.
    int SendBufferedData();
    size_t GetPendingSendBytes() const;
    void SetMaxSendBufferSize(int size);
    // Sleeps 20 ms after each of its one or two datagrams. Does nothing on a stream.
    int OpenConduit(IpPortPair destination, int ttl, std::span<const uint8_t> data);

    // Receiving. RawRecvFrom is PALSocket::RecvFrom. RecvFrom is the same, except on a stream to a TURN server.
    int RawRecvFrom(std::span<uint8_t> buffer, IpPortPair& source);
    int RecvFrom(std::span<uint8_t> buffer, IpPortPair& source);
    int RecvFrom(std::span<uint8_t> buffer, uint32_t& ip, uint16_t& port) override;
    int Recv(std::span<uint8_t> buffer);
    // The byte count, 0 on time-out, -1 on error, close or abort. A negative time-out has no limit.
    // With turnFraming a stream yields exactly one STUN message or frame, and nothing beyond it is read.
    int RecvFromWithTimeout(std::span<uint8_t> buffer, IpPortPair& source, int timeoutMs, bool turnFraming);
    // 0 while the frame is incomplete. Hand what it returns to TurnParse to have it applied.
    int TcpTurnRawFramedRecvFrom(std::span<uint8_t> buffer, IpPortPair& source);

    // Empties "incoming" first. A datagram read has the reader's source; a data connection knows its peer itself.
    ESplitResult ProcessIncomingData(std::span<const uint8_t> bytes, IpPortPair source, IncomingData& incoming);
    // One whole packet. User data: "packet" becomes the payload within it, "source" the peer. Message: it is in
    // "message" and applied. A TURN message that ProcessIncomingData would not pass on gives ETurnParseFailed.
    ETurnParseResult TurnParse(CBaseStunMessage& message, std::span<const uint8_t>& packet, IpPortPair& source);
    bool IsTurnPacket(std::span<const uint8_t>& packet, IpPortPair& source);
    // A datagram from the server's address, or anything on a socket whose stream belongs to an allocation.
    bool IsFromTurnServer(IpPortPair source) const;

    // Connecting. Through a proxy these block: 0 connected, -2 credentials refused, -1 any other failure.
    static constexpr int kProxyAuthenticationFailed = -2;
    void SetUseHttpProxy(bool use) { m_bUseHttpProxy = use; }
    bool IsUsingHttpProxy() const { return m_bUseHttpProxy; }
    void SetHttpProxy(const CStunServerAddress& proxy);
    bool SetHttpProxyCredentials(std::string_view username, std::string_view password, std::string_view domain);
    // Without a proxy it only starts the connection.
    int ConnectWithTimeout(IpPortPair destination, int timeoutMs);
    int ConnectViaHttpProxy(const std::string& host, uint16_t port, int proxyWaitMs, int timeoutMs);
    static bool CreateTCPConnection(const std::shared_ptr<ESocket>& socket, IpPortPair server, int timeoutMs);
    static bool CreateTCPConnectionViaProxy(const std::shared_ptr<ESocket>& socket, const CStunServerAddress& server,
                                            const CStunServerAddress& proxy, std::string_view username,
                                            std::string_view password, std::string_view domain,
                                            bool& authenticationFailed, int timeoutMs);

    // One Binding exchange; GetMappedAddrPort() has the result. It stores the measured RTO in "server".
    bool DetectAddressPort(CStunServerAddress& server, bool sendSoftware, bool useCredentials,
                           std::string_view username, std::string_view password, uint32_t& serverValue);

    // TURN settings.
    void SetTurnServer(const CStunServerAddress& server);
    void SetTurnServerAddrPort(IpPortPair server);
    CStunServerAddress GetTurnServer() const;
    IpPortPair GetTurnServerAddrPort() const;
    // A nonce belongs to one allocation: once this socket has its own realm and nonce, those two are kept.
    void SetTurnCredentials(std::string_view username, std::string_view password, std::string_view nonce,
                            std::string_view realm);
    TurnCredentials GetTurnCredentials() const;
    void SetTurnAuthenticationToken(std::string_view token);
    bool IsUsingAuthToken() const;
    void SetUdpRelay(bool udp) { m_bUdpRelay = udp; }
    bool IsUdpRelay() const { return m_bUdpRelay; }
    void SetLocationProfile(const QvConnectionReport& report);

    // Allocation. A stream that is not connected yet is connected first, through the proxy if one is in use.
    // After ETurnAllocateAlternateServer the next call connects a plain stream afresh; a TLS stream is the caller's to
    // replace.
    TurnAllocateResult RequestAllocation(const TurnAllocateOptions& options);
    TurnAllocateResult TurnAllocate(const TurnAllocateOptions& options);
    TurnAllocateResult TurnAllocate(const BwAllocateOptions& options);
    // Lifetime 0 releases. 0 sent or done, -1 failed, -2 challenged (waiting only). An MS-OCS release by bandwidth
    // update gives 1 for success and 0 for failure. Without "wait" it never blocks.
    int TurnRefresh(uint32_t lifetime, bool wait = false);
    // Also true for a TURN-TCP data connection.
    bool IsTurnAllocated() const { return m_bTurnAllocated; }
    uint32_t GetTurnLifetime() const;
    uint32_t GetTurnBandwidth() const;
    bool GetAllocateResponseSignal() const;

    // Permissions and channels. Neither exists in MS-OCS mode.
    bool AddTurnPermission(uint32_t peerAddress);
    // Renews old permissions and repeats unanswered requests. Returns the highest count of unanswered requests, which
    // is not 0 while any is pending.
    uint8_t RrefreshTurnPermissions();
    // The time until RrefreshTurnPermissions next has work, counted from the oldest permission; none without any.
    std::optional<uint32_t> GetPermissionRefreshDelayMs() const;
    // The channel number once the server has confirmed it, else 0. The relayed send calls it.
    uint16_t AddTurnChannelBinding(IpPortPair peer);

    // TCP relays. Each gives 0 when the request was sent, else -1.
    int SendTurnConnectRequest(IpPortPair peer);
    // Makes this new socket a data connection of "control": its server, credentials, realm, nonce, token and proxy.
    // Then connect it (and start TLS if the control connection has it) and call SendConnectionBindRequest.
    void InheritTurnSettings(const ESocket& control);
    // Waits for a connect that is still under way. Give the answer to this socket's ProcessIncomingData or TurnParse,
    // never to the control connection's; then IsTcpRelayDataBound() is true and the stream is the peer's.
    int SendConnectionBindRequest(std::string_view connectionId, IpPortPair peer, EPeerFraming framing);
    int32_t GetTcpRelayConnectionState(IpPortPair peer) const;
    bool IsTcpRelayDataBound() const { return m_bTcpRelayDataBound; }
    // SendConnectionBindRequest sets it too.
    void SetDataConnectionPeer(IpPortPair peer);
    IpPortPair GetDataConnectionPeer() const;

    // MS-TURN. The relayed send calls both. 0 or -1.
    int TurnSendIndication(IpPortPair peer, std::span<const uint8_t> data);
    int TurnSetActiveDestRequest(IpPortPair peer, bool msOcs, bool wait);

    // Bandwidth reservation. The answer goes to the receiver, which calls the matching Process operation.
    // On a stream the request is only sent. On UDP the call waits for the answer (up to 9 times 550 ms) and runs the
    // receiver itself, unless m_bReadByPoller is set: then it sends once and returns, and the caller's timer calls
    // RetransmitBwReservationRequest every kBwRetransmitMs for as long as that returns true.
    static constexpr uint32_t kBwRetransmitMs = 550;
    void SetBwCommitResponseReceiver(std::weak_ptr<BwReservationCommitResponseReceiver> receiver);
    void SetBwUpdateResponseReceiver(std::weak_ptr<BwReservationUpdateResponseReceiver> receiver);
    bool SendBwReservationCommitRequest(const BwReservationRequest& reservation);
    bool SendBwReservationUpdateRequest(uint32_t lifetime, const BwReservationAmount& amount, uint32_t serviceQuality,
                                        std::string_view sipDialogIdentifier);
    bool RetransmitBwReservationRequest();
    bool ProcessBwReservationCommitResponse(const CBaseStunMessage& response, uint32_t& lifetime);
    bool ProcessBwReservationUpdateResponse(const CBaseStunMessage& response, uint32_t& lifetime, bool host);
    BwReservationState GetBwReservationState() const;

private:
    class Exchange;
    class BwAllocation;

    struct HttpProxy {
        CStunServerAddress address;
        std::string username;
        std::string password;
        std::string domain;
    };

    struct TunnelWaits {
        int connectMs;
        int replyMs;
    };

    struct Origin {
        IpPortPair source; // where the bytes were read from
        IpPortPair peer;   // whom a message that is not TURN is credited to
        bool fromServer;
    };

    template <typename Value>
    Value Load(const Value& member) const
    {
        PAL::Critical_Section lock(m_pMutex);
        return member;
    }

    template <typename Value>
    void Store(Value& member, Value value)
    {
        PAL::Critical_Section lock(m_pMutex);
        member = std::move(value);
    }

    // Private operations that wait are called without the mutex. The others need it, unless they take it themselves.
    bool HoldsAllocation() const { return m_bTurnAllocated && !m_bDataConnection; }
    void ForgetStream();
    void Notify(std::string_view operation) const;

    // ESocketSend.cpp
    int SendThroughRelay(std::span<const uint8_t> data, IpPortPair peer, TurnSendOptions options);
    int SendThroughTurn(std::span<const uint8_t> data, IpPortPair peer);
    int SendThroughMsTurn(std::span<const uint8_t> data, IpPortPair peer, TurnSendOptions options);
    bool AwaitActiveDestination(Exchange& exchange, const TurnTransaction& transaction);
    bool FrameForPeer(std::span<const uint8_t> data);
    std::vector<uint8_t> FrameForMsTurnServer(std::vector<uint8_t> request) const;
    bool SendControl(std::span<const uint8_t> request, IpPortPair server);
    int SendOnStream(std::span<const uint8_t> data, size_t backlogLimit);
    int WriteSome(std::span<const uint8_t> data);

    // ESocketRead.cpp
    int WaitForReadSendingBacklog(int timeoutMs);
    CStreamSplitter::ItemSize GetServerItemSize() const;
    // False when the stream has ended or failed. The item is empty while it is incomplete.
    bool ReadServerItem(std::span<const uint8_t>& item, CStreamSplitter::Storage& storage);

    // ESocketSplit.cpp. The Process operations that return bool give false when they dropped something malformed.
    bool IsServerStream() const;
    ESplitResult ProcessDatagram(std::span<const uint8_t> bytes, IpPortPair source, IncomingData& incoming);
    ESplitResult ProcessStream(std::span<const uint8_t> bytes, IpPortPair source, IncomingData& incoming);
    bool ProcessServerItem(std::span<const uint8_t> item, IpPortPair source, IncomingData& incoming);
    bool ProcessChannelData(std::span<const uint8_t> bytes, IncomingData& incoming);
    bool ProcessMessage(std::span<const uint8_t> bytes, const Origin& origin, IncomingData& incoming);
    bool ProcessDataIndication(std::span<const uint8_t> bytes, IncomingData& incoming);
    bool ProcessPeerStream(std::span<const uint8_t> bytes, IpPortPair peer, IncomingData& incoming);
    bool ProcessPeerPacket(std::span<const uint8_t> bytes, IpPortPair peer, IncomingData& incoming);
    bool TurnUserDataParse(std::span<const uint8_t>& packet, IpPortPair& peer);
    ETurnParseResult TurnParseChannelData(std::span<const uint8_t>& packet, IpPortPair& source);
    ETurnParseResult TurnParseMessage(CBaseStunMessage& message, std::span<const uint8_t>& packet, IpPortPair& source);

    // ESocketTransactions.cpp
    static std::string Describe(const CBaseStunMessage& message);
    static bool IsChallenge(const CBaseStunMessage& response);
    CTurnClient MakeLongTermClient() const;
    CTurnClient MakeClient() const; // with the token instead, when there is one
    TurnTransaction MakeTransaction(TurnRequest request, const CBaseStunMessage& message,
                                    std::vector<uint8_t> bytes) const;
    TurnTransaction BuildTransaction(const TurnRequest& request) const;
    void ExpectAnswer(const TurnTransaction& transaction);
    bool SendTransaction(const TurnTransaction& transaction);
    bool PassesIntegrityRule(const CBaseStunMessage& response) const;
    // For a message from the server itself. True when it was accepted and the socket's owner is to see it.
    bool UpdateTurnState(const CBaseStunMessage& message);
    bool AnswerChallenge(const CBaseStunMessage& challenge, const TurnTransaction& transaction);
    bool ApplyResponse(const CBaseStunMessage& response, const TurnRequest& request);
    bool ApplyRefresh(const CBaseStunMessage& response);
    void ApplyActiveDestination(IpPortPair peer, bool success);
    bool ProcessTurnAllocateResponse(const CBaseStunMessage& response);
    void SetLifetime(uint32_t lifetime);

    // ESocketLeases.cpp
    CTurnLease* FindLease(const TurnRequest& request);
    void UpdateLease(const TurnRequest& request, bool granted);
    bool RequestLease(CTurnLease& lease, const TurnRequest& request, int64_t now);
    bool SendCreatePermissionRequest(uint32_t peerAddress, CTurnLease& permission, int64_t now);
    TurnChannelBinding* FindOrCreateBinding(IpPortPair peer, int64_t now);
    bool FindChannelPeer(uint16_t channel, IpPortPair& peer);
    void ClearTurnChannelBindings();
    void ClearTurnPermissions();

    // ESocketTcpRelay.cpp
    void ApplyTcpRelayResponse(const CBaseStunMessage& response, IpPortPair peer);
    bool ApplyConnectStatus(const CBaseStunMessage& indication);

    // ESocketConnect.cpp. The Connect operations return the result of a wait.
    int OpenTunnel(const std::string& host, uint16_t port, TunnelWaits waits, std::string_view redirectingDomain);
    int ConnectDirectly(IpPortPair server, int timeoutMs);
    int ConnectToTurnServer(int directMs, TunnelWaits tunnelWaits);
    bool RunBindingExchange(Exchange& exchange, std::span<const uint8_t> request, const CStunBindingClient& client,
                            CStunServerAddress& server, StunBindingResult& result);

    // ESocketAllocate.cpp
    TurnTransaction BuildAllocateTransaction(const TurnAllocateOptions& options);
    TurnAllocateResult JudgeAllocateAnswer(const CBaseStunMessage& answer);
    TurnAllocateResult JudgeAllocateError(const CBaseStunMessage& answer);
    TurnAllocateResult LearnChallenge(const CBaseStunMessage& answer, uint32_t code);
    bool StoreRealmAndNonce(const TurnChallenge& challenge);
    TurnAllocateResult FollowRedirect(IpPortPair alternate, uint32_t code);
    int ReleaseMsAllocation(bool wait);
    int RunRefreshExchange(const TurnTransaction& transaction);

    // ESocketBwReservation.cpp
    int ConnectToEdgeServer();
    bool PrepareTurnCredentials(CTurnClient& client) const;
    template <typename Generate>
    std::optional<TurnTransaction> BuildBwTransaction(Generate generate, std::string_view emptyLog);
    bool TransmitBwReservationMessage(const TurnTransaction& transaction, EBwMessageKind kind);
    bool SendBwReservationMessage(const TurnTransaction& transaction, EBwMessageKind kind);
    bool SendAndReceiveBwReservationMessageOnUdp(const TurnTransaction& transaction, EBwMessageKind kind);
    bool ReportBwSendFailure() const;
    static std::optional<EBwMessageKind> GetBwResponseKind(const CBaseStunMessage& message); // commit or update
    // The kind of the request that a datagram answer answers, when it is the latest one.
    std::optional<EBwMessageKind> GetDatagramBwExchangeKind(const CBaseStunMessage& answer) const;
    // These three call the owner, so the mutex must not be held.
    void DeliverBwResponses(const IncomingData& incoming);
    void DeliverBwResponse(const CBaseStunMessage& message);
    bool CallBwReceiver(const CBaseStunMessage& response, EBwMessageKind kind, std::string_view operation);

    ESocketListener* const m_pListener;
    std::atomic<bool> m_bTurnAllocated{false};
    std::atomic<bool> m_bTcpRelayDataBound{false};
    std::atomic<bool> m_bUseHttpProxy{false};
    std::atomic<bool> m_bUdpRelay{true};
    std::atomic<bool> m_bBandwidthManagement{false};

    // Everything below is under m_pMutex.
    std::function<void()> m_onBacklog;
    std::function<void(uint32_t)> m_onPermissionRequest;
    HttpProxy m_proxy;

    CSendBacklog m_backlog;
    size_t m_nMaxSendBufferSize = 4096; // User data is refused once the backlog has this many bytes.
    std::vector<uint8_t> m_vOutgoing;   // Reused for framing each packet.
    CStreamSplitter m_serverStream;
    CStreamSplitter m_peerStream;

    CStunServerAddress m_TurnServer;
    std::optional<IpPortPair> m_redirectedFrom;
    TurnCredentials m_credentials;
    bool m_bOwnsNonce = false;
    std::string m_sTurnAuthToken;
    std::optional<QvConnectionReport> m_LocationProfile;
    bool m_bSendSoftware = true;
    bool m_bDontFragment = false;

    IpPortPair m_MappedAddrPort;
    IpPortPair m_RelayedAddrPort;
    uint32_t m_u32TurnLifetime = 0;
    uint32_t m_u32TurnBandwidth = 0;
    bool m_bAllocateResponseSignal = false;
    bool m_bHadAllocation = false;

    std::vector<Exchange*> m_vExchanges;
    std::map<std::string, TurnTransaction> m_mapTransactions;
    std::map<uint32_t, CTurnLease> m_mapTurnPermissions;
    std::map<IpPortPair, TurnChannelBinding> m_mapChannelBindingByPeer;
    std::map<uint16_t, IpPortPair> m_mapChannelBindingByNumber;
    uint16_t m_u16NextChannelNumber = kFirstChannelNumber;

    std::map<IpPortPair, int32_t> m_mapTcpRelayState;
    bool m_bDataConnection = false;
    IpPortPair m_DataConnectionPeer;

    MsSequence m_MsSequence;
    IpPortPair m_ActiveDestination;
    bool m_bEnableActiveDestination = false;
    std::optional<int64_t> m_activeDestRequestMs; // while unanswered

    BwReservationState m_bwState;
    std::string m_sBwTransactionId;
    EBwMessageKind m_eBwExchangeKind = EBwMessageKind::Commit;
    int m_nBwRetransmissionsLeft = 0;
    std::weak_ptr<BwReservationCommitResponseReceiver> m_pBwCommitResponseReceiver;
    std::weak_ptr<BwReservationUpdateResponseReceiver> m_pBwUpdateResponseReceiver;
};
