// The engine core: it owns the channel table, the server stores, the sessions, the internal thread and the
// address-change thread. The facade makes one in Init and ends it in Release. Any thread may call it.
#pragma once

#include "Sources/pal/AbortSignal.h"
#include "Sources/pal/IpPort.h"
#include "Sources/pal/Lock.h"
#include "channel/QvChannelMap.h"
#include "session/DefaultCandidate.h"
#include "session/SessionDescription.h"

#include <qorvane/Qorvane.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CQvChannel;
class CQvServerInfoManager;
class CQvSharedObjects;
class CSession;
struct SdpConstructionJob;

namespace PAL {
class Thread;
}

class CQorvaneManager final : private IChannelEvent {
public:
    using ChannelPtr = std::shared_ptr<CQvChannel>;
    using StorePtr = std::shared_ptr<CQvServerInfoManager>;

    // ---- Lifecycle and threads (QorvaneManager.cpp) ----

    CQorvaneManager();
    // Closes everything and joins every thread. No call may be running, and this must not be one of those threads.
    ~CQorvaneManager() override;
    // False when the system had no thread or descriptor for the internal thread.
    bool IsOperational() const;
    // Tells the threads to stop and ends every wait, so that running calls return. It does not block.
    void BeginShutdown();

    const std::shared_ptr<CQvSharedObjects>& GetSharedObjects() const { return m_pSharedObjects; }
    // Until the internal thread and the ICE threads have left their current pass. The caller holds no lock. On an
    // engine thread or in a handler it returns at once.
    void WaitForServingThreads() const;

    // Writes a QvEventRecord on the store's event channel; for store 0, on that of the lowest store id. Returns its
    // size, or -1 without such a channel. It may be called under any lock above a channel's.
    int32_t SendEvent(int32_t event, int32_t channel, int32_t store);

    // ---- Local interfaces and the log (QorvaneManagerInterfaces.cpp) ----

    bool CheckNetworkInterfaces();
    std::string GetLocalInterfaceIPs() const;
    void SetInterfaceAddress(int32_t store, const std::string& list);
    void SetLogFileOptions(int32_t megabytes, int32_t fileCount);

    // ---- The store table (QorvaneManagerStores.cpp) ----

    int32_t CreateServerStore(int32_t mode, bool blocking);
    bool CloseServerStore(int32_t store);
    // Empty for an unknown id.
    StorePtr GetServerStore(int32_t store) const;
    bool ServerStoreExists(int32_t store) const;
    bool IsBlockingModeEnabled(int32_t store) const;
    void SetTurnSslCertificateVerificationCallback(QvCertificateVerifyCallback callback);
    QvCertificateVerifyCallback GetTurnSslCertificateVerificationCallback() const { return m_pfnVerifyCertificate; }
    bool SetMediaPortRange(int32_t from, int32_t to, const std::string& transport);
    bool SetPortRange(int32_t from, int32_t to, const std::string& transport);

    // ---- One store's settings and findings; an unknown store is logged (QorvaneManagerStoreSettings.cpp) ----

    bool SetTURNUsernamePassword(int32_t store, const std::string& user, const std::string& password);
    std::string GetTURNUsername(int32_t store) const;
    std::string GetTURNPassword(int32_t store) const;
    void SetRealm(int32_t store, const std::string& realm);
    std::string GetRealm(int32_t store) const;
    bool SetTurnAuthenticationToken(int32_t store, const std::string& token);
    std::string GetTurnAuthenticationToken(int32_t store) const;
    bool DisableAllTurnAuthentication(int32_t store);
    bool SetSTUNServer(int32_t store, const std::string& list);
    std::string GetSTUNServer(int32_t store) const;
    bool SetTURNServer(int32_t store, const std::string& list);
    std::string GetTURNServer(int32_t store) const;
    bool SetHTTPProxy(int32_t store, const std::string& proxy, const std::string& user, const std::string& password,
                      const std::string& domain);
    std::string GetHTTPProxy(int32_t store) const;
    std::string GetHTTPProxyUsername(int32_t store) const;
    std::string GetHTTPProxyPassword(int32_t store) const;
    std::string GetHTTPProxyDomain(int32_t store) const;
    bool SetBandwidthManagement(int32_t store, int32_t enable);
    bool DetectConnectivity(int32_t store, const QvFirewallDetectionParams* parameters);
    int32_t WaitForDetectConnectivity(int32_t store, int32_t timeoutMs);
    void DetectFirewall(int32_t store, bool udp, bool tcp);
    EQvFirewallType GetUdpFirewallType(int32_t store) const;
    EQvFirewallType GetTcpFirewallType(int32_t store) const;
    EQvOverallFirewallType GetFirewallType(int32_t store) const;
    std::string GetExternalIP(int32_t store) const;
    bool GetUdpConnectedAddr(int32_t store, IpPort& address) const;
    bool GetTcpConnectedAddr(int32_t store, IpPort& address, bool& throughProxy) const;

    // ---- Creating, connecting and closing channels (QorvaneManagerChannels.cpp) ----

    int32_t Create(int32_t store, const std::string& type, int32_t udpHostPort, int32_t udpServerConnectionPort,
                   int32_t tcpPort);
    // The caller holds no lock.
    bool Close(int32_t channel);
    bool Connect(int32_t channel, const std::string& target);
    // True when the worker has started; it reports by event.
    bool ConnectAsync(int32_t channel, const std::string& target);
    // Empty for an unknown number.
    ChannelPtr GetChannel(int32_t channel) const { return m_ChannelMap.GetChannel(channel); }
    // -1 for an unknown channel.
    int32_t GetServerStoreIdOfChannel(int32_t channel) const;
    bool IsChannelClosed(int32_t channel) const;
    bool IsChannelNumberInUse(int32_t channel) const;
    bool ChannelExists(int32_t channel) const;

    // ---- Data (QorvaneManagerData.cpp) ----

    int32_t Send(int32_t channel, std::span<const uint8_t> data, int32_t timeoutMs = 0);
    int32_t SendTo(int32_t channel, std::span<const uint8_t> data, std::string_view address, uint32_t port,
                   int32_t timeoutMs = 0);
    // For a caller that has already looked the channel up.
    static int32_t Send(CQvChannel& channel, std::span<const uint8_t> data, int32_t timeoutMs);
    static int32_t SendTo(CQvChannel& channel, std::span<const uint8_t> data, std::string_view address, uint32_t port,
                          int32_t timeoutMs);
    int32_t Recv(int32_t channel, std::span<uint8_t> buffer, int32_t timeoutMs);
    int32_t RecvFrom(int32_t channel, std::span<uint8_t> buffer, std::string& address, uint32_t& port,
                     int32_t timeoutMs);
    int32_t Select(int32_t count, const int32_t* channels, const uint32_t* requested, uint32_t* returned,
                   int32_t timeoutMs);
    bool ClearLoopbackRecvBuffer(int32_t channel);
    int GetSelectedSocket(int32_t channel);
    int32_t ProcessReceivedData(int32_t channel, std::span<const uint8_t> data, uint32_t sourceAddress,
                                uint16_t sourcePort, QvBufferListNode** userData);

    // ---- One channel's settings and state (QorvaneManagerChannelSettings.cpp) ----

    bool SetChannelOption(int32_t channel, int32_t option, intptr_t value);
    int32_t GetChannelOption(int32_t channel, int32_t option) const;
    bool SetRecvHandler(int32_t channel, IQvRecvHandler* handler);
    int32_t SetSendCallback(int32_t channel, QvSendCallback callback);
    void SetChannelValue(QvLocalPortCallback callback, int32_t channel);
    uint32_t GetLastError(int32_t channel) const;
    std::string GetLocalAddressBase(int32_t channel) const;
    std::string GetLocalAddress(int32_t channel) const;
    std::string GetRemoteAddress(int32_t channel) const;
    std::string GetRemoteInfo(int32_t channel) const;
    int32_t GetAllocatedBandwidth(int32_t channel) const;
    std::string GetReservationId(int32_t channel) const;

    // ---- Name lookups; they block (QorvaneManagerDns.cpp) ----

    // What stands for the socket of a "dns" channel: the signal that its close raises. Null for any other channel.
    PAL::AbortSignalPtr GetDnsChannelSignal(int32_t channel) const;
    uint32_t LookupIPv4Address(int32_t channel, const std::string& host);
    bool LookupIPv4AddressAsync(int32_t channel, const std::string& host);
    std::vector<std::string> LookupIPv4Addresses(int32_t channel, const std::string& host);
    std::string DnsSrvLookup(int32_t channel, const std::string& name, const std::string& transport);
    int32_t LookupDnsSrv(int32_t store, const std::string& name, std::vector<IpPortPair>& records,
                         const PAL::AbortSignalPtr& abort);

    // ---- Sessions (defined in session/) ----

    int32_t CreateSession(int32_t store, const std::string& description, uintptr_t context);
    bool ModifySession(int32_t session, const std::string& description);
    // The caller holds no lock.
    bool CloseSession(int32_t session);
    bool IsSession(int32_t channel) const;
    std::string GetSessionDescription(int32_t session) const;
    bool SetLocationProfile(int32_t session, uint32_t peerLocation, uint32_t selfLocation, uint32_t federation);
    bool SetSipIdentifier(int32_t session, const std::string& callId, const std::string& dialogId);
    uint32_t GetSessionProperty(int32_t channel, int32_t property) const;
    const SdpSessionInfo* MakeOffer(int32_t session);
    void MakeOfferAsync(int32_t session);
    const SdpSessionInfo* MakeAnswer(int32_t session, const std::string& remoteOffer, const std::string& peerId);
    void MakeAnswerAsync(int32_t session, const std::string& remoteOffer, const std::string& peerId);
    bool ProcessAnswer(int32_t session, const std::string& remoteSdp, bool isFinal, const std::string& peerId);
    void MarkSuccessAnswerSent(int32_t session);
    const SdpSessionInfo* GetSessionSDP(int32_t session) const;
    void SetDefaultCandidatePreferenceOrder(const uint32_t* codes, int32_t count, bool updatedOfferPolicy);
    void ClearDefaultCandidatePreferenceOrder();

private:
    struct StoreEntry {
        StorePtr store;
        // A closing store takes no new channels, but its channels still find it while they close.
        bool closing = false;
    };

    void OnChannelReleasing(int32_t channel) override;
    void InternalThread();
    void AddressChangeThread();
    void JoinOwnThreads();
    void OnAddressChange();
    int32_t ApplyInterfaceAddresses(int32_t store, std::string_view list);

    // Logs "@CQorvaneManager::<operation># No server store found" when there is none.
    StorePtr RequireStore(int32_t store, const char* operation) const;
    std::vector<StorePtr> GetAllStores() const;
    bool TakesNewChannels(int32_t store) const;
    StorePtr AddStore(int32_t mode, bool blocking);
    StorePtr MarkStoreClosing(int32_t store);
    void EndWaitsOnChannelsOfStore(int32_t store);
    void CloseSessionsOfStore(int32_t store);
    void CloseAllServerStores();
    void SetStunUsernameEnabledOnAllStores(bool enabled);
    void ClearBestInterfaceForTurnOfAllStores();
    void RestartFirewallDetectionOfAllStores();

    void SetEdgelessEnvironment(int32_t channel);
    // Runs `job` on a worker, which then posts one of the two events for the channel.
    bool StartChannelJob(int32_t channel, std::function<bool()> job, EQvEvent success, EQvEvent failure);

    const std::shared_ptr<CQvSharedObjects> m_pSharedObjects;
    CQvChannelMap m_ChannelMap;

    // Raised by BeginShutdown.
    const PAL::AbortSignalPtr m_pShutdown;
    std::unique_ptr<PAL::Thread> m_pInternalThread;
    std::unique_ptr<PAL::Thread> m_pAddressChangeThread;

    mutable PAL::Mutex m_StoreTableMutex;
    std::map<int32_t, StoreEntry> m_mapStores;
    int32_t m_iLastStoreId = 100;

    std::atomic<QvCertificateVerifyCallback> m_pfnVerifyCertificate = nullptr;

    // ---- Sessions (defined in session/) ----

    // Null unless the number is that of an open session.
    std::shared_ptr<CSession> FindSession(int32_t session) const;
    // Empty when the text breaks a rule, or names a channel that cannot carry its medium.
    SessionDescription ParseSessionDescription(const std::string& text) const;
    bool AllChannelsBelongToStore(int32_t store, const SessionDescription& entries) const;
    // These four need the session mutex.
    bool AreChannelsFreeFor(const CSession* session, const SessionDescription& entries) const;
    std::shared_ptr<CSession> OpenSession(int32_t store, uintptr_t context);
    bool AddMediaStream(const std::shared_ptr<CSession>& session, const SessionDescriptionEntry& entry);
    bool RemoveUnlistedMediaStreams(CSession& session, const SessionDescription& entries);
    void CloseAllSessions();

    const SdpSessionInfo* ConstructSdp(CSession& session, const SdpConstructionJob& job);
    void SDPGenerationThreadStarter(int32_t session, SdpConstructionJob job);
    void SDPGenerationThread(CSession& session);
    CandidatePreferenceOrder GetDefaultCandidatePreferenceOrder() const;

    // The session mutex, "QVManagerMutex" in the log.
    mutable PAL::Mutex m_SessionMutex;
    std::set<int32_t> m_setSessions;
    CandidatePreferenceOrder m_CandidatePreferenceOrder;
    bool m_bUpdatedOfferOnlyOnChange = false;
};
