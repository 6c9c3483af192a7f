// One numbered endpoint of the engine: it binds, connects or takes part in ICE, and carries the application's data.
// The channel table owns it, and whoever uses it holds a shared pointer. Any thread may call it. Its operations are
// spread by topic over the QvChannel*.cpp files.
#pragma once

#include "Sources/log/Log.h"
#include "Sources/pal/AbortSignal.h"
#include "Sources/pal/IpPort.h"
#include "Sources/pal/Lock.h"
#include "channel/Candidate.h"
#include "channel/ChannelInterface.h"
#include "channel/ChannelTypes.h"
#include "channel/QvChannelConnectState.h"
#include "channel/QvChannelOptions.h"
#include "channel/SockInfo.h"
#include "engine/QvScheduler.h"

#include <qorvane/Qorvane.h>

#include <atomic>
#include <cstdint>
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

// What a channel takes from the server store it is created in.
struct QvChannelStore {
    int32_t id = 0;
    bool blocking = true;
    int32_t mode = 0; // an EQvServerStoreMode
    std::shared_ptr<CQvServerInfo> serverInfo;
    std::shared_ptr<CQvHttpProxyInfo> proxyInfo;
};

class CQvChannel final : public CQvSchedulerClientInterface, public ChannelInterface {
public:
    using Bytes = std::span<const uint8_t>;

    // ---- Life and identity (QvChannel.cpp)

    // Call Init before anything else: it needs the shared pointer that owns the channel.
    CQvChannel(EQvChannelType type, std::string typeName, QvChannelStore store, const QvChannelPorts& ports,
               std::shared_ptr<CQvSharedObjects> sharedObjects, const QvChannelOptions& defaultOptions);
    void Init();
    // The caller holds no lock.
    void Close();

    // Only before other threads can reach the channel.
    void SetChannelId(int32_t number) { m_iChannelId = number; }
    void SetName(std::string name) { m_sName = std::move(name); }

    int32_t GetChannelId() const override { return m_iChannelId; } // -1 once closed
    std::string GetName() const override { return m_sName; }
    EQvChannelType GetType() const { return m_eType; }
    const std::string& GetTypeName() const { return m_sTypeName; }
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
    void SetTransportState(EQvTransportState state) { m_eLocalAddress = state; }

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
    // The first handler stays.
    void SetCallbackHandler(IQvRecvHandler* handler);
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

    // ---- Sending (QvChannelSend.cpp)

    // Without a destination the data go to the channel's peer. Returns the bytes accepted, 0 when none could be in
    // time, or -1. A negative time-out sets no limit.
    int32_t SendTo(Bytes data, std::optional<IpPortPair> destination, int32_t timeoutMs);

    // ---- Receiving (QvChannelReceive.cpp, QvChannelRead.cpp)

    // Serves one ready socket. `socket` is the second registration word; `buffer` is the polling thread's own, of 65536
    // bytes. The caller holds no lock.
    void ProcessPollEvents(int descriptor, uintptr_t socket, uint32_t events, std::span<uint8_t> buffer);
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

    // Never null after Init.
    const std::shared_ptr<IceComponentLocalInfoManagerImpl>& GetLocalInfo() const { return m_pLocalInfo; }
    uint16_t GetComponentId() const { return m_eType == EQvChannelType::Rtcp ? kRtcpComponentId : kRtpComponentId; }
    std::shared_ptr<CMediaStream> GetMediaStream() const;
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

    void Add(const ComponentPtr& component) override;
    void Remove(const IceComponentRemoteInfoManager* component) override;
    void SetIceComponent(const ComponentPtr& component) override;
    void ResetIceComponent(const IceComponentRemoteInfoManager* component) override;
    bool HasIceComponent() const override { return GetIceComponent() != nullptr; }
    // The attached component: that of the ICE session which drives the channel now. The rest of this group asks it.
    ComponentPtr GetIceComponent() const;
    PairPtr GetIceSelectedCheck() const;
    bool IsIceNeeded() const;
    bool IsIceCheckCompleted() const;
    // These two take the ICE mutex, so the caller must not hold m_pMutex.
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
    // Runs on a worker when no data have come from the peer.
    void RunRelayFallback();
    // Called by Close, after the abort signal and with no lock held.
    void JoinListeningThreads();
    void UpdateRealmNonceOnStaleNonce(const CBaseStunMessage& message);
    void ProcessConnectResponse(const CBaseStunMessage& response, const SocketPtr& socket);

    QvChannelConnectState m_Connect;

    // ==== Steps that every topic shares. All may be called with or without m_pMutex.

    std::shared_ptr<CQvChannel> SharedFromThis();
    // udp, rtp or rtcp.
    bool IsDatagramType() const { return m_eType == EQvChannelType::Udp || IsMediaType(); }
    bool IsMediaType() const { return m_eType == EQvChannelType::Rtp || m_eType == EQvChannelType::Rtcp; }
    // loopback, event or sevent: what is sent on it is received on it.
    bool IsInProcessType() const;
    void PostEvent(EQvEvent event) const;
    void MarkWritable() const;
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
    // Adopts the socket and has it read. A stream that is not connected is adopted only.
    bool RegisterSocket(const SocketPtr& socket);
    void UnregisterSocket(const SocketPtr& socket);
    // Unregisters the socket, cancels its timers, takes it out of the socket array and the selection, and closes it.
    void DiscardSocket(const SocketPtr& socket);
    // Makes it m_pTlsSocket, discarding an earlier one, and has it read. On a closed channel: closes it, false.
    bool RegisterTlsSocket(const std::shared_ptr<SslSocket>& socket);
    void PollOnlySelectedSockets();
    // Unregisters and closes every socket, and cancels their timers.
    void CloseAllSockets();
    // Gives every socket of the socket array the MS-OCS mode, the socket option and the channel's abort signal.
    void ConfigureAllSockets();

    // ==== These ask the manager or the store, so m_pMutex must not be held.

    CQorvaneManager& GetManager() const;
    // Null once the store has been closed.
    std::shared_ptr<CQvServerInfoManager> GetStore() const;
    // Puts the store's firewall types and the option flags into the connection report.
    void StartConnectionReport(uint32_t extraFlags = 0);
    bool HasTcpTurnServer() const;

    // ==== State

    // The application's hooks.
    struct Application {
        std::atomic<IQvRecvHandler*> recvHandler{nullptr};
        std::atomic<QvSendCallback> sendCallback{nullptr};
        std::atomic<QvLocalPortCallback> localPortCallback{nullptr};
    };

    // Whether the path is alive, and what is done when it is not.
    struct Path {
        std::atomic<EQvConnectionType> connectionType{};
        std::atomic<uint32_t> lastSendMs{0};
        std::atomic<bool> dataReceived{false};
        std::atomic<EQvNoDataFallbackState> fallback{EQvNoDataFallbackState::NotScheduled};
        std::atomic<int32_t> rtpStartAttempts{0};
    };

    // What the channel knows of its TURN server.
    struct Relay {
        std::atomic<bool> edgeless{false};
        std::atomic<bool> overTls{false}; // the allocation in use was made over TLS
        std::atomic<bool> bandwidthAvailable{true};
        CStunServerAddress alternateServer;            // under m_pMutex
        std::shared_ptr<CQvStunRealmNonce> realmNonce; // under m_pMutex; empty until the store shares it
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
    std::shared_ptr<IceComponentLocalInfoManagerImpl> m_pLocalInfo;

    const std::shared_ptr<PAL::Mutex> m_pMutex = std::make_shared<PAL::Mutex>();
    // Changed under m_pMutex, read without it.
    std::atomic<EQvChannelState> m_eState{EQvChannelState::EIdle};
    std::atomic<bool> m_bConnected{false}; // the channel may send
    std::atomic<bool> m_bGathered{false};
    // Under m_pMutex.
    const std::unique_ptr<CSockInfo> m_pSockInfo = std::make_unique<CSockInfo>();
    SocketPtr m_pTcpRelayDataSocket; // the data connection of a TCP relay without ICE
    std::shared_ptr<PAL::PollArray> m_pPollArray;
    std::shared_ptr<CSession> m_pSession;
    std::string m_sRemoteInfo;
    std::map<SocketPtr, PairPtr> m_mapPendingConnectChecks;

    std::atomic<EQvTransportState> m_eLocalAddress{EQvTransportState::Unset};
    std::atomic<uint32_t> m_u32LastError{0};
    std::atomic<bool> m_bSocketRetrievedByUser{false};
    std::atomic<bool> m_bBandwidthCommitted{false};
    Application m_Application;
    Path m_Path;
    Relay m_Relay;
};
