#include "engine/QorvaneManager.h"

#include "Sources/log/Log.h"
#include "Sources/pal/PALnetwork.h"
#include "store/QvServerInfoManager.h"

bool CQorvaneManager::SetTURNUsernamePassword(int32_t id, const std::string& user, const std::string& password)
{
    const StorePtr store = RequireStore(id, "SetTURNUsernamePassword");
    if (store)
        store->SetTURNUsernamePassword(user, password);
    return store != nullptr;
}

std::string CQorvaneManager::GetTURNUsername(int32_t id) const
{
    const StorePtr store = RequireStore(id, "GetTURNUsername");
    return store ? store->GetTURNUsername() : "";
}

std::string CQorvaneManager::GetTURNPassword(int32_t id) const
{
    const StorePtr store = RequireStore(id, "GetTURNPassword");
    return store ? store->GetTURNPassword() : "";
}

void CQorvaneManager::SetRealm(int32_t id, const std::string& realm)
{
    if (const StorePtr store = RequireStore(id, "SetRealm"))
        store->SetRealm(realm);
}

std::string CQorvaneManager::GetRealm(int32_t id) const
{
    const StorePtr store = RequireStore(id, "GetRealm");
    return store ? store->GetRealm() : "";
}

bool CQorvaneManager::SetTurnAuthenticationToken(int32_t id, const std::string& token)
{
    const StorePtr store = RequireStore(id, "SetTurnAuthenticationToken");
    if (store)
        store->SetTurnAuthenticationToken(token);
    return store != nullptr;
}

std::string CQorvaneManager::GetTurnAuthenticationToken(int32_t id) const
{
    const StorePtr store = RequireStore(id, "GetTurnAuthenticationToken");
    return store ? store->GetTurnAuthenticationToken() : "";
}

bool CQorvaneManager::DisableAllTurnAuthentication(int32_t id)
{
    const StorePtr store = RequireStore(id, "DisableAllTurnAuthentication");
    if (store)
        store->DisableAllTurnAuthentication();
    return store != nullptr;
}

bool CQorvaneManager::SetSTUNServer(int32_t id, const std::string& list)
{
    const StorePtr store = RequireStore(id, "SetSTUNServer");
    if (store)
        store->SetSTUNServer(list);
    return store != nullptr;
}

std::string CQorvaneManager::GetSTUNServer(int32_t id) const
{
    const StorePtr store = RequireStore(id, "GetSTUNServer");
    return store ? store->GetSTUNServer() : "";
}

bool CQorvaneManager::SetTURNServer(int32_t id, const std::string& list)
{
    const StorePtr store = RequireStore(id, "SetTURNServer");
    if (store)
        store->SetTURNServer(list);
    return store != nullptr;
}

std::string CQorvaneManager::GetTURNServer(int32_t id) const
{
    const StorePtr store = RequireStore(id, "GetTURNServer");
    return store ? store->GetTURNServer() : "";
}

bool CQorvaneManager::SetHTTPProxy(int32_t id, const std::string& proxy, const std::string& user,
                                   const std::string& password, const std::string& domain)
{
    const StorePtr store = RequireStore(id, "SetHTTPProxy");
    if (store)
        store->SetHTTPProxy(proxy, user, password, domain);
    return store != nullptr;
}

std::string CQorvaneManager::GetHTTPProxy(int32_t id) const
{
    const StorePtr store = RequireStore(id, "GetHTTPProxy");
    return store ? store->GetHTTPProxy() : "";
}

std::string CQorvaneManager::GetHTTPProxyUsername(int32_t id) const
{
    const StorePtr store = RequireStore(id, "GetHTTPProxyUsername");
    return store ? store->GetHTTPProxyUsername() : "";
}

std::string CQorvaneManager::GetHTTPProxyPassword(int32_t id) const
{
    const StorePtr store = RequireStore(id, "GetHTTPProxyPassword");
    return store ? store->GetHTTPProxyPassword() : "";
}

std::string CQorvaneManager::GetHTTPProxyDomain(int32_t id) const
{
    const StorePtr store = RequireStore(id, "GetHTTPProxyDomain");
    return store ? store->GetHTTPProxyDomain() : "";
}

bool CQorvaneManager::SetBandwidthManagement(int32_t id, int32_t enable)
{
    const StorePtr store = GetServerStore(id);
    if (!store)
        Log(4, "@CQorvaneManager::SetBandwidthManagement()# Server store not found.");
    return store && store->SetBandwidthManagement(enable);
}

bool CQorvaneManager::DetectConnectivity(int32_t id, const QvFirewallDetectionParams* parameters)
{
    const StorePtr store = RequireStore(id, "DetectConnectivity");
    return store && store->DetectConnectivity(parameters);
}

int32_t CQorvaneManager::WaitForDetectConnectivity(int32_t id, int32_t timeoutMs)
{
    const StorePtr store = RequireStore(id, "WaitForDetectConnectivity");
    return store ? store->WaitForDetectConnectivity(timeoutMs) : EQvDetectionFailed;
}

void CQorvaneManager::DetectFirewall(int32_t id, bool udp, bool tcp)
{
    if (const StorePtr store = RequireStore(id, "DetectFirewall"))
        store->DetectFirewall(udp, tcp);
}

EQvFirewallType CQorvaneManager::GetUdpFirewallType(int32_t id) const
{
    const StorePtr store = RequireStore(id, "GetUdpFirewallType");
    return store ? store->GetUdpFirewallType() : EQvFirewallUnknown;
}

EQvFirewallType CQorvaneManager::GetTcpFirewallType(int32_t id) const
{
    const StorePtr store = RequireStore(id, "GetTcpFirewallType");
    return store ? store->GetTcpFirewallType() : EQvFirewallUnknown;
}

EQvOverallFirewallType CQorvaneManager::GetFirewallType(int32_t id) const
{
    const StorePtr store = RequireStore(id, "GetFirewallType");
    return store ? store->GetFirewallType() : EQvOverallFirewallUnknown;
}

std::string CQorvaneManager::GetExternalIP(int32_t id) const
{
    const StorePtr store = RequireStore(id, "GetExternalIP");
    return store ? PAL::Network::IpToString(store->GetExternalIP()) : "";
}

bool CQorvaneManager::GetUdpConnectedAddr(int32_t id, IpPort& address) const
{
    const StorePtr store = RequireStore(id, "GetUdpConnectedAddr");
    return store && store->GetUdpConnectedAddr(address);
}

bool CQorvaneManager::GetTcpConnectedAddr(int32_t id, IpPort& address, bool& throughProxy) const
{
    const StorePtr store = RequireStore(id, "GetTcpConnectedAddr");
    return store && store->GetTcpConnectedAddr(address, throughProxy);
}
