#include "api/QorvaneInternal.h"

#include "Sources/log/Log.h"
#include "engine/QorvaneManager.h"

#include <algorithm>

int32_t CQorvaneInternal::CreateServerStore(int32_t mode, bool blocking)
{
    const auto manager = m_Manager.Acquire();
    if (!manager) {
        Log(1, "CQorvaneInternal: Creating server store fails");
        return -1;
    }
    Log(1, "CQorvaneInternal: Create server store with Mode: ", mode, ", Blocking: ", blocking);
    return manager->CreateServerStore(mode, blocking);
}

bool CQorvaneInternal::CloseServerStore(int32_t store)
{
    const auto manager = m_Manager.Acquire();
    if (!manager)
        return false;
    Log(1, "CQorvaneInternal: Closing server store ", store);
    return manager->CloseServerStore(store);
}

bool CQorvaneInternal::SetTURNUsernamePassword(int32_t store, const CountedString* user, const CountedString* password)
{
    const ApiTrace trace("QV_SetTURNUsernamePassword", 2);
    const auto manager = m_Manager.Acquire();
    return manager && manager->SetTURNUsernamePassword(store, user->ToString(), password->ToString());
}

CountedString* CQorvaneInternal::GetTURNUsername(int32_t store)
{
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetTURNUsername(store)) : nullptr;
}

CountedString* CQorvaneInternal::GetTURNPassword(int32_t store)
{
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetTURNPassword(store)) : nullptr;
}

void CQorvaneInternal::SetRealm(int32_t store, const std::string& realm)
{
    const ApiTrace trace("QV_SetRealm", 2);
    if (const auto manager = m_Manager.Acquire())
        manager->SetRealm(store, realm);
}

CountedString* CQorvaneInternal::GetRealm(int32_t store)
{
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetRealm(store)) : nullptr;
}

bool CQorvaneInternal::SetTurnAuthenticationToken(int32_t store, const CountedString* token)
{
    const ApiTrace trace("QV_SetTurnAuthenticationToken", 2);
    const auto manager = m_Manager.Acquire();
    return manager && manager->SetTurnAuthenticationToken(store, token->ToString());
}

CountedString* CQorvaneInternal::GetTurnAuthenticationToken(int32_t store)
{
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetTurnAuthenticationToken(store)) : nullptr;
}

bool CQorvaneInternal::DisableAllTurnAuthentication(int32_t store)
{
    const ApiTrace trace("QV_DisableAllTurnAuthentication", 2);
    const auto manager = m_Manager.Acquire();
    return manager && manager->DisableAllTurnAuthentication(store);
}

bool CQorvaneInternal::SetSTUNServer(int32_t store, const CountedString* servers)
{
    const ApiTrace trace("QV_SetSTUNServer", 2);
    const auto manager = m_Manager.Acquire();
    return manager && manager->SetSTUNServer(store, servers->ToString());
}

CountedString* CQorvaneInternal::GetSTUNServer(int32_t store)
{
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetSTUNServer(store)) : nullptr;
}

bool CQorvaneInternal::SetTURNServer(int32_t store, const CountedString* servers)
{
    const ApiTrace trace("QV_SetTURNServer", 2);
    const auto manager = m_Manager.Acquire();
    return manager && manager->SetTURNServer(store, servers->ToString());
}

CountedString* CQorvaneInternal::GetTURNServer(int32_t store)
{
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetTURNServer(store)) : nullptr;
}

bool CQorvaneInternal::SetHTTPProxyServer(int32_t store, const CountedString* proxy, const CountedString* user,
                                          const CountedString* password, const CountedString* domain)
{
    const ApiTrace trace("QV_SetHTTPProxyServer", 2);
    const auto manager = m_Manager.Acquire();
    return manager &&
           manager->SetHTTPProxy(store, proxy->ToString(), user->ToString(), password->ToString(), domain->ToString());
}

CountedString* CQorvaneInternal::GetHTTPProxy(int32_t store)
{
    const ApiTrace trace("QV_GetHTTPProxy", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetHTTPProxy(store)) : nullptr;
}

CountedString* CQorvaneInternal::GetHTTPProxyUsername(int32_t store)
{
    const ApiTrace trace("QV_GetHTTPProxyUsername", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetHTTPProxyUsername(store)) : nullptr;
}

CountedString* CQorvaneInternal::GetHTTPProxyPassword(int32_t store)
{
    const ApiTrace trace("QV_GetHTTPProxyPassword", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetHTTPProxyPassword(store)) : nullptr;
}

CountedString* CQorvaneInternal::GetHTTPProxyDomain(int32_t store)
{
    const ApiTrace trace("QV_GetHTTPProxyDomain", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetHTTPProxyDomain(store)) : nullptr;
}

bool CQorvaneInternal::SetBandwidthManagement(int32_t store, int32_t enable)
{
    const ApiTrace trace("QV_SetBandwidthManagement", 8);
    const auto manager = m_Manager.Acquire();
    return manager && manager->SetBandwidthManagement(store, enable);
}

bool CQorvaneInternal::DetectConnectivity(int32_t store, const QvFirewallDetectionParams* parameters)
{
    const ApiTrace trace("DetectConnectivity", 8);
    const auto manager = m_Manager.Acquire();
    return manager && manager->DetectConnectivity(store, parameters);
}

int32_t CQorvaneInternal::WaitForDetectConnectivity(int32_t store, uint32_t timeoutMs)
{
    const ApiTrace trace("WaitForDetectConnectivity", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? manager->WaitForDetectConnectivity(store, static_cast<int32_t>(timeoutMs)) : EQvDetectionFailed;
}

uint32_t CQorvaneInternal::GetFirewallType(int32_t store)
{
    const ApiTrace trace("QV_GetFirewallType", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? manager->GetFirewallType(store) : EQvOverallFirewallUnknown;
}

CountedString* CQorvaneInternal::GetExternalIP(int32_t store)
{
    const ApiTrace trace("QV_GetExternalIP", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetExternalIP(store)) : nullptr;
}

uint32_t CQorvaneInternal::DNS_LookupIPv4Address(int32_t channel, const CountedString* host)
{
    const ApiTrace trace("QV_DNS_LookupIPv4Address", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? manager->LookupIPv4Address(channel, host->ToString()) : 0;
}

CountedString* CQorvaneInternal::DNS_LookupIPv4Addresses(int32_t channel, const CountedString* host, int32_t* count)
{
    const ApiTrace trace("QV_DNS_LookupIPv4Addresses", 8);
    const auto manager = m_Manager.Acquire();
    const auto addresses =
        manager ? manager->LookupIPv4Addresses(channel, host->ToString()) : std::vector<std::string>();
    *count = static_cast<int32_t>(addresses.size());
    if (addresses.empty())
        return nullptr;
    auto* const texts = new CountedString[addresses.size()];
    std::copy(addresses.begin(), addresses.end(), texts);
    return texts;
}

CountedString* CQorvaneInternal::DNS_SRV_Lookup(int32_t channel, const CountedString* name,
                                                const CountedString* transport)
{
    const ApiTrace trace("QV_DNS_SRV_Lookup", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->DnsSrvLookup(channel, name->ToString(), transport->ToString()))
                   : nullptr;
}
