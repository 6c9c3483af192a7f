// What the application sets in a store: servers, proxy, credentials, switches and port ranges.
#include "store/QvServerInfoManager.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/SystemSettings.h"
#include "channel/QvChannel.h"
#include "dnslookuplib/DnsSrv.h"
#include "store/QvPortRanges.h"

struct CQvServerInfoManager::ServerKind {
    const char* name;
    QvServerEntry (CQvServerInfo::*get)() const;
    void (CQvServerInfo::*set)(const QvServerEntry&);

    QvServerEntry GetEntry(const CQvServerInfo& info) const { return (info.*get)(); }
    void SetEntry(CQvServerInfo& info, const QvServerEntry& entry) const { (info.*set)(entry); }
};

const CQvServerInfoManager::ServerKind CQvServerInfoManager::kStunKind = {"STUN", &CQvServerInfo::GetStunServerEntry,
                                                                          &CQvServerInfo::SetStunServerEntry};
const CQvServerInfoManager::ServerKind CQvServerInfoManager::kTurnKind = {"TURN", &CQvServerInfo::GetTurnServerEntry,
                                                                          &CQvServerInfo::SetTurnServerEntry};

namespace {

IpPort MakeUnresolvedAddress(const std::string& host, int port)
{
    IpPort address;
    address.m_sHost = host;
    address.m_u16Port = PAL::HostToNetwork16(static_cast<uint16_t>(port));
    return address;
}

} // namespace

void CQvServerInfoManager::SetSTUNServer(const QvServerList& list)
{
    SetServers(kStunKind, list);
}

void CQvServerInfoManager::SetTURNServer(const QvServerList& list)
{
    SetServers(kTurnKind, list);
}

void CQvServerInfoManager::SetServers(const ServerKind& kind, const QvServerList& list)
{
    Log(6, "ServerInfo: From application QVE got ", kind.name, " server info: ", list);
    const QvServerEntry stored = kind.GetEntry(*m_pServerInfo);
    if (stored.listText != list || stored.dnsLookupError)
        StoreServers(kind, ResolveServers(kind, list));
}

bool CQvServerInfoManager::ResolveServersWithDnsError(bool stun, bool turn)
{
    const QvServerEntry stunEntry = m_pServerInfo->GetStunServerEntry();
    const QvServerEntry turnEntry = m_pServerInfo->GetTurnServerEntry();
    if (stun && stunEntry.dnsLookupError) {
        Log(6, "STUN server has Dns lookup error");
        Log(6, "STUN server Host is ", stunEntry.listText);
    } else if (stun) {
        Log(6, "STUN server has no Dns lookup error");
    }
    const bool turnResolved = turn && turnEntry.dnsLookupError && ResolveServersAgain(kTurnKind, turnEntry.listText);
    const bool stunResolved = stun && stunEntry.dnsLookupError && ResolveServersAgain(kStunKind, stunEntry.listText);
    return stunResolved || turnResolved;
}

bool CQvServerInfoManager::ResolveServersAgain(const ServerKind& kind, const QvServerList& list)
{
    Log(6, "ServerInfo: From application QVE got ", kind.name, " server info: ", list);
    const QvServerEntry entry = ResolveServers(kind, list);

    // During the lookups the application may have set another list, or another thread resolved this one.
    PAL::Critical_Section lock(m_settingsMutex);
    const QvServerEntry stored = kind.GetEntry(*m_pServerInfo);
    if (stored.listText != list || !stored.dnsLookupError)
        return !stored.dnsLookupError;
    StoreServers(kind, entry);
    return !entry.dnsLookupError;
}

QvServerEntry CQvServerInfoManager::ResolveServers(const ServerKind& kind, const QvServerList& list)
{
    QvServerEntry entry = {list};
    for (int i = 0, count = GetServerCount(list); i < count; ++i) {
        const std::optional<QvParsedServer> server = ParseServerEntry(GetServer(list, i));
        if (server && server->label == EQvServerLabel::DnsSrv)
            AddSrvServers(*server, entry);
        else if (server && server->label == EQvServerLabel::Public && server->port != 0)
            AddNamedServers(kind, *server, entry);
    }
    return entry;
}

void CQvServerInfoManager::AddSrvServers(const QvParsedServer& server, QvServerEntry& entry)
{
    std::vector<IpPortPair> records;
    if (LookupDnsSrv(server.host, records, nullptr) == 0)
        entry.dnsLookupError = true;
    // RFC 5389 section 7.2.2: the certificate names the domain asked for, not the target that DNS gave.
    const std::optional<DnsSrvName> name = SplitSrvName(server.host);
    for (const IpPortPair& record : records)
        entry.AddAddress(IpPort(record), server.transport, server.timers, name ? name->domain : server.host);
}

void CQvServerInfoManager::AddNamedServers(const ServerKind& kind, const QvParsedServer& server, QvServerEntry& entry)
{
    const IpPort named = MakeUnresolvedAddress(server.host, server.port);
    std::vector<uint32_t> addresses;
    if (LookupIPv4Addresses(server.host, addresses, nullptr) == 0) {
        entry.dnsLookupError = true;
        Log(4, "ServerInfo: Failed to resolve ", kind.name, " server");
        // A web proxy resolves the name itself.
        if (named.IsHostOnPort443() && server.transport != EQvServerTransport::Udp)
            entry.AddAddress(named, server.transport, server.timers, server.host);
    }
    for (const uint32_t address : addresses)
        entry.AddAddress(IpPort(address, named.m_u16Port), server.transport, server.timers, server.host);
}

void CQvServerInfoManager::StoreServers(const ServerKind& kind, const QvServerEntry& entry)
{
    PAL::Critical_Section lock(m_settingsMutex);
    const QvServerList before = kind.GetEntry(*m_pServerInfo).resolvedListText;
    if (before.empty() || before != entry.resolvedListText)
        Log(6, "ServerInfo: ", kind.name, " server set to: ", entry.resolvedListText);
    kind.SetEntry(*m_pServerInfo, entry);
}

void CQvServerInfoManager::SetHTTPProxy(const std::string& entry, const std::string& username,
                                        const std::string& password, const std::string& domain)
{
    Log(6, "ServerInfo: QVE received HTTP proxy info from application: ", entry, " username/password/domain ", username,
        " ", domain);
    {
        PAL::Critical_Section lock(m_settingsMutex);
        if (entry != m_pProxyInfo->GetProxy()) {
            const QvServerFields fields = SplitServerEntry(entry).value_or(QvServerFields());
            const QvServerTimers& timers = fields.timers;
            CStunServerAddress address(MakeUnresolvedAddress(fields.host, fields.port),
                                       CStunServerAddress::kDefaultRtoMs, timers.rc, timers.rm, timers.ti);
            address.UpdateRto(timers.rto);
            m_pProxyInfo->SetProxy(entry);
            m_pProxyInfo->SetProxyAddress(address);
        }
        m_pProxyInfo->SetUsername(username);
        m_pProxyInfo->SetPassword(password);
        m_pProxyInfo->SetDomain(domain);
    }
    ResolveProxy();
}

// Does nothing once the proxy has an address, so a lookup that failed is tried again by the next call.
void CQvServerInfoManager::ResolveProxy()
{
    const CStunServerAddress unresolved = m_pProxyInfo->GetProxyAddress();
    if (unresolved.m_u32Ip != 0 || unresolved.m_sHost.empty())
        return;
    Log(6, "ServerInfo: Performing DNS lookup for HTTP proxy: ", unresolved.m_sHost);
    const uint32_t ip = LookupOnSignal(m_bHasDnsChannel ? m_pAbort : nullptr, unresolved.m_sHost);

    PAL::Critical_Section lock(m_settingsMutex);
    CStunServerAddress address = m_pProxyInfo->GetProxyAddress();
    if (ip != 0 && address.m_sHost == unresolved.m_sHost) {
        address.m_u32Ip = ip;
        m_pProxyInfo->SetProxyAddress(address);
    }
}

void CQvServerInfoManager::AdoptSystemProxy()
{
    std::string host;
    uint16_t port = 0;
    GetInternetSettingsProxy(host, port);
    if (port == 0)
        return;
    SetHTTPProxy(MakeServerEntry(EQvServerLabel::Public, host, port, EQvServerTransport::Tcp), "", "", "");
    Log(1, "ServerInfoManager: Web proxy detected: ", host, ":", port);
    PostEvent(EQvEventWebProxyDetected);
}

void CQvServerInfoManager::ShareRealmNonceWithChannel(CQvChannel& channel) const
{
    if (!channel.GetRealmNonce())
        channel.SetRealmNonce(m_pRealmNonce);
}

bool CQvServerInfoManager::SetBandwidthManagement(int value)
{
    const bool enabled = value >= 1;
    m_bBandwidthManagement = enabled;
    Log(1, "ServerInfoManager::SetBandwidthManagement() Bandwidth Management is ", enabled ? "Enabled" : "Disabled");
    return enabled;
}

void CQvServerInfoManager::SetOption(int option, int value)
{
    if (option == EQvOptionFingerprint)
        m_bFingerprint = value > 0;
    ::Log(6, "FingerPrint Attribute ", m_bFingerprint ? "Enabled" : "Disabled");
}

bool CQvServerInfoManager::SetPortRange(int bottom, int top, std::string_view transport)
{
    ::Log(6, "ServerInfoManager::SetPortRange: BottomRange = ", bottom, ", TopRange = ", top,
          ", socketType = ", transport);
    return QvPortRanges::SetInternal({bottom, top}, transport);
}

bool CQvServerInfoManager::SetMediaPortRange(int bottom, int top, std::string_view transport)
{
    ::Log(6, "ServerInfoManager::SetMediaPortRange: BottomRange = ", bottom, ", TopRange = ", top,
          ", socketType = ", transport);
    return QvPortRanges::SetMedia({bottom, top}, transport);
}

QvServerList CQvServerInfoManager::GetSTUNServer() const
{
    return m_pServerInfo->GetStunServerList();
}

QvServerList CQvServerInfoManager::GetTURNServer() const
{
    return m_pServerInfo->GetTurnServerList();
}

std::string CQvServerInfoManager::GetHTTPProxy() const
{
    return m_pProxyInfo->GetProxy();
}

std::string CQvServerInfoManager::GetHTTPProxyUsername() const
{
    return m_pProxyInfo->GetUsername();
}

std::string CQvServerInfoManager::GetHTTPProxyPassword() const
{
    return m_pProxyInfo->GetPassword();
}

std::string CQvServerInfoManager::GetHTTPProxyDomain() const
{
    return m_pProxyInfo->GetDomain();
}

void CQvServerInfoManager::SetTURNUsernamePassword(const std::string& username, const std::string& password)
{
    m_pServerInfo->SetStunUsernamePassword(username, password);
}

std::string CQvServerInfoManager::GetTURNUsername() const
{
    return m_pServerInfo->GetStunUsername();
}

std::string CQvServerInfoManager::GetTURNPassword() const
{
    return m_pServerInfo->GetStunPassword();
}

void CQvServerInfoManager::SetRealm(const std::string& realm)
{
    m_pRealmNonce->SetRealm(realm);
}

std::string CQvServerInfoManager::GetRealm() const
{
    return m_pRealmNonce->GetRealm();
}

void CQvServerInfoManager::SetTurnAuthenticationToken(const std::string& token)
{
    m_pServerInfo->SetTurnAuthenticationToken(token);
}

std::string CQvServerInfoManager::GetTurnAuthenticationToken() const
{
    return m_pServerInfo->GetTurnAuthenticationToken();
}

void CQvServerInfoManager::DisableAllTurnAuthentication()
{
    m_pServerInfo->DisableAllTurnAuthentication();
}

void CQvServerInfoManager::SetStunUsernameEnabled(bool enabled)
{
    m_pServerInfo->SetStunUsernameEnabled(enabled);
}

void CQvServerInfoManager::SetAuthenticationExpiryTime(uint64_t timeMs)
{
    m_pServerInfo->SetAuthenticationExpiryTime(timeMs);
}
