#include "session/SessionGathering.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/WorkerGroup.h"
#include "channel/QvChannel.h"
#include "ice/IceComponentLocalInfoManagerImpl.h"
#include "session/MediaStream.h"
#include "session/Session.h"
#include "store/QvServerInfoManager.h"

#include <optional>

namespace {

using Channels = std::vector<CMediaStream::ChannelPtr>;

Channels GetChannelsToGather(const CSession& session)
{
    PAL::Critical_Section lock(session.GetIceMutex());
    Channels channels;
    for (const auto& stream : session.GetMediaStreams()) {
        if (stream->IsIceStarted())
            continue;
        for (auto& channel : stream->GetChannels())
            channels.push_back(std::move(channel));
    }
    return channels;
}

void GatherInParallel(const CSession& session, const Channels& channels)
{
    std::vector<std::function<void()>> tasks;
    for (const auto& channel : channels) {
        if (const auto store = session.GetStore(channel->GetStoreId()))
            store->ShareRealmNonceWithChannel(*channel);
        else
            Log(4, "Failed to set Channels realm nonce. No server info manager found");
        channel->SetUdpRelayActivation(channel->GetOptions().UseTurn());
        tasks.push_back([&session, channel] { channel->GatherCandidate(session.GetAbortSignal()); });
    }
    PAL::RunInParallel(std::move(tasks));
}

EQvFirewallType GetUdpFirewallType(const CSession& session, const CQvChannel& channel)
{
    if (const auto store = session.GetStore(channel.GetStoreId()))
        return store->GetUdpFirewallType();
    Log(4, "BindSession: Failed to get udp firewall type. Server store not found for channel ", channel.GetChannelId());
    return EQvFirewallUnknown;
}

void RenewCredentials(const CSession& session, const CQvChannel& channel)
{
    if (const auto store = session.GetStore(channel.GetStoreId()))
        channel.GetLocalInfo()->GenerateUserFragAndPassword(store->GetTcpFirewallType(), store->GetUdpFirewallType());
    else
        Log(4, "BindSession: Failed to generate Ice local UserFrag Password. No server store found for channel ",
            channel.GetChannelId());
}

// Every gathering makes credentials of its own. The media of one build share those of its first channel; a medium whose
// checks have started keeps what it has, unless it restarts.
void SettleCredentials(const CSession& session)
{
    PAL::Critical_Section lock(session.GetIceMutex());
    CMediaStream::ChannelPtr firstOfSession;
    for (const auto& stream : session.GetMediaStreams()) {
        const bool restart = stream->IsIceRestartEnabled();
        const Channels channels = stream->GetChannels();
        if (channels.empty() || (stream->IsIceStarted() && !restart))
            continue;
        stream->DisableIceRestart();

        if (!firstOfSession)
            firstOfSession = channels.front();
        else if (restart)
            RenewCredentials(session, *channels.front());
        const auto& source = (restart ? channels.front() : firstOfSession)->GetLocalInfo();
        stream->SetLocalCredentials(source->GetLocalUserFrag(), source->GetLocalPassword());

        for (auto further = channels.begin() + 1; further != channels.end(); ++further) {
            if ((*further)->IsMsOcsMode() && !(*further)->DeriveTcpCandidatesFromFirstComponent())
                Log(6, "DeriveTcpCandidatesFromFirstComponent returned false");
        }
    }
}

// How far a symmetric NAT moves the port from one mapping to the next; nothing for a NAT that needs no guess.
std::optional<uint16_t> GetPortStep(EQvFirewallType firewall)
{
    switch (firewall) {
    case EQvFirewallNatPortReusing: return 0;
    case EQvFirewallNatStepOne:
    case EQvFirewallNatRandom: return 1;
    case EQvFirewallNatStepTwo: return 2;
    default: return std::nullopt;
    }
}

// The channels will start their checks in this order, so each is likely to get the mapping after that of the last.
void PredictPorts(const CSession& session, Channels channels)
{
    if (channels.empty())
        return;
    const std::optional<uint16_t> step = GetPortStep(GetUdpFirewallType(session, *channels.front()));
    std::erase_if(channels, [](const auto& channel) { return !channel->GetOptions().UseServerReflexive(); });

    IpPort mapped;
    if (!step || channels.empty() || !channels.front()->DetectStunMappedAddress(mapped, session.GetAbortSignal()))
        return;
    for (const auto& channel : channels) {
        mapped.m_u16Port = PAL::HostToNetwork16(static_cast<uint16_t>(PAL::NetworkToHost16(mapped.m_u16Port) + *step));
        channel->UpdateSymmetricNatPortPrediction(mapped);
    }
}

} // namespace

void GatherSessionCandidates(CSession& session)
{
    const Channels channels = GetChannelsToGather(session);
    GatherInParallel(session, channels);
    SettleCredentials(session);
    PredictPorts(session, channels);
}
