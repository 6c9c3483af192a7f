// One numbered endpoint of the engine: it binds, connects or takes part in ICE, and carries the application's data.
// The channel table owns it, and whoever uses it holds a shared pointer. Any thread may call it. Its operations are
// spread by topic over the QvChannel*.cpp files.
#pragma once

#include "Sources/log/Log.h"
#include "Sources/pal/AbortSignal.h"
#include "Sources/pal/Clock.h"
#include "Sources/pal/IpPort.h"
#include "Sources/pal/Lock.h"
#include "Sources/relay/ESocketTypes.h"
#include "channel/Candidate.h"
#include "channel/ChannelInterface.h"
#include "channel/ChannelTypes.h"
#include "channel/QvChannelConnectState.h"
#include "channel/QvChannelOptions.h"
#include "channel/RecvBuffer.h"
#include "channel/RemoteInfoManagers.h"
#include "channel/SendRoute.h"
#include "channel/SockInfo.h"
#include "engine/QvScheduler.h"

#include <qorvane/Qorvane.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class CMediaStream;
class CQorvaneManager;
class CQvHttpProxyInfo;
class CQvServerInfo;
class CQvServerInfoManager;
class CQvSharedObjects;
class CQvStunRealmNonce;
class CSession;
class IceComponentLocalInfoManagerImpl;
struct BwReservationRequest;
struct QvParsedServer;
struct QvPortRange;
enum TurnAllocateResult : int32_t;
namespace PAL {
class Worker;
}

// What a channel takes from the server store it is created in.
struct QvChannelStore {
    int32_t id = 0;
    bool blocking = true;
    int32_t mode = 0; // an EQvServerStoreMode
    std::shared_ptr<CQvServerInfo> serverInfo;
    std::shared_ptr<CQvHttpProxyInfo> proxyInfo;
};

class CQvChannel final : public CQvSchedulerClientInterface,
                         public BwReservationCommitResponseReceiver,
                         public BwReservationUpdateResponseReceiver,
                         public ChannelInterface {
public:
    using Bytes = std::span<const uint8_t>;

    // ---- Life and identity (QvChannel.cpp)

    CQvChannel(EQvChannelType type, std::string typeName, QvChannelStore store, const QvChannelPorts& ports,
               std::shared_ptr<CQvSharedObjects> sharedObjects, const QvChannelOptions& defaultOptions);
    ~CQvChannel() override;
    // The caller holds no lock.
    void Close();

    // Only before other threads can reach the channel.
    void SetChannelId(int32_t number) { m_iChannelId = number; }
    void SetName(std::string name) { m_sName = std::move(name); }

    int32_t GetChannelId() const override { return m_iChannelId; } // -1 once closed
    std::string GetName() const override { return m_sName; }
    EQvChannelType GetType() const { return m_eType; }
    // loopback, event or sevent: what is sent on it is received on it.
    bool IsInProcessType() const;
    const std::string& GetTypeName() const { return m_sTypeName; }
    // udp, rtp or rtcp.
    bool IsDatagramType() const { return m_eType == EQvChannelType::Udp || IsMediaType(); }
    bool IsBlocking() const { return m_Store.blocking; }
    int32_t GetStoreId() const { return m_Store.id; }
    std::shared_ptr<CQvServerInfo> GetServerInfo() const { return m_Store.serverInfo; }
    bool IsClosed() const override { return m_eState == EQvChannelState::EClosed; }
    bool IsConnected() const { return m_bConnected; }
    // Raised when the channel closes.
    const PAL::AbortSignalPtr& GetAbortSignal() const { return m_pAbortSignal; }

    uint32_t GetLastError() const { return m_u32LastError; }
    void SetLastError(EQvLastError error) { m_u32LastError = static_cast<uint32_t>(error); }
    EQvConnectionType GetConnectionType() const { return m_Path.connectionType; }
    void SetConnectionType(EQvConnectionType type) override { m_Path.connectionType = type; }

    // Only a session's "sevent" channel has one.
    std::shared_ptr<CSession> GetSession() const;
    void SetSession(std::shared_ptr<CSession> session);

    template <typename... Pieces>
    void Log(int level, const Pieces&... pieces) const
    {
        ::Log(level, m_sName, ": ", pieces...);
    }

    // ---- Settings (QvChannel.cpp)

    bool SetOption(int32_t option, intptr_t value);
    const QvChannelOptions& GetOptions() const { return m_Options; }
    void DisableBandwidthManagement() { m_Options.DisableBandwidthManagement(); }
    // The first handler stays: false for another.
    bool SetCallbackHandler(IQvRecvHandler* handler);
    void SetSendCallback(QvSendCallback callback) { m_Application.sendCallback = callback; }
    void SetLocalPortCallback(QvLocalPortCallback callback) { m_Application.localPortCallback = callback; }
    void SetEdgelessEnvironment(bool edgeless);
    // Whether gathering is to try for a UDP relay.
    void SetUdpRelayActivation(bool activate);

    // ---- Poll sets (QvChannelSockets.cpp)

    std::shared_ptr<PAL::PollArray> GetPollArray() const;
    // Moves the channel's sockets into that poll set, and returns the one that served them.
    std::shared_ptr<PAL::PollArray> ChangePollArray(const std::shared_ptr<PAL::PollArray>& pollArray);
    void RemoveAllSockets();
    void PollConnectedSocket(const SocketPtr& socket) override { RegisterSocket(socket); }
    void StopPollingSocket(const SocketPtr& socket) override { UnregisterSocket(socket); }

    // ---- Sending (QvChannelSend.cpp)

    // Without a destination the data go to the channel's peer. Returns the bytes accepted, 0 when none could be in
    // time, or -1. A negative time-out sets no limit.
    int32_t SendTo(Bytes data, std::optional<IpPortPair> destination, int32_t timeoutMs);

    // ---- Receiving (QvChannelReceive.cpp, QvChannelRead.cpp)

    // Serves one ready socket. `identity` is the second registration word; `buffer` is the polling thread's own, of
    // 65536 bytes. The caller holds no lock.
    void ProcessPollEvents(int descriptor, uintptr_t identity, uint32_t events, std::span<uint8_t> buffer);
    // The bytes copied, 0 when the time-out passed, or -1. `source` is in network order.
    int32_t RecvFrom(std::span<uint8_t> buffer, IpPortPair& source, int32_t timeoutMs);
    bool ClearLoopbackRecvBuffer();
    // Hands the selected socket's descriptor to the application, for good, or returns -1. The channel still closes it.
    int GetSelectedSocket();
    bool IsSocketRetrievedByUser() const { return m_bSocketRetrievedByUser; }
    // For what the application read from that socket. 0: all of it is user data. 1: processed, and `list` holds any
    // user data (nodes from new, bytes from new[]). -1: failure.
    int32_t ProcessReceivedData(Bytes data, IpPortPair source, QvBufferListNode*& list);

    // ---- Addresses, as server-list text (QvChannelAddresses.cpp)

    std::string GetLocalAddressBase() const;
    std::string GetLocalAddress();
    std::string GetRemoteAddress() const;
    // The target entries that the last connect accepted.
    std::string GetRemoteInfo() const;
    CStunServerAddress GetAlternateServerAddress() const;
    SocketPtr GetSelectedMemberSocket() const;

    // ---- Timers (QvChannelTimers.cpp)

    void OnScheduledItemReady(uint32_t type, uintptr_t param) override;
    void RemoveScheduledItems();
    void CancelIceComponentTimer() override;
    void RemoveScheduledItemsFor(const IceComponentRemoteInfoManager* component) override;
    void RemoveIceCompletionCheck(const IceComponentRemoteInfoManager* component) override;
    void ScheduleConnectTcpTimeout() override;
    void CancelConnectTcpTimeout() override;
    void ScheduleConnectionBindTimeout() override;
    void CancelConnectionBindTimeout() override;

    // ---- What the ICE engine and the session ask (QvChannelIce.cpp)

    const std::shared_ptr<IceComponentLocalInfoManagerImpl>& GetLocalInfo() const { return m_pLocalInfo; }
    uint16_t GetComponentId() const { return m_eType == EQvChannelType::Rtcp ? kRtcpComponentId : kRtpComponentId; }
    std::shared_ptr<CMediaStream> GetMediaStream() const;
    // The session of that stream.
    std::shared_ptr<CSession> GetMediaSession() const;
    void SetTieBreaker(const std::string& tieBreaker);
    bool IsSessionActive() const override;

    bool IsBandwidthAvailable() const override { return m_Relay.bandwidthAvailable; }
    bool IsIbmMode() const override { return false; }
    bool IsMsOcsMode() const override { return m_Options.IsMsOcsMode(); }
    bool GetOption0Flag() const override { return m_Options.IsStunTurnOnlyProfile(); }
    bool GetOption11Flag() const override { return m_Options.SendSoftwareAttribute(); }
    bool IsBandwidthManagementEnabled() const override { return m_Options.IsBandwidthManagementEnabled(); }
    bool IsPassiveSocket(const SocketPtr& socket) const override;
    bool IsActiveSocket(const SocketPtr& socket) const override;
    bool IsSimultaneousOpenSocket(const SocketPtr& socket) const override;
    SocketPtr GetUdpRelaySocket() const override;
    SocketPtr GetUdpHostSocket(size_t index) const override;
    size_t GetUdpHostSocketCount() const override;
    IpPort GetUdpRelayAddress() const override;
    size_t GetTcpRelayAddressCount() const override;
    IpPort GetFirstTcpRelayAddress() const override;
    size_t GetTcpRelaySocketCount() const override;
    SocketPtr GetFirstTcpRelaySocket() const override;
    void AddPendingConnectCheck(const PairPtr& pair, const SocketPtr& socket) override;
    PairPtr FindPendingConnectCheck(const SocketPtr& socket) const override;
    void RemovePendingConnectCheck(const SocketPtr& socket) override;

    // ---- The channel's ICE components (QvChannelComponents.cpp)

    void Add(const ComponentPtr& component) override { m_Components.Add(component); }
    void Remove(const IceComponentRemoteInfoManager* component) override { m_Components.Remove(component); }
    void SetIceComponent(const ComponentPtr& component) override { m_Components.Attach(component); }
    void ResetIceComponent(const IceComponentRemoteInfoManager* component) override { m_Components.Detach(component); }
    bool HasIceComponent() const override { return GetIceComponent() != nullptr; }
    // The attached component: that of the ICE session which drives the channel now. The rest of this group asks it.
    ComponentPtr GetIceComponent() const { return m_Components.GetAttached(); }
    PairPtr GetIceSelectedCheck() const;
    bool IsIceNeeded() const;
    bool IsIceCheckCompleted() const;
    void ClearIceNeeded();
    void SetController(bool controlling);

    // ---- ICE milestones (QvChannelIceCompletion.cpp)

    void PrepareForIceCheckListFormation() override;
    void TakeNoteOfIceCheckListFormation() override;
    void TakeNoteOfFinalIceCheckStart() override;
    void TakeNoteOfFinalIceCheckStart(const ComponentPtr& component) override;
    void TakeNoteOfIceCheckCompletion(const ComponentPtr& component) override;
    // The final confirmation, of the attached component's selected pair.
    void ConfirmIceCandidates();
    void ConfirmIceCandidates(const PairPtr& pair, bool offerer, uint32_t componentId) override;

    // ---- Bandwidth reservation (QvChannelBandwidth.cpp)

    bool IsForbiddenCandidate(const CandidatePtr& candidate, bool local) const override;
    bool IsBandwidthCommitted() const { return m_bBandwidthCommitted; }
    std::string GetReservationId() const;
    void ReceiveBwReservationCommitResponse(const CBaseStunMessage& response) override;
    void ReceiveBwReservationUpdateResponse(const CBaseStunMessage& response) override;

    // ==== Binding, connecting and gathering

    bool Bind();
    // The application's connect: binds afresh, then tries the direct path, the proxy and the relay. Blocks. After a
    // failure the channel may be connected again.
    bool NonIceConnect(const std::string& target);
    bool Connect(const std::string& target) override;
    // Makes the local candidates, once, and returns their addresses as server-list text. Blocks until the servers have
    // answered, the channel closes or `cancel` is raised.
    std::string GatherCandidate(const PAL::AbortSignalPtr& cancel = nullptr);
    // Gives an RTCP channel the TCP candidates of its medium's RTP channel. Does not block.
    bool DeriveTcpCandidatesFromFirstComponent();
    // Learns the mapping that the NAT gives to a new socket. Blocks.
    bool DetectStunMappedAddress(IpPort& mapped, const PAL::AbortSignalPtr& cancel = nullptr);
    void UpdateSymmetricNatPortPrediction(const IpPort& predicted);
    int32_t OpenTcpRelayDataConnection(const CBaseStunMessage& message, const SocketPtr& controlSocket,
                                       const PairPtr& pair) override;
    void SetRealmNonce(std::shared_ptr<CQvStunRealmNonce> realmNonce);
    std::shared_ptr<CQvStunRealmNonce> GetRealmNonce() const;

private:
    using SocketList = CSockInfo::SocketList;

    // ---- Sockets (QvChannelBind.cpp)

    bool BindUdpSockets();
    bool NonIceBind();
    // Closes every socket and forgets all that was gathered on them.
    void ForgetLocalPaths();
    // Null when nothing binds. The socket waits under the running operation's abort signal.
    SocketPtr MakeUdpSocket(uint32_t address, int32_t fixedPort) const;
    SocketPtr MakeTcpSocket(uint32_t address, const QvPortRange& ports) const;
    // One whose port further sockets may bind.
    SocketPtr MakeSharedTcpSocket(uint32_t address, int32_t fixedPort) const;
    SocketPtr PrepareSocket(SocketPtr socket) const;
    void ApplySocketOption(ESocket& socket) const;
    // iTcpPort when there is one, else the media range.
    QvPortRange GetTcpPorts() const;
    // Adopts the socket and appends it to a list of m_pSockInfo. False on a closed channel.
    bool StoreSocket(const SocketPtr& socket, SocketList& list);
    std::vector<uint32_t> GetInterfaceAddresses() const;
    EQvFirewallType GetUdpFirewallType() const;
    EQvFirewallType GetTcpFirewallType() const;

    // ---- Connecting without ICE (QvChannelConnect.cpp, QvChannelTarget.cpp)

    bool RunConnect(const std::string& target, const std::function<bool()>& makePath);
    bool StartConnect(const std::string& target);
    bool ResolveTargets(const std::string& target);
    bool AcceptsTarget(const QvParsedServer& entry) const;
    std::optional<IpPort> ResolvePublicTarget(const QvParsedServer& entry);
    std::optional<IpPort> ResolveSrvTarget(const QvParsedServer& entry) const;
    void StoreTarget(const QvParsedServer& entry, const IpPort& address);
    // The remote TLS address of a tls channel, else the remote TCP address.
    CStunServerAddress GetStreamTarget() const;
    void PrepareForRelayActivation();
    // `direct` is what TryDirectConnection made.
    bool FinishConnect(const QvStreamPath& direct = {});
    bool FinishStreamConnect(const QvStreamPath& direct);
    bool FinishDatagramConnect();
    void JudgeDirectUdpPath(const IpPort& peer);
    void AddPeerPermissions();
    bool SelectRelaySocket();
    bool EnterConnectedState();
    void StartConnectionTimers();
    // Runs on a worker when no data have come from the peer.
    void RunRelayFallback(const PAL::AbortSignalPtr& cancel);

    // ---- Paths of a tcp or tls channel (QvChannelDirect.cpp, QvChannelStreamRelay.cpp)

    QvStreamPath TryDirectConnection();
    void SelectDirectUdpSocket();
    bool IsDefaultCandidateLocalHost() const;
    QvStreamPath TryDirectStream();
    // Null, logged, when no port of the channel's range can be bound.
    SocketPtr MakeDirectTcpSocket() const;
    QvStreamPath ConnectDirectly(const SocketPtr& socket, const CStunServerAddress& target);
    QvStreamPath ConnectByProxy(const SocketPtr& socket, const CStunServerAddress& target);
    bool ConnectThroughHttpProxy(const SocketPtr& socket, const CStunServerAddress& target);
    // The TLS handshake with the peer.
    bool ConvertTcpToTls(ESocket& socket) const;
    bool StartTls(ESocket& socket, const std::string& peerName, int timeoutMs) const;
    // The target can be dialled, if only by name through the proxy.
    bool IsUsableStreamTarget(const CStunServerAddress& target) const;
    // m_bActivateTlsRelay or m_bActivateTcpRelay. The caller holds m_pMutex.
    bool& StreamRelayActivation() const;
    void UseStreamPath(const QvStreamPath& path);
    QvStreamPath ConnectTcpRelay();
    QvStreamPath ConnectTlsRelay();
    bool AllocateStreamRelay(SocketPtr& socket);
    // The connection that then reaches the peer, or null.
    SocketPtr ActivateRelay(const SocketPtr& relay, const IpPort& destination);
    // Reads one message from a stream that nobody polls yet, and applies it to the socket. 0 when none came.
    static size_t ReadTurnMessage(ESocket& socket, CBaseStunMessage& message, int timeoutMs);
    static constexpr int kTcpRelayAnswerTimeoutMs = 7900;

    // ---- TURN allocations (QvChannelAllocation.cpp, QvChannelRealmNonce.cpp)

    // After an allocation mismatch, `socket` is the new one that holds the allocation.
    bool GetTurnPorts(SocketPtr& socket, ETurnTransport transport, const CStunServerAddress& server);
    // None when the request could not be made.
    std::optional<TurnAllocateResult> AllocateFollowingRedirects(const SocketPtr& socket, ETurnTransport transport,
                                                                 CStunServerAddress server);
    CStunServerAddress ChooseTurnServer(const CStunServerAddress& configured) const;
    std::vector<CStunServerAddress> GetTurnServers(ETurnTransport transport) const;
    // Returns whether the socket now goes through the proxy.
    bool ChooseProxyForTurn(ESocket& socket) const;
    void LoadTurnCredentials(ESocket& socket) const;
    bool ConnectToTurnServer(ESocket& socket, const CStunServerAddress& server);
    void RenewAfterProxyFailure(ESocket& socket) const;
    bool StartTlsToTurnServer(ESocket& socket) const;
    TurnAllocateResult SendAllocate(ESocket& socket) const;
    std::optional<TurnAllocateResult> SendBandwidthManagedAllocate(ESocket& socket);
    BwReservationRequest MakeBandwidthCheck(const ESocket& socket, IpPortPair localHost) const;
    void ReportAllocateResult(TurnAllocateResult result) const;
    SocketPtr MakeSocketAfterMismatch(const ESocket& old) const;
    void NoteAllocation(const SocketPtr& socket);
    std::optional<IpPort> GetLocalHostIpPort() const;
    // The stream that holds an allocation for UDP, or null. The caller holds m_pMutex.
    SocketPtr FindUdpRelayOverStream() const;
    void UpdateRealmNonceOnStaleNonce(const CBaseStunMessage& message);

    // ---- RFC 6062 data connections (QvChannelDataConnection.cpp)

    void ProcessConnectResponse(const CBaseStunMessage& response, const SocketPtr& socket);
    void ProcessConnectError(const CBaseStunMessage& response, const SocketPtr& socket);
    void RepeatConnectRequest(const SocketPtr& control);
    SocketPtr MakeDataConnection(const ESocket& control, const PAL::AbortSignalPtr& abort) const;
    bool ConnectDataConnection(ESocket& connection, bool tls) const;
    void BindDataConnectionOfCheck(const SocketPtr& connection, const std::string& connectionId, const PairPtr& pair);
    SocketPtr OpenTcpRelayDataConnectionForPeer(const CBaseStunMessage& response, IpPortPair peer,
                                                const SocketPtr& control);
    bool AwaitConnectionBind(ESocket& connection) const;
    bool AddDataConnectionSocket(const SocketPtr& connection, IpPortPair peer);

    // ---- Gathering (QvChannelGather.cpp, QvChannelGatherUdp.cpp, QvChannelGatherRelay.cpp)

    std::string GatherOnce();
    std::string GatherCandidatesWithoutNetworkDetection();
    bool ChooseGatheringSteps(const char* logPrefix);
    void GatherUdpCandidates();
    // True, and the direct path given up, when the TURN server has asked that only its relay be used.
    bool ObeyRelayOnlySignal();
    void PollGatheredUdpSockets(const char* logPrefix);
    std::string FinishGathering(const char* logPrefix);
    bool WantsTcpCandidates() const;
    std::string GetNextFoundation();
    void AddCandidate(const IpPort& address, ECandidateTransport transport, uint32_t priority, ECandidateType type,
                      const IpPort& related, const SocketPtr& socket);
    // Takes the local preference and counts it down.
    void AddUdpCandidate(const IpPort& address, ECandidateType type, uint32_t& preference, const IpPort& related,
                         const SocketPtr& socket);
    void AddToPollArray(const SocketList& sockets);
    std::string MakeInfo() const;
    IpPort GetFirstUdpHostAddress() const;
    void GatherHostCandidates();
    void GatherUPnPCandidate(const SocketPtr& socket, uint32_t& preference);
    bool GatherUdpServerReflexiveCandidate(const SocketPtr& socket, uint32_t& preference);
    bool GatherUdpServerReflexiveCandidatesWithoutNetworkDetection(const SocketPtr& socket, uint32_t& preference);
    // One Binding exchange with the first STUN server of the socket's transport.
    bool AskStunServer(ESocket& socket) const;
    bool WantsUdpRelay() const;
    bool GatherUdpRelayCandidate(uint32_t& preference);
    bool GatherUdpRelayCandidateOverStream(ETurnTransport transport, uint32_t& preference);
    bool GatherUdpRelayCandidateWithoutNetworkDetection(uint32_t& preference);
    SocketList MakeUdpRelayContenders();
    bool RaceStreamsForUdpRelay(ETurnTransport transport, uint32_t& preference);
    // Allocates on every socket at once. The first to succeed makes the candidate.
    bool RaceForUdpRelay(const SocketList& sockets, ETurnTransport transport, uint32_t& preference);
    bool AllocateUdpRelay(SocketPtr& socket, ETurnTransport transport, const std::string& logPrefix);
    bool AddUdpRelayCandidate(const SocketPtr& socket, ETurnTransport transport, uint32_t& preference,
                              const std::string& logPrefix);
    void ReleaseLosingAllocation(const SocketPtr& socket);

    // ---- TCP candidates (QvChannelGatherTcp.cpp, QvChannelListen.cpp)

    void GatherTcpCandidates();
    void GatherStandardTcpCandidates();
    void GatherMsOcsTcpCandidates();
    void GatherTcpHostCandidates();
    void GatherTcpServerReflexiveAndRelayCandidates();
    void GatherTcpRelayCandidates(ETurnTransport transport, const CStunServerAddress& server);
    void GatherTcpServerReflexiveCandidates(uint32_t address);
    SocketPtr MakeServerFacingTcpSocket(uint32_t address, int32_t fixedPort) const;
    void AddTcpCandidate(const IpPort& address, ECandidateTransport transport, ECandidateType type,
                         uint16_t otherPreference, const IpPort& related, const SocketPtr& socket);
    void AddTcpServerReflexiveCandidate(ECandidateTransport transport, const SocketPtr& socket);
    void AddTcpRelayCandidates(const SocketPtr& socket);
    void StartListening();
    void StartListeningForTcpPassiveRelaySocket();
    using ListenerThread = void (CQvChannel::*)(const SocketList& sockets, const PAL::AbortSignalPtr& stop);
    std::shared_ptr<PAL::Worker> StartListener(const SocketList& sockets, ListenerThread thread);
    void LocalPassiveSocketListeningThread(const SocketList& sockets, const PAL::AbortSignalPtr& stop);
    void RelayPassiveSocketListeningThread(const SocketList& sockets, const PAL::AbortSignalPtr& stop);
    void Listen(ESocket& socket) const;
    void UseAcceptedSocket(const SocketPtr& socket);
    // Once ICE has completed, no further connection is wanted. Does not wait.
    void StopListening();
    // The caller does not hold m_pMutex.
    void JoinListeningThreads();

    QvChannelConnectState m_Connect;

    // ==== Steps that every topic shares. All may be called with or without m_pMutex.

    std::shared_ptr<CQvChannel> SharedFromThis();
    bool IsMediaType() const { return m_eType == EQvChannelType::Rtp || m_eType == EQvChannelType::Rtcp; }
    void PostEvent(EQvEvent event) const;
    void MarkWritable();
    // Starts the keep-alive interval afresh.
    void StampLastSend();
    // Replaces an item of the same type and parameter.
    void Schedule(EQvChannelItem item, int64_t delayMs, const void* subject = nullptr);
    void Cancel(EQvChannelItem item, const void* subject = nullptr);
    // At three quarters of the allocation's lifetime. When the item fires, the socket must be in the socket array.
    void ScheduleTurnRefresh(const SocketPtr& socket);
    // After ESocket::AddTurnPermission: repeats the request until it is answered, and renews the permission after.
    void SchedulePermissionRefresh(const SocketPtr& socket);

    // Puts the socket into the socket array. On a closed channel it closes the socket instead and returns false.
    bool AdoptSocket(const SocketPtr& socket);
    // Adopts the socket and has it read. A stream that was never dialled or accepted is adopted only.
    bool RegisterSocket(const SocketPtr& socket);
    void UnregisterSocket(const SocketPtr& socket);
    // Unregisters the socket, cancels its timers, takes it out of every list and selection, and closes it.
    void DiscardSocket(const SocketPtr& socket);
    // Makes it m_pTlsSocket, discarding an earlier one, and has it read. On a closed channel: closes it, false.
    bool RegisterTlsSocket(const SocketPtr& socket);
    void PollOnlySelectedSockets();
    // Unregisters and closes every socket, and cancels their timers.
    void CloseAllSockets();
    // Gives every socket of the socket array the MS-OCS mode, the socket option and the channel's abort signal.
    void ConfigureAllSockets();

    // ==== These ask the manager or the store, so m_pMutex must not be held.

    CQorvaneManager& GetManager() const;
    // Null once the store has been closed.
    std::shared_ptr<CQvServerInfoManager> GetStore() const;
    // Sockets that are to reach this store's TURN server take its own choice, which another store's interface may
    // not share; any address when the store has none or is gone.
    uint32_t GetStoreInterfaceForTurn() const;
    // Puts the store's firewall types and the option flags into the connection report.
    void StartConnectionReport(uint32_t extraFlags = 0);
    bool HasTcpTurnServer() const;

    // ==== The steps of single topics

    // QvChannel.cpp
    bool MarkClosed();
    void WaitForOwnThreads();
    void DeleteUPnPMapping();

    // QvChannelSockets.cpp
    SocketPtr FindSocket(uintptr_t identity) const;
    void InstallHandlers(ESocket& socket);
    void Poll(ESocket& socket);
    void LogSocketMove(const SocketPtr& socket) const;
    // False when the socket is not in the channel's poll set.
    bool ChangePollEvents(const ESocket& socket, uint32_t add, uint32_t remove) const;

    // QvChannelInProcess.cpp
    int32_t DeliverInProcess(Bytes data, IpPortPair address);
    void CallHandlerInProcess(const UserDataRecord& record);

    // QvChannelSend.cpp
    int32_t WaitUntilWritable(int32_t timeoutMs);
    int32_t SendToEveryPeer(Bytes data, const PAL::Deadline& deadline);
    int32_t SendToAndWait(Bytes data, const std::optional<SendRoute>& route, const PAL::Deadline& deadline);
    int32_t InternalSendTo(Bytes data, const SendRoute& route);
    bool HasRoomForMore(const SendRoute& route) const;
    int32_t HandleSendFailure(const SendRoute& route, int32_t result);
    void ReportSendResult(int32_t result) const;
    void LogSendFailure(const SendRoute& route, int32_t result, int error);
    void MarkCongested(const ESocket& socket);
    void SendBindingKeepAlive();
    void SendRTPOrRTCPKeepAlives();

    // QvChannelRoutes.cpp. No route means no destination.
    std::optional<SendRoute> GetStreamRoute() const;
    std::optional<SendRoute> GetPeerRoute(const ComponentPtr& component);
    SendRoute GetAddressedRoute(IpPortPair destination);
    SendRoute GetIceRoute(const CIceCheckCandidatePair& check) const;
    SendRoute GetNonIceRoute(IpPortPair destination);
    void UpdateLocalAddressKind();
    PairPtr GetIceCheckToSendMedia(const ComponentPtr& component) const;
    PairPtr GetEarlyMediaCheck(const IceComponentRemoteInfoManager& component) const;
    std::optional<IpPortPair> GetRemoteUdpAddress(const ComponentPtr& component) const;
    std::optional<IpPortPair> GetRemoteAddressOf(const CIceCheckCandidatePair& check) const;

    // QvChannelReceive.cpp
    enum class ERead {
        Nothing,
        More,
        BufferFull,
    };
    bool IsSessionClosing(const char* operation) const;
    SocketPtr FindReadySocket(int descriptor, uintptr_t identity);
    bool IsTlsSocket(const SocketPtr& socket) const;
    void ServeReadable(const SocketPtr& socket, bool tls, std::span<uint8_t> buffer);
    void ServeFailure(const SocketPtr& socket, bool tls, std::span<uint8_t> buffer);
    ERead ReadOnce(const SocketPtr& socket, bool tls, std::span<uint8_t> buffer);
    void ServeWritable(const SocketPtr& socket, bool tls);
    void NoteFirstData(const IncomingData& incoming);
    bool HasDataFromPeer(const IncomingData& incoming) const;
    std::shared_ptr<CQvChannel> FindSiblingFor(Bytes packet) const;
    bool Deliver(const UserDataRecord& record, const SocketPtr& socket);
    static void CallHandler(IQvRecvHandler& handler, int32_t channel, const UserDataRecord& record, uintptr_t context);

    // QvChannelConnectionLoss.cpp
    void EndStream(const SocketPtr& socket, int32_t result, int error);
    void ProcessConnectStatus(const CBaseStunMessage& indication, const SocketPtr& socket);
    void ReportConnectionLost();
    void ForgetLostConnection();

    // QvChannelRead.cpp
    bool AddToRecvBuffer(const UserDataRecord& record, const SocketPtr& socket);
    int32_t TakeFromRecvBuffer(std::span<uint8_t> buffer, IpPortPair& source);
    void FollowDrainingBuffer();

    // QvChannelMessages.cpp
    void ProcessTurnMessages(const IncomingData& incoming, const SocketPtr& socket, IpPortPair source);
    void ProcessTurnMessage(const CBaseStunMessage& message, const SocketPtr& socket, bool fromRelay);
    void ProcessIceMessage(IceComponentRemoteInfoManager& component, const CBaseStunMessage& message,
                           const SocketPtr& socket, bool fromRelay);
    void ProcessServerMessage(const CBaseStunMessage& message, const SocketPtr& socket);
    void ProcessRefreshError(const CBaseStunMessage& response, const SocketPtr& socket);

    // QvChannelComponents.cpp
    bool IsIceDriven() const;
    ComponentPtr GetComponentRemoteInfoManager(const CBaseStunMessage& message) const;
    ComponentPtr GetComponentRemoteInfoManagerByUserName(const std::string& userFrag) const;
    ComponentPtr GetComponentRemoteInfoManagerByMessageIntegrity(const CBaseStunMessage& message) const;

    // QvChannelAddresses.cpp
    std::string GetNonIceLocalAddress();
    std::string GetNonIceUdpAddress();
    PairPtr GetSelectedPairToReport(const char* operation) const;

    // QvChannelTimers.cpp
    void OnKeepAliveDue();
    void ScheduleIceOutcome(const ComponentPtr& component);
    void OnIceOutcomeDue(uintptr_t componentIdentity);
    void OnNoDataDue();
    bool StartRelayFallback();
    void ReportRelayFallback();
    void ClearDirectPathMark();
    void OnRelayNoDataDue();
    void ScheduleRtpStart();
    void OnRtpStartDue();
    bool RecordNonIceConnectionType();

    // QvChannelTurnTimers.cpp
    struct TurnItems {
        const char* transport;
        EQvChannelItem refresh;
        EQvChannelItem refreshTimeout;
        EQvChannelItem permissionRefresh;
        EQvChannelItem permissionTimeout;
    };
    static const TurnItems& TurnItemsOf(const ESocket& socket);
    void OnTurnItemDue(EQvChannelItem item, const SocketPtr& socket);
    void RefreshAllocation(const SocketPtr& socket);
    void AwaitRefreshAnswer(const SocketPtr& socket);
    void StopAwaitingRefreshAnswer(const SocketPtr& socket);
    void RefreshPermissions(const SocketPtr& socket);
    void OnPermissionGranted(const SocketPtr& socket);
    void CancelTimersOf(const SocketPtr& socket);
    void CancelTimersOf(const CSockInfo::SocketList& sockets);

    // QvChannelIceCompletion.cpp
    void SelectSocketsOf(const CIceCheckCandidatePair& pair);
    void ConfirmPair(const CIceCheckCandidatePair& pair, const SocketPtr& localSocket);
    void CloseUdpHostSockets();
    void ReleaseRelaysOfOtherTransport(const CCandidate& local, const SocketPtr& localSocket);
    void ReleaseAllRelays(const CCandidate& local);
    void CommitUnlessShared(const CIceCheckCandidatePair& pair, uint32_t componentId);
    EQvConnectionType GetConnectionTypeFromIceResult(bool relayed) const;

    // QvChannelBandwidth.cpp
    SocketPtr FindAllocation(bool preferUdp) const;
    SocketPtr GetRelaySocketForBWM() const;
    void CommitBW(const CIceCheckCandidatePair& pair);
    bool SendBwCommitRequest(const CIceCheckCandidatePair& pair, const SocketPtr& relaySocket);
    void UpdateBW();
    void PrepareBwExchange(const SocketPtr& relaySocket);
    void RetransmitBwRequest(const SocketPtr& relaySocket);
    void ApplyGrantedBandwidth(bool direct, const ESocket& relaySocket);
    void ScheduleBandwidthUpdate(uint32_t lifetimeSeconds);

    // ==== State

    // The application's hooks.
    struct Application {
        std::atomic<IQvRecvHandler*> recvHandler{nullptr};
        std::atomic<QvSendCallback> sendCallback{nullptr};
        std::atomic<QvLocalPortCallback> localPortCallback{nullptr};
        // Under m_pMutex: the handler calls that writers to an in-process channel are making now.
        int32_t callsInProgress = 0;
        PAL::Condition callEnded;
    };

    enum class EWritability {
        NotYet,
        Writable,
        Congested,
    };

    // Whether the path is alive, and what is done when it is not.
    struct Path {
        std::atomic<EQvConnectionType> connectionType{};
        std::atomic<uint32_t> lastSendMs{0};
        std::atomic<bool> dataReceived{false};
        std::atomic<EQvNoDataFallbackState> fallback{EQvNoDataFallbackState::NotScheduled};
        std::atomic<int32_t> rtpStartAttempts{0};
        // Follows the writable mark under m_pMutex, and spares each send the engine-wide lock of VNSelect.
        std::atomic<EWritability> writability{EWritability::NotYet};
        std::atomic<bool> connectionLost{false};
        std::shared_ptr<PAL::Worker> fallbackWorker; // under m_pMutex
    };

    // What has been received and not read yet.
    struct Inbox {
        CRecvBuffer buffer;
        CSockInfo::SocketList pausedSockets; // streams that are not read until the buffer has drained
    };

    // A Refresh that the TURN server has not answered yet.
    struct PendingRefresh {
        int64_t allocationExpiresMs = 0;
        int32_t waitMs = 0;
    };

    // What the channel knows of its TURN server.
    struct Relay {
        std::atomic<bool> edgeless{false};
        std::atomic<bool> overTls{false}; // the allocation in use was made over TLS
        std::atomic<bool> bandwidthAvailable{true};
        CStunServerAddress alternateServer;            // under m_pMutex
        std::shared_ptr<CQvStunRealmNonce> realmNonce; // under m_pMutex; empty until the store shares it
        std::map<uintptr_t, PendingRefresh> refreshes; // under m_pMutex; by the identity of the socket
    };

    const EQvChannelType m_eType;
    const std::string m_sTypeName;
    const QvChannelStore m_Store;
    const QvChannelPorts m_Ports;
    const std::shared_ptr<CQvSharedObjects> m_pSharedObjects;
    const PAL::AbortSignalPtr m_pAbortSignal;
    std::atomic<int32_t> m_iChannelId{-1};
    std::string m_sName;
    QvChannelOptions m_Options;
    const std::shared_ptr<IceComponentLocalInfoManagerImpl> m_pLocalInfo;

    const std::shared_ptr<PAL::Mutex> m_pMutex = std::make_shared<PAL::Mutex>();
    // Changed under m_pMutex, read without it.
    std::atomic<EQvChannelState> m_eState{EQvChannelState::EIdle};
    std::atomic<bool> m_bConnected{false}; // the channel may send
    std::atomic<bool> m_bGathered{false};
    // Under m_pMutex.
    const std::unique_ptr<CSockInfo> m_pSockInfo = std::make_unique<CSockInfo>();
    std::shared_ptr<CSession> m_pSession;
    std::string m_sRemoteInfo;
    std::map<SocketPtr, PairPtr> m_mapPendingConnectChecks;
    Inbox m_Inbox;

    // Changed under both m_pMutex and this leaf, so that a socket can reach the poll set from under its own mutex.
    mutable PAL::Mutex m_PollArrayMutex;
    std::shared_ptr<PAL::PollArray> m_pPollArray;
    CRemoteInfoManagers m_Components;

    std::atomic<EQvTransportState> m_eLocalAddress{EQvTransportState::Unset};
    std::atomic<uint32_t> m_u32LastError{0};
    std::atomic<bool> m_bSocketRetrievedByUser{false};
    std::atomic<bool> m_bReadingStream{false};
    std::atomic<bool> m_bBandwidthCommitted{false};
    Application m_Application;
    Path m_Path;
    Relay m_Relay;
};
