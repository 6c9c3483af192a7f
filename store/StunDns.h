// Asks the store's STUN or TURN server to resolve a name, over the one path that the firewall types allow.
// Made by the DNS service for one lookup, which blocks the calling thread.
#pragma once

#include "store/QvHttpProxyInfo.h"
#include "store/QvServerInfo.h"
#include "store/QvStoreInterfaces.h"
#include "stun/StunMessage.h"

namespace PAL::Network {
class PALSocket;
}

class CStunDns {
public:
    CStunDns(EQvFirewallType udpType, EQvFirewallType tcpType, const CQvServerInfo& serverInfo,
             const CQvHttpProxyInfo& proxyInfo);

    // The results are in the order of the answer; their ports matter for an SRV name only.
    bool LookupIPv4Address(const std::string& name, std::vector<IpPortPair>& results, bool srv,
                           const PAL::AbortSignalPtr& abort);

private:
    void BuildRequest(const std::string& name, bool srv);
    // Each leaves the server's answer in m_response, or logs why there is none.
    bool Exchange(const PAL::AbortSignalPtr& abort);
    bool ExchangeOverUdp(const CStunServerAddress& server, const PAL::AbortSignalPtr& abort);
    bool ExchangeOverTcp(const CStunServerAddress& server, const PAL::AbortSignalPtr& abort);
    bool ExchangeThroughProxy(const CStunServerAddress& server, const PAL::AbortSignalPtr& abort);
    bool ExchangeOnStream(PAL::Network::PALSocket& socket, int timeoutMs, const char* path);

    const EQvFirewallType m_eUdpType;
    const EQvFirewallType m_eTcpType;
    const CQvServerInfo& m_serverInfo;
    const CQvHttpProxyInfo& m_proxyInfo;
    CBaseStunMessage m_request;
    std::vector<uint8_t> m_vRequestBytes;
    CBaseStunMessage m_response;
};
