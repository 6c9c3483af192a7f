// Turns the target text of a connect into the channel's remote addresses.
#include "channel/QvChannel.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/PALnetwork.h"
#include "engine/QorvaneManager.h"
#include "store/QVWUtil.h"
#include "store/QvServerInfoManager.h"

namespace {

const char* GetTransportTitle(EQvServerTransport transport)
{
    if (transport == EQvServerTransport::Udp)
        return "UDP";
    return transport == EQvServerTransport::Tcp ? "TCP" : "TLS";
}

// A service's certificate names the domain that was asked for, not the host that DNS pointed to (RFC 6125).
std::string GetCertifiedName(const QvParsedServer& entry)
{
    std::string_view name = entry.host;
    while (entry.label == EQvServerLabel::DnsSrv && name.starts_with('_') && name.find('.') != name.npos)
        name.remove_prefix(name.find('.') + 1);
    return std::string(name);
}

} // namespace

// The last usable entry decides.
bool CQvChannel::ResolveTargets(const std::string& target)
{
    std::string accepted;
    const int count = GetServerCount(target);
    for (int index = 0; index < count; ++index) {
        const std::string text = GetServer(target, index);
        const std::optional<QvParsedServer> entry = ParseServerEntry(text);
        if (!entry || !AcceptsTarget(*entry))
            continue;
        const std::optional<IpPort> address =
            entry->label == EQvServerLabel::Public ? ResolvePublicTarget(*entry) : ResolveSrvTarget(*entry);
        if (address) {
            StoreTarget(*entry, *address);
            accepted += text;
        }
    }

    PAL::Critical_Section lock(m_pMutex);
    m_sRemoteInfo = accepted;
    return !accepted.empty();
}

bool CQvChannel::AcceptsTarget(const QvParsedServer& entry) const
{
    const bool isPublic = entry.label == EQvServerLabel::Public;
    if (!isPublic && entry.label != EQvServerLabel::DnsSrv)
        return false;
    switch (entry.transport) {
    case EQvServerTransport::Udp: return IsDatagramType();
    case EQvServerTransport::Tcp: return m_eType == EQvChannelType::Tcp || (isPublic && IsMediaType());
    case EQvServerTransport::Tls: return m_eType == EQvChannelType::Tls;
    }
    return false;
}

std::optional<IpPort> CQvChannel::ResolvePublicTarget(const QvParsedServer& entry)
{
    const bool udp = entry.transport == EQvServerTransport::Udp;
    IpPort address;
    address.m_sHost = entry.host;
    address.m_u16Port = PAL::HostToNetwork16(entry.port);

    if (udp) {
        PAL::Critical_Section lock(m_pMutex);
        const IpPort& last = m_pSockInfo->m_RemoteAddresses.udp.server;
        m_Connect.sameTarget = last.m_sHost == address.m_sHost && last.m_u16Port == address.m_u16Port;
        Log(6, "QvChannel: Connect called with ", m_Connect.sameTarget ? "the same target" : "new target IP and port");
    }

    const auto store = GetStore();
    if (const uint32_t ip = store ? store->LookupIPv4Address(entry.host, m_Connect.abort) : 0)
        address.SetIp(ip);
    Log(6, "Connecting to a public ", GetTransportTitle(entry.transport), " address...", address.m_sHost, " at ",
        address.GetAddrPort());
    if (address.IsValid())
        return address;

    Log(4, "DNS lookup failed for ", entry.host);
    // Behind a proxy, only the proxy may be able to resolve the name.
    const bool mayUseProxy = udp || m_Options.UseHttpProxy();
    if (address.m_u32Ip == 0 && mayUseProxy && m_Store.proxyInfo->GetProxyAddress().IsValid())
        return address;
    return std::nullopt;
}

std::optional<IpPort> CQvChannel::ResolveSrvTarget(const QvParsedServer& entry) const
{
    std::vector<IpPortPair> records;
    if (GetManager().LookupDnsSrv(m_Store.id, entry.host, records, m_Connect.abort) <= 0 || records.empty()) {
        Log(4, "DNS SRV lookup failed for ", entry.host);
        return std::nullopt;
    }
    Log(6, "Connecting to a DNS SRV ", GetTransportTitle(entry.transport), " address...", entry.host, " at ",
        records.front());
    return records.front().IsValid() ? std::optional(IpPort(records.front())) : std::nullopt;
}

void CQvChannel::StoreTarget(const QvParsedServer& entry, const IpPort& address)
{
    const QvServerTimers& timers = entry.timers;
    const CStunServerAddress target(address, static_cast<int32_t>(timers.rto), static_cast<int32_t>(timers.rc),
                                    static_cast<int32_t>(timers.rm), static_cast<int32_t>(timers.ti));

    PAL::Critical_Section lock(m_pMutex);
    QvAddressSet& remote = m_pSockInfo->m_RemoteAddresses;
    if (entry.transport == EQvServerTransport::Tls) {
        remote.tls.server = target;
        m_Connect.tlsPeerName = GetCertifiedName(entry);
        return;
    }
    // A UDP peer is also the peer of a relay that is reached over TCP.
    remote.tcp.server = target;
    if (entry.transport == EQvServerTransport::Udp)
        remote.udp.server = target;
}

CStunServerAddress CQvChannel::GetStreamTarget() const
{
    PAL::Critical_Section lock(m_pMutex);
    const QvAddressSet& remote = m_pSockInfo->m_RemoteAddresses;
    return m_eType == EQvChannelType::Tls ? remote.tls.server : remote.tcp.server;
}
