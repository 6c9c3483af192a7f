#include "engine/QorvaneManager.h"

#include "Sources/log/Log.h"
#include "channel/QvChannel.h"
#include "engine/BestInterface.h"
#include "engine/QvSharedObjects.h"
#include "engine/VNSelect.h"
#include "store/QvServerInfoManager.h"

int32_t CQorvaneManager::CreateServerStore(int32_t mode, bool blocking)
{
    const StorePtr store = AddStore(mode, blocking);
    if (!store)
        return -1;
    const int32_t id = store->GetStoreId();
    // The choice outlives the store that made it, and an address change clears it only through an open store.
    if (HasBestInterfaceVanished(*m_pSharedObjects->m_pNetworkInterfaces))
        store->ClearBestInterfaceForTurn();
    store->Start();

    const int32_t dnsChannel = Create(id, "dns", kQvAnyPort, kQvAnyPort, kQvAnyPort);
    Log(9, "Successfully created DNS channel ", dnsChannel, " for store ", id);
    store->SetDnsChannel(dnsChannel);
    return id;
}

CQorvaneManager::StorePtr CQorvaneManager::AddStore(int32_t mode, bool blocking)
{
    PAL::Critical_Section lock(m_StoreTableMutex);
    // BeginShutdown aborts only the stores that it finds.
    if (m_pShutdown->IsRaised())
        return nullptr;
    const int32_t id = ++m_iLastStoreId;
    return m_mapStores[id].store = std::make_shared<CQvServerInfoManager>(id, mode, blocking, m_pSharedObjects);
}

bool CQorvaneManager::CloseServerStore(int32_t id)
{
    const StorePtr store = MarkStoreClosing(id);
    if (!store)
        return false;

    store->Abort();
    EndWaitsOnChannelsOfStore(id);
    CloseSessionsOfStore(id);
    m_ChannelMap.CloseChannelsOfStore(id);
    {
        PAL::Critical_Section lock(m_StoreTableMutex);
        m_mapStores.erase(id);
    }
    // Outside the table's mutex, which a handler on one of the store's threads may be about to take.
    store->Close();
    return true;
}

CQorvaneManager::StorePtr CQorvaneManager::MarkStoreClosing(int32_t store)
{
    PAL::Critical_Section lock(m_StoreTableMutex);
    if (!TakesNewChannels(store))
        return nullptr;
    StoreEntry& entry = m_mapStores.at(store);
    entry.closing = true;
    return entry.store;
}

bool CQorvaneManager::TakesNewChannels(int32_t store) const
{
    PAL::Critical_Section lock(m_StoreTableMutex);
    const auto entry = m_mapStores.find(store);
    return entry != m_mapStores.end() && !entry->second.closing;
}

// Closing one channel waits for the running handlers, which must not be left blocked on a channel that closes later.
void CQorvaneManager::EndWaitsOnChannelsOfStore(int32_t store)
{
    for (const ChannelPtr& channel : m_ChannelMap.GetAllChannels()) {
        if (channel->GetStoreId() == store) {
            channel->GetAbortSignal()->Raise();
            m_pSharedObjects->m_pVNSelect->RemoveFd(channel->GetChannelId());
        }
    }
}

void CQorvaneManager::CloseSessionsOfStore(int32_t store)
{
    std::vector<int32_t> sessions;
    {
        // A session that is being created has its channel before that channel has the session.
        PAL::Critical_Section lock(m_SessionMutex);
        for (const ChannelPtr& channel : m_ChannelMap.GetAllChannels())
            if (channel->GetStoreId() == store && channel->GetSession())
                sessions.push_back(channel->GetChannelId());
    }
    Log(6, "Server store ", store, " deleted. ", sessions.size(), " sessions will be closed.");
    for (const int32_t session : sessions)
        CloseSession(session);
}

void CQorvaneManager::CloseAllServerStores()
{
    std::map<int32_t, StoreEntry> stores;
    {
        PAL::Critical_Section lock(m_StoreTableMutex);
        stores.swap(m_mapStores);
    }
    for (const auto& [id, entry] : stores)
        entry.store->Close();
}

CQorvaneManager::StorePtr CQorvaneManager::GetServerStore(int32_t store) const
{
    PAL::Critical_Section lock(m_StoreTableMutex);
    const auto entry = m_mapStores.find(store);
    return entry != m_mapStores.end() ? entry->second.store : nullptr;
}

CQorvaneManager::StorePtr CQorvaneManager::RequireStore(int32_t store, const char* operation) const
{
    StorePtr found = GetServerStore(store);
    if (!found)
        Log(4, "@CQorvaneManager::", operation, "# No server store found");
    return found;
}

std::vector<CQorvaneManager::StorePtr> CQorvaneManager::GetAllStores() const
{
    PAL::Critical_Section lock(m_StoreTableMutex);
    std::vector<StorePtr> stores;
    for (const auto& [id, entry] : m_mapStores)
        stores.push_back(entry.store);
    return stores;
}

bool CQorvaneManager::ServerStoreExists(int32_t store) const
{
    return GetServerStore(store) != nullptr;
}

bool CQorvaneManager::IsBlockingModeEnabled(int32_t id) const
{
    const StorePtr store = RequireStore(id, "IsBlockingModeEnabled");
    return store && store->IsBlocking();
}

void CQorvaneManager::SetStunUsernameEnabledOnAllStores(bool enabled)
{
    for (const StorePtr& store : GetAllStores())
        store->SetStunUsernameEnabled(enabled);
}

void CQorvaneManager::ClearBestInterfaceForTurnOfAllStores()
{
    for (const StorePtr& store : GetAllStores())
        store->ClearBestInterfaceForTurn();
}

void CQorvaneManager::RestartFirewallDetectionOfAllStores()
{
    for (const StorePtr& store : GetAllStores())
        store->RestartFirewallDetection();
}

void CQorvaneManager::SetTurnSslCertificateVerificationCallback(QvCertificateVerifyCallback callback)
{
    Log(6, "SSL certificate verification callback ", callback ? "set" : "reset");
    m_pfnVerifyCertificate = callback;
}

bool CQorvaneManager::SetMediaPortRange(int32_t from, int32_t to, const std::string& transport)
{
    Log(1, "QVE: Media Port Range from: ", from, " To: ", to);
    return CQvServerInfoManager::SetMediaPortRange(from, to, transport);
}

bool CQorvaneManager::SetPortRange(int32_t from, int32_t to, const std::string& transport)
{
    Log(1, "QVE: Port Range, from: ", from, " To: ", to);
    return CQvServerInfoManager::SetPortRange(from, to, transport);
}
