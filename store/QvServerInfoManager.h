// A server store: one set of servers, credentials and proxy, with the detection, UPnP and DNS that use them.
// Owned by the manager's store table and ended by Close. Any thread may call it; the operations marked "blocks" wait
// on the network, so their callers hold no table mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Sources/log/Log.h"
#include "Sources/pal/Lock.h"
#include "Sources/pal/WorkerGroup.h"
#include "store/QvHttpProxyInfo.h"
#include "store/QvServerInfo.h"
#include "store/QvStoreInterfaces.h"
#include "store/QvStunRealmNonce.h"

class CDetectFirewall;
class CQvChannel;
class CQvDnsService;
class CQvSharedObjects;
class ESocket;
class UPnPManager;

class CQvServerInfoManager final : public ServerInfoUpdateInterface,
                                   public FirewallInformationProviderInterface,
                                   public DnsServiceProviderInterface,
                                   public std::enable_shared_from_this<CQvServerInfoManager> {
public:
    // Made with make_shared, then started.
    CQvServerInfoManager(int storeId, int mode, bool blocking, std::shared_ptr<CQvSharedObjects> sharedObjects);
    ~CQvServerInfoManager() override;

    // Adopts the system web proxy (which posts an event) and starts the detection and UPnP threads.
    void Start();
    // Blocks, when there is a system web proxy whose name must be resolved.
    void SetDnsChannel(int channel);
    // Ends every wait of the store and every wait for its detection, without blocking. Close follows.
    void Abort();
    // Aborts. An application thread, which must hold no lock, also waits here until the store's threads have ended.
    // The "dns" channel is left to the manager, which closes it with the store's other channels.
    void Close();

    int GetStoreId() const { return m_iStoreId; }
    int GetMode() const { return m_iMode; }
    bool IsMsOcsMode() const { return m_pServerInfo->IsMsOcsMode(); }
    bool IsBlocking() const { return m_bBlocking; }
    bool IsEdgeless() const { return m_bEdgeless; }
    const std::shared_ptr<CQvServerInfo>& GetServerInfo() const { return m_pServerInfo; }
    const std::shared_ptr<CQvHttpProxyInfo>& GetHttpProxyInfo() const { return m_pProxyInfo; }

    // Credentials.
    void SetTURNUsernamePassword(const std::string& username, const std::string& password);
    std::string GetTURNUsername() const;
    std::string GetTURNPassword() const;
    void SetRealm(const std::string& realm);
    std::string GetRealm() const;
    void SetTurnAuthenticationToken(const std::string& token);
    std::string GetTurnAuthenticationToken() const;
    void DisableAllTurnAuthentication();
    void SetStunUsernameEnabled(bool enabled);
    void SetAuthenticationExpiryTime(uint64_t timeMs) override;
    void ShareRealmNonceWithChannel(CQvChannel& channel) const;

    // Servers and proxy. The setters and the re-resolving block.
    void SetSTUNServer(const QvServerList& list);
    void SetTURNServer(const QvServerList& list);
    QvServerList GetSTUNServer() const;
    QvServerList GetTURNServer() const;
    // True when a list that had an unresolved name now has none.
    bool ResolveServersWithDnsError(bool stun, bool turn);
    void SetHTTPProxy(const std::string& entry, const std::string& username, const std::string& password,
                      const std::string& domain);
    std::string GetHTTPProxy() const;
    std::string GetHTTPProxyUsername() const;
    std::string GetHTTPProxyPassword() const;
    std::string GetHTTPProxyDomain() const;

    // Switches.
    bool SetBandwidthManagement(int value);
    bool IsBandwidthManagementEnabled() const { return m_bBandwidthManagement; }
    void SetOption(int option, int value);
    bool IsFingerprintEnabled() const { return m_bFingerprint; }
    static bool SetPortRange(int bottom, int top, std::string_view transport);
    static bool SetMediaPortRange(int bottom, int top, std::string_view transport);

    // Name lookups; they block.
    int LookupIPv4Addresses(const std::string& host, std::vector<uint32_t>& addresses,
                            const PAL::AbortSignalPtr& abort) override;
    uint32_t LookupIPv4Address(const std::string& host, const PAL::AbortSignalPtr& abort) override;
    int LookupDnsSrv(const std::string& name, std::vector<IpPortPair>& records,
                     const PAL::AbortSignalPtr& abort) override;
    // 0 unless `channel` is a "dns" channel; closing that channel ends the lookup.
    uint32_t LookupOnDnsChannel(int channel, const std::string& host);

    // Detection on the store's thread. Null parameters keep the last ones.
    bool DetectConnectivity(const QvFirewallDetectionParams* params);
    void RestartFirewallDetection();
    // 0 when no detection is running or pending within the time, else 1.
    int WaitForDetectConnectivity(int timeoutMs);
    bool WaitForFirewallDetection(int timeoutMs, const PAL::AbortSignalPtr& abort = nullptr);
    // One run on the caller's thread; blocks.
    void DetectFirewall(bool udp, bool tcp);
    // The same, but `abort` lets the caller go. The run then goes on, as half a run would misname the network.
    void DetectFirewall(bool udp, bool tcp, const PAL::AbortSignalPtr& abort);

    // What detection found. Addresses are in network order.
    EQvFirewallType GetUdpFirewallType() const override;
    EQvFirewallType GetTcpFirewallType() const override;
    EQvFirewallType GetLastKnownUdpFirewallType() const;
    EQvFirewallType GetLastKnownTcpFirewallType() const;
    EQvOverallFirewallType GetFirewallType() const;
    bool IsUdpFirewallBlocked() const;
    bool IsTcpFirewallBlocked() const;
    // The server that detection reached; false, and a cleared address, when there is none.
    bool GetUdpConnectedAddr(IpPort& address) const;
    bool GetTcpConnectedAddr(IpPort& address, bool& throughProxy) const;
    uint32_t GetExternalIP() const;
    // Process-wide: the local address to which outgoing sockets are bound, as any store last found it; 0 for any.
    static uint32_t GetBestInterfaceForTurn();
    // This store's own finding, which another store's later detection leaves alone; 0 for any.
    uint32_t GetOwnBestInterfaceForTurn() const { return m_u32BestInterfaceForTurn; }
    void ClearBestInterfaceForTurn();

    // UPnP; they block. The wait returns whether a gateway has been found.
    bool WaitForUPnPDevice(int timeoutMs, const PAL::AbortSignalPtr& abort = nullptr);
    // Maps `external`'s port to `local`; on success `external` takes the gateway's outside address.
    bool AddUPnPPortMapping(const IpPort& local, IpPort& external, bool udp);
    // The port is in network order. Still makes a brief attempt after Close, so that no mapping is left behind.
    bool DeleteUPnPPortMapping(uint16_t externalPort, bool udp);

private:
    template <typename... Pieces>
    void Log(int level, const Pieces&... pieces) const
    {
        ::Log(level, "Server Store ", m_iStoreId, ": ", pieces...);
    }

    struct ServerKind;
    static const ServerKind kStunKind;
    static const ServerKind kTurnKind;

    void PostEvent(EQvEvent event) const;
    PAL::AbortSignalPtr AbortedWithStore(const PAL::AbortSignalPtr& abort) const;
    uint32_t LookupOnSignal(const PAL::AbortSignalPtr& channelSignal, const std::string& host);

    // Settings (QvServerInfoManagerSettings.cpp).
    void SetServers(const ServerKind& kind, const QvServerList& list);
    bool ResolveServersAgain(const ServerKind& kind, const QvServerList& list);
    QvServerEntry ResolveServers(const ServerKind& kind, const QvServerList& list);
    void AddSrvServers(const QvParsedServer& server, QvServerEntry& entry);
    void AddNamedServers(const ServerKind& kind, const QvParsedServer& server, QvServerEntry& entry);
    void StoreServers(const ServerKind& kind, const QvServerEntry& entry);
    void AdoptSystemProxy();
    void ResolveProxy();

    // Detection (QvServerInfoManagerDetection.cpp).
    void StartDetectionThread();
    PAL::WorkerPtr GetDetectionThread() const;
    void DetectionThreadImpl();
    bool WaitForDetectionRequest();
    void FinishDetectionRequest();
    QvFirewallDetectionParams GetDetectionParams() const;
    bool ResetDetectorIfSettingsChanged();

    // The search for the best interface (QvServerInfoManagerTurn.cpp).
    bool FindBestInterfaceForTurn(bool checkCredentials);
    bool ReachTurnServerFrom(uint32_t localAddress, const std::vector<CStunServerAddress>& servers, bool udp,
                             bool checkCredentials);
    std::shared_ptr<ESocket> CreateTurnTestSocket(uint32_t localAddress, bool udp) const;
    bool ConnectToTurnServer(const CStunServerAddress& server, ESocket& socket, bool checkCredentials);
    void ActOnTurnAnswer(int result, bool udp);
    void ReportTurnServerUnreachable(bool attempted);
    void SetBestInterfaceForTurn(uint32_t address);

    const int m_iStoreId;
    const int m_iMode;
    const bool m_bBlocking;
    const std::shared_ptr<CQvSharedObjects> m_pSharedObjects;
    const PAL::AbortSignalPtr m_pAbort = PAL::AbortSignal::Create();
    const std::shared_ptr<CQvServerInfo> m_pServerInfo;
    const std::shared_ptr<CQvHttpProxyInfo> m_pProxyInfo = std::make_shared<CQvHttpProxyInfo>();
    const std::shared_ptr<CQvStunRealmNonce> m_pRealmNonce = std::make_shared<CQvStunRealmNonce>();
    const std::unique_ptr<CQvDnsService> m_pDnsService;
    const std::shared_ptr<UPnPManager> m_pUPnPManager;
    const std::unique_ptr<CDetectFirewall> m_pDetector;

    std::atomic<bool> m_bEdgeless = false;
    std::atomic<bool> m_bBandwidthManagement = false;
    std::atomic<bool> m_bFingerprint = true;
    std::atomic<bool> m_bHasDnsChannel = false;
    std::atomic<uint32_t> m_u32BestInterfaceForTurn = 0;

    // Held while the result of a lookup is compared with the current setting and stored, never during the lookup.
    PAL::Mutex m_settingsMutex;
    // Held for a whole detection run, which a lookup may start beside the store's own thread.
    PAL::Mutex m_detectionRunMutex;

    mutable PAL::Mutex m_requestMutex; // A leaf; guards the members below.
    PAL::Condition m_requestMade;
    bool m_bDetectionRequested = false;
    // Raised while no run is pending or under way. A signal, so that a waiter can combine it with its own abort.
    PAL::AbortSignalPtr m_pDetectionDone = PAL::AbortSignal::Create();
    QvFirewallDetectionParams m_detectionParams;
    PAL::WorkerPtr m_pDetectionThread;
};
