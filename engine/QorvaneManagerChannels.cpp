#include "engine/QorvaneManager.h"

#include "Sources/log/Log.h"
#include "Sources/pal/WorkerGroup.h"
#include "Sources/text/TextUtil.h"
#include "channel/QvChannel.h"
#include "engine/QvSharedObjects.h"
#include "store/QvPortRanges.h"
#include "store/QvServerInfoManager.h"

#include <algorithm>

namespace {

constexpr int32_t kHighestPort = 65535;
constexpr int32_t kOutsideMediaRange = 0;
constexpr int kDetectionWaitMs = 10000;

bool IsAllowed(int32_t port, const QvPortRange& range, const char* portName)
{
    if (port < 1 || !range.IsSet() || range.Contains(port))
        return true;
    Log(1, "The specified ", portName, " port is not within the media port range");
    return false;
}

bool AreWithinMediaRange(const QvChannelPorts& ports, std::string_view type)
{
    if (EqualsIgnoreCase(type, "data") || EqualsIgnoreCase(type, "tcp"))
        return IsAllowed(ports.iTcpPort, QvPortRanges::GetMediaTcp(), "tcp");
    const QvPortRange range = QvPortRanges::GetMediaUdp();
    return IsAllowed(ports.iUdpServerConnectionPort, range, "server connection") &&
           IsAllowed(ports.iUdpHostPort, range, "host");
}

// A network that looked blocked may only have failed to resolve the servers' names.
void RetryUnresolvedServers(CQvServerInfoManager& store)
{
    const bool tcpBlocked = store.IsTcpFirewallBlocked();
    const bool anyBlocked = tcpBlocked || store.IsUdpFirewallBlocked();
    if (anyBlocked)
        store.ResolveServersWithDnsError(/*stun=*/anyBlocked, /*turn=*/tcpBlocked);
}

} // namespace

int32_t CQorvaneManager::Create(int32_t storeId, const std::string& type, int32_t udpHostPort,
                                int32_t udpServerConnectionPort, int32_t tcpPort)
{
    Log(1, "QVManager:CQorvaneManager::Create: sChannelType = ", type, ", iUdpHostPort = ", udpHostPort,
        ", iUdpServerConnectionPort = ", udpServerConnectionPort, ", iTcpPort = ", tcpPort);
    if (std::max({udpHostPort, udpServerConnectionPort, tcpPort}) > kHighestPort)
        return -1;
    const QvChannelPorts ports{udpHostPort, udpServerConnectionPort, tcpPort};
    if (!AreWithinMediaRange(ports, type))
        return kOutsideMediaRange;
    const StorePtr store = RequireStore(storeId, "Create");
    if (!store)
        return -1;

    RetryUnresolvedServers(*store);
    const int32_t number = m_ChannelMap.Create(type, store->IsBlocking(), store->GetMode(), store->GetServerInfo(),
                                               store->GetHttpProxyInfo(), storeId, ports);
    if (number < 0)
        return number;
    // Asked afterwards: a close of the store, or a shutdown, that began in the meantime may have missed this channel.
    if (!TakesNewChannels(storeId) || m_pShutdown->IsRaised()) {
        m_ChannelMap.Close(number);
        return -1;
    }
    SetEdgelessEnvironment(number);
    Log(2, "QVManager: New ", type, " channel: ", number);
    return number;
}

void CQorvaneManager::SetEdgelessEnvironment(int32_t number)
{
    const ChannelPtr channel = GetChannel(number);
    if (!channel)
        Log(4, "ERROR @ CQorvaneManager::SetEdgelessEnvironmnet() # Channel not found.");
    else if (const StorePtr store = RequireStore(channel->GetStoreId(), "SetEdgelessEnvironment"))
        channel->SetEdgelessEnvironment(store->IsEdgeless());
}

bool CQorvaneManager::Close(int32_t number)
{
    Log(2, "QVManager: Close called for channel ", number);
    const ChannelPtr channel = GetChannel(number);
    if (!channel || channel->GetType() == EQvChannelType::SessionEvent)
        return false;
    return m_ChannelMap.Close(number);
}

bool CQorvaneManager::Connect(int32_t number, const std::string& target)
{
    Log(2, "QVManager: Connect() called for channel ", number, ": ", target);
    const ChannelPtr channel = GetChannel(number);
    const StorePtr store = channel ? RequireStore(channel->GetStoreId(), "Connect") : nullptr;
    if (!store)
        return false;

    store->ShareRealmNonceWithChannel(*channel);
    if (channel->GetOptions().UseServerReflexive() || channel->GetOptions().UseTurn())
        store->WaitForFirewallDetection(kDetectionWaitMs, channel->GetAbortSignal());

    const bool connected = channel->NonIceConnect(target);
    Log(2, "QVManager: Connect called for channel ", number, " : ", connected ? "success" : "failed");
    return connected;
}

bool CQorvaneManager::ConnectAsync(int32_t channel, const std::string& target)
{
    Log(2, "@CQorvaneManager::ConnectAsync() # called for channel ", channel, ": ", target);
    if (!ChannelExists(channel))
        return false;
    Log(2, "@CQorvaneManager::ConnectAsync() # connectAsyncThread is going to start...");
    return StartChannelJob(
        channel, [this, channel, target] { return Connect(channel, target); }, EQvEventConnectCompleted,
        EQvEventConnectFailed);
}

bool CQorvaneManager::StartChannelJob(int32_t channel, std::function<bool()> job, EQvEvent success, EQvEvent failure)
{
    // Read now, so that the event still finds its store when the channel is closed first.
    const int32_t store = GetServerStoreIdOfChannel(channel);
    if (store < 0)
        return false;
    const auto run = [this, channel, store, success, failure, job = std::move(job)] {
        SendEvent(job() ? success : failure, channel, store);
    };
    return m_pSharedObjects->m_pWorkers->Start(run) != nullptr;
}

int32_t CQorvaneManager::GetServerStoreIdOfChannel(int32_t number) const
{
    const ChannelPtr channel = GetChannel(number);
    return channel ? channel->GetStoreId() : -1;
}

bool CQorvaneManager::IsChannelClosed(int32_t channel) const
{
    const bool closed = m_ChannelMap.IsFree(channel);
    Log(6, "Channel:", channel, closed ? " is closed" : " is not closed");
    return closed;
}

bool CQorvaneManager::IsChannelNumberInUse(int32_t channel) const
{
    return m_ChannelMap.IsAllocated(channel);
}

bool CQorvaneManager::ChannelExists(int32_t channel) const
{
    return m_ChannelMap.IsChannelOpen(channel);
}
