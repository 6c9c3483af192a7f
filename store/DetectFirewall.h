// Finds out how the local network reaches a store's servers: the NAT type on UDP, and the way out on TCP.
// Owned by the store, which runs one detection at a time; its probes run side by side. Any thread may read the
// findings.
#pragma once

#include "Sources/pal/Clock.h"
#include "store/QvStoreInterfaces.h"
#include "store/StoreSockets.h"

#include <optional>

class CBaseStunMessage;
class CQvHttpProxyInfo;
class CQvNetworkInterfaces;
class CQvServerInfo;
class UPnPManager;
struct StunBindingResult;

// Addresses are in network order.
struct FirewallFindings {
    EQvFirewallType udpType = EQvFirewallUnknown;
    EQvFirewallType tcpType = EQvFirewallUnknown;
    EQvFirewallType lastKnownUdpType = EQvFirewallUnknown;
    EQvFirewallType lastKnownTcpType = EQvFirewallUnknown;
    EQvOverallFirewallType overallType = EQvOverallFirewallUnknown;
    // The servers that were reached.
    std::optional<IpPort> udpServer;
    std::optional<IpPort> tcpServer;
    bool tcpThroughProxy = false;
    uint32_t externalAddress = 0;
    // The local addresses from which the probes succeeded.
    uint32_t udpInterface = 0;
    uint32_t tcpInterface = 0;
};

class CDetectFirewall {
public:
    // Raising `abort` ends the probes for good.
    CDetectFirewall(const CQvServerInfo& serverInfo, const CQvHttpProxyInfo& proxyInfo, UPnPManager& upnp,
                    const CQvNetworkInterfaces& interfaces, ServerInfoUpdateInterface& updates,
                    PAL::AbortSignalPtr abort);

    // Blocks. A transport that the parameters leave out keeps its findings.
    void DetectFirewall(const QvFirewallDetectionParams& params);
    // Forgets everything but the overall type and the interfaces.
    void ResetState();
    FirewallFindings GetFindings() const;
    // These also derive the overall type anew.
    void SetUdpFirewallType(EQvFirewallType type);
    void SetTcpFirewallType(EQvFirewallType type);

private:
    // The outcome of a probe; the type is unknown when it could not decide.
    struct Path {
        EQvFirewallType type = EQvFirewallUnknown;
        IpPort server;
        uint32_t localAddress = 0;
    };

    // The outcome of one Binding check. Its type is unknown (no answer), none, port-preserving or random.
    struct Mapping {
        EQvFirewallType type = EQvFirewallUnknown;
        IpPortPair mapped;
        IpPortPair otherServer;
    };

    void AssumeMsOcsNetwork();
    void UpdateOverallFirewallType();
    void RecordUdpPath(const Path& path);
    void ForgetUdpPath();
    void RecordTcpPath(const Path& path);
    void RecordProxyPath(const Path& path);
    SocketPtr BindPatiently(uint32_t localAddress, bool udp) const;

    // DetectFirewallUdp.cpp
    void UdpDetectionThreadImpl(const QvFirewallDetectionParams& params, const PAL::Deadline& upnpDeadline);
    Path FindUdpPath(const std::vector<CStunServerAddress>& servers);
    Path DetectUdpNatType(CStunServerAddress server);
    EQvFirewallType TestInterface(CStunServerAddress& server, uint32_t localAddress, bool lastInterface);
    Mapping SingleSTUNCheck(CStunServerAddress& server, PAL::Network::PALSocket& socket);
    Mapping AcceptBindingAnswer(const CBaseStunMessage& response, const StunBindingResult& result, uint16_t localPort);
    bool UPnPandSTUNCheck(CStunServerAddress server, const PAL::Deadline& upnpDeadline);

    // DetectFirewallTcp.cpp
    std::vector<CStunServerAddress> GetTcpServers() const;
    void TcpDetectionThreadImpl();
    bool StartTcpConnects(const IpPort& server, const std::vector<uint32_t>& interfaces,
                          std::vector<SocketPtr>& started) const;
    Path FinishConnectTCP(const std::vector<SocketPtr>& started, int timeoutMs) const;
    Path ProxyDetectionThreadImpl() const;
    EQvFirewallType ConnectCheckWithProxy(const CStunServerAddress& server) const;

    const CQvServerInfo& m_serverInfo;
    const CQvHttpProxyInfo& m_proxyInfo;
    UPnPManager& m_upnp;
    const CQvNetworkInterfaces& m_interfaces;
    ServerInfoUpdateInterface& m_updates;
    const PAL::AbortSignalPtr m_pAbort;

    mutable PAL::Mutex m_mutex; // A leaf.
    FirewallFindings m_findings;
};
