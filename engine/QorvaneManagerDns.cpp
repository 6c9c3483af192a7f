#include "engine/QorvaneManager.h"

#include "Sources/log/Log.h"
#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/PALnetwork.h"
#include "channel/QvChannel.h"
#include "store/QVWUtil.h"
#include "store/QvServerInfoManager.h"

namespace {

// The lookup's fallback through the STUN server picks its transport by the firewall types.
void DetectFirewallIfNeverDone(CQvServerInfoManager& store, const PAL::AbortSignalPtr& abort)
{
    if (store.GetTcpFirewallType() == EQvFirewallUnknown && store.GetUdpFirewallType() == EQvFirewallUnknown &&
        store.GetLastKnownTcpFirewallType() == EQvFirewallUnknown &&
        store.GetLastKnownUdpFirewallType() == EQvFirewallUnknown)
        store.DetectFirewall(/*udp=*/true, /*tcp=*/true, abort);
}

} // namespace

PAL::AbortSignalPtr CQorvaneManager::GetDnsChannelSignal(int32_t number) const
{
    const ChannelPtr channel = GetChannel(number);
    return channel && channel->GetType() == EQvChannelType::Dns ? channel->GetAbortSignal() : nullptr;
}

uint32_t CQorvaneManager::LookupIPv4Address(int32_t channel, const std::string& host)
{
    const StorePtr store = RequireStore(GetServerStoreIdOfChannel(channel), "LookupIPv4Address");
    return store ? store->LookupOnDnsChannel(channel, host) : 0;
}

bool CQorvaneManager::LookupIPv4AddressAsync(int32_t channel, const std::string& host)
{
    return StartChannelJob(
        channel, [this, channel, host] { return LookupIPv4Address(channel, host) != 0; }, EQvEventDnsLookupCompleted,
        EQvEventDnsLookupFailed);
}

std::vector<std::string> CQorvaneManager::LookupIPv4Addresses(int32_t channel, const std::string& host)
{
    Log(6, "QVManager: DNS lookup on ", host);
    const PAL::AbortSignalPtr abort = GetDnsChannelSignal(channel);
    const StorePtr store = abort ? RequireStore(GetServerStoreIdOfChannel(channel), "LookupIPv4Addresses") : nullptr;
    if (!store)
        return {};

    DetectFirewallIfNeverDone(*store, abort);
    std::vector<uint32_t> addresses;
    if (store->LookupIPv4Addresses(host, addresses, abort) <= 0)
        return {};
    std::vector<std::string> texts;
    for (const uint32_t address : addresses)
        texts.push_back(PAL::Network::IpToString(address));
    return texts;
}

std::string CQorvaneManager::DnsSrvLookup(int32_t channel, const std::string& name, const std::string& transport)
{
    Log(6, "QVManager: DNS SRV lookup on ", name);
    const PAL::AbortSignalPtr abort = GetDnsChannelSignal(channel);
    const StorePtr store = abort ? RequireStore(GetServerStoreIdOfChannel(channel), "DnsSrvLookup") : nullptr;
    if (!store)
        return "";

    DetectFirewallIfNeverDone(*store, abort);
    std::vector<IpPortPair> records;
    store->LookupDnsSrv(name, records, abort);
    std::string list;
    for (const IpPortPair& record : records) {
        const std::string entry = ComposeServer("public", PAL::Network::IpToString(record.m_u32Ip),
                                                PAL::NetworkToHost16(record.m_u16Port), transport);
        Log(6, "QVManager: DNS SRV lookup on ", name, " returned ", entry);
        list += entry;
    }
    return list;
}

int32_t CQorvaneManager::LookupDnsSrv(int32_t id, const std::string& name, std::vector<IpPortPair>& records,
                                      const PAL::AbortSignalPtr& abort)
{
    const StorePtr store = RequireStore(id, "LookupDnsSrv");
    return store ? store->LookupDnsSrv(name, records, abort) : 0;
}
