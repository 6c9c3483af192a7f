#include "session/SdpBuilder.h"

#include "Sources/pal/ByteOrder.h"
#include "channel/QvChannel.h"
#include "ice/IceCheckCandidatePair.h"
#include "ice/IceComponentLocalInfoManagerImpl.h"
#include "ice/IceUtil.h"
#include "session/CandidateLines.h"
#include "session/MediaStream.h"
#include "session/SdpRecord.h"
#include "session/Session.h"
#include "session/SessionGathering.h"
#include "store/QVWUtil.h"
#include "store/QvServerInfoManager.h"

#include <algorithm>

namespace {

using ChannelPtr = CMediaStream::ChannelPtr;

ComponentCandidates GetCandidates(const ChannelPtr& channel)
{
    return {channel->GetChannelId(), channel->GetLocalInfo()->GetLocalCandidates(),
            [channel](const CandidatePtr& candidate) { return channel->IsForbiddenCandidate(candidate, true); }};
}

CandidatePtr GetSelectedLocalCandidate(const CQvChannel& channel)
{
    const auto pair = channel.GetIceSelectedCheck();
    return pair ? pair->GetLocalCandidate() : nullptr;
}

// ---- Default addresses

CandidatePtr ChooseIceSelectedCandidate(const CQvChannel& channel)
{
    const CandidatePtr selected = GetSelectedLocalCandidate(channel);
    if (!selected || !channel.IsForbiddenCandidate(selected, true))
        return selected;
    Log(4, "ERROR @ CQorvaneEngine::SetDefaultCandidateFromIceSelectedCheck() # ICE-selected candidate found "
           "FORBIDDEN.");
    return nullptr;
}

CandidatePtr ChooseDefaultCandidate(const CSession& session, const CMediaStream& stream, const ChannelPtr& channel,
                                    const ChannelPtr& otherChannel, const CandidatePreferenceOrder& order)
{
    if (stream.IsIceCheckCompleted())
        return ChooseIceSelectedCandidate(*channel);

    const QvChannelOptions& options = channel->GetOptions();
    const ComponentCandidates component = GetCandidates(channel);
    if (channel->IsMsOcsMode())
        return ChooseDefaultCandidateForOcsMode(component, options.IsMsOcsGathering(), order);

    const ComponentCandidates otherComponent = otherChannel ? GetCandidates(otherChannel) : ComponentCandidates{};
    const ComponentCandidates* const other = otherChannel ? &otherComponent : nullptr;
    if (session.IsIbmMode())
        return ChooseDefaultCandidateForIbmMode(component, other, options.UseTurn());

    const auto store = session.GetStore(channel->GetStoreId());
    if (!store) {
        Log(4, "@CQorvaneManager::ChooseDefaultCandidateForNonOcsMode# No server store found");
        return nullptr;
    }
    return ChooseDefaultCandidateForNonOcsMode(component, other,
                                               {.useServerReflexive = options.UseServerReflexive(),
                                                .useTurn = options.UseTurn(),
                                                .ibmStore = store->GetMode() == EQvStoreModeIbm,
                                                .udpFirewall = store->GetUdpFirewallType(),
                                                .tcpFirewall = store->GetTcpFirewallType()});
}

DefaultAddress ToDefaultAddress(const CandidatePtr& candidate)
{
    if (!candidate)
        return {};
    const IpPort address = candidate->GetAddress();
    return {address.m_sHost, PAL::NetworkToHost16(address.m_u16Port)};
}

void SetDefaultAddresses(const CSession& session, CMediaStream& stream, const CandidatePreferenceOrder& order)
{
    const ChannelPtr rtp = stream.GetChannelByComponentId(kRtpComponentId);
    const ChannelPtr rtcp = stream.GetChannelByComponentId(kRtcpComponentId);
    if (!rtp)
        return;

    DefaultAddresses defaults{.transport = stream.GetDefaultAddresses().transport};
    if (const CandidatePtr chosen = ChooseDefaultCandidate(session, stream, rtp, rtcp, order)) {
        defaults.rtp = ToDefaultAddress(chosen);
        defaults.transport = chosen->GetTransport();
        if (rtcp)
            defaults.rtcp = ToDefaultAddress(ChooseDefaultCandidate(session, stream, rtcp, rtp, order));
    }
    stream.SetDefaultAddresses(defaults);
}

DefaultAddress ToDefaultAddress(const QvServerFields& entry)
{
    return entry.host.empty() ? DefaultAddress{} : DefaultAddress{entry.host, static_cast<uint16_t>(entry.port)};
}

void SetDefaultAddressesInUse(CMediaStream& stream)
{
    const ChannelPtr rtp = stream.GetChannelByComponentId(kRtpComponentId);
    const ChannelPtr rtcp = stream.GetChannelByComponentId(kRtcpComponentId);
    if (!rtp)
        return;

    const QvServerFields local = GetServerEntryFields(rtp->GetLocalAddress());
    DefaultAddresses defaults;
    defaults.rtp = ToDefaultAddress(local);
    defaults.transport = stream.GetDefaultAddresses().transport;
    if (local.transport == "udp")
        defaults.transport = ECandidateTransport::Udp;
    if (rtcp && !local.host.empty())
        defaults.rtcp = ToDefaultAddress(GetServerEntryFields(rtcp->GetLocalAddress()));
    stream.SetDefaultAddresses(defaults);
}

// ---- Media descriptions

ESdpProtocol ChooseProtocol(const std::vector<ChannelPtr>& channels, ECandidateTransport defaultTransport)
{
    const EQvChannelType type = channels.size() == 1 ? channels.front()->GetType() : EQvChannelType::Rtp;
    if (type == EQvChannelType::Rtp || type == EQvChannelType::Rtcp)
        return defaultTransport == ECandidateTransport::Udp ? ESdpProtocol::Rtp : ESdpProtocol::RtpOverTcp;

    const bool overTcp = type == EQvChannelType::Data;
    if (channels.front()->GetTypeName() == "bfcp")
        return overTcp ? ESdpProtocol::BfcpOverTcp : ESdpProtocol::BfcpOverUdp;
    return overTcp ? ESdpProtocol::Tcp : ESdpProtocol::Udp;
}

// What is the same with and without ICE.
SdpMedium DescribeMedium(const CMediaStream& stream)
{
    const std::vector<ChannelPtr> channels = stream.GetChannels();
    SdpMedium medium;
    medium.name = stream.GetMediaName();
    medium.defaults = stream.GetDefaultAddresses();
    medium.protocol = ChooseProtocol(channels, medium.defaults.transport);
    medium.iceCompleted = stream.IsIceCheckCompleted();
    medium.hasRtcpLine = channels.size() == 2;
    medium.switchesRtcpOff = medium.defaults.rtcp.port == 0;
    return medium;
}

std::vector<std::string> ListCandidates(const CSession& session, const std::vector<ChannelPtr>& channels,
                                        bool selectedOnly)
{
    CandidateLines lines;
    if (selectedOnly) {
        for (const ChannelPtr& channel : channels)
            lines.AddIceSelectedLocalCandidateToSdp(GetCandidates(channel), GetSelectedLocalCandidate(*channel));
    } else if (channels.size() == 1) {
        lines.AddAllLocalCandidatesToSdp(GetCandidates(channels.front()));
    } else if (const auto store = session.GetStore(channels.front()->GetStoreId())) {
        lines.AddAllLocalCandidatesToSdp(GetCandidates(channels.front()), GetCandidates(channels.back()),
                                         store->IsMsOcsMode());
    } else {
        Log(4, "@CQorvaneManager::AddAllLocalCandidatesToSdp# No server store found for ID ",
            channels.front()->GetStoreId());
    }
    return lines.GetValues();
}

std::string ListRemoteCandidates(const std::vector<ChannelPtr>& channels)
{
    std::string entries;
    for (const ChannelPtr& channel : channels) {
        const auto pair = channel->GetIceSelectedCheck();
        if (!pair || !pair->GetRemoteCandidate() || channel->IsForbiddenCandidate(pair->GetRemoteCandidate(), false))
            continue;
        entries += (entries.empty() ? "" : " ") + CRemoteCandidate::FormatCandidate(*pair->GetRemoteCandidate());
        Log(6, "BindSession: SDP complete for remote-candidate line");
    }
    return entries;
}

SdpMedium DescribeIceMedium(const CSession& session, const CMediaStream& stream, bool isOffer)
{
    SdpMedium medium = DescribeMedium(stream);
    medium.bandwidthAvailable = stream.IsBandwidthAvailable();
    if (!medium.bandwidthAvailable && session.IsIceInUse())
        medium.defaults.rtp.port = 0;
    if (medium.protocol != ESdpProtocol::Rtp && medium.protocol != ESdpProtocol::RtpOverTcp)
        medium.switchesRtcpOff = false;

    // An IBM peer that answered without ICE is told of the relay in the default addresses alone.
    const bool withIceLines = !session.IsIbmMode();
    if (withIceLines)
        medium.credentials = SdpIceCredentials{stream.GetLocalUserFrag(), stream.GetLocalPassword()};
    if (!stream.GetChannelByComponentId(kRtpComponentId))
        return medium;

    const std::vector<ChannelPtr> channels = stream.GetChannels();
    // RFC 5245, sections 9.1.2.2 and 9.2.2.3: once ICE has completed, only the selected pairs are named.
    const bool selectedOnly = medium.iceCompleted && (isOffer || stream.HasRemoteCandidates());
    if (withIceLines)
        medium.candidates = ListCandidates(session, channels, selectedOnly);
    if (medium.iceCompleted)
        medium.remoteCandidates = ListRemoteCandidates(channels);
    return medium;
}

// The session's address is that of the first medium that has one. A medium that differs gets its own c= line.
void ChooseIceSessionAddress(SdpContents& contents)
{
    bool sameAddress = true;
    for (const SdpMedium& medium : contents.media) {
        if (contents.address == kUnspecifiedHost)
            contents.address = medium.defaults.rtp.host;
        else if (medium.defaults.rtp.host != contents.address)
            sameAddress = false;
    }
    for (SdpMedium& medium : contents.media)
        medium.hasConnectionLine = !sameAddress && medium.defaults.rtp.host != contents.address;
}

// There is either one c= line for the session, or one for each medium.
void ChooseNonIceSessionAddress(SdpContents& contents)
{
    if (!contents.media.empty())
        contents.address = contents.media.front().defaults.rtp.host;
    contents.hasConnectionLine =
        std::all_of(contents.media.begin(), contents.media.end(),
                    [&](const SdpMedium& medium) { return medium.defaults.rtp.host == contents.address; });
    for (SdpMedium& medium : contents.media)
        medium.hasConnectionLine = !contents.hasConnectionLine;
}

SdpRecordPtr WriteAndLog(const SdpContents& contents, const char* heading)
{
    auto record = std::make_shared<const SdpRecord>(contents);
    Log(6, heading);
    Log(6, [&] { return IceMaskPasswords(record->GetText()); });
    return record;
}

} // namespace

SdpRecordPtr BindSession(CSession& session, bool isOffer, const CandidatePreferenceOrder& order)
{
    session.SetOfferer(isOffer);
    GatherSessionCandidates(session);

    PAL::Critical_Section lock(session.GetIceMutex());
    if (session.GetAbortSignal()->IsRaised())
        return nullptr;

    SdpContents contents;
    contents.bandwidthAvailable = session.IsBandwidthAvailable();
    for (const auto& stream : session.GetMediaStreams()) {
        SetDefaultAddresses(session, *stream, order);
        contents.media.push_back(DescribeIceMedium(session, *stream, isOffer));
    }
    ChooseIceSessionAddress(contents);
    if (contents.address == kUnspecifiedHost && contents.bandwidthAvailable) {
        Log(6, "Bind Session returning NULL");
        return nullptr;
    }
    Log(6, "@ CQorvaneManager::BindSession() # Session bandwidth is ",
        contents.bandwidthAvailable ? "available" : "unavailable");
    return WriteAndLog(contents, "Output:============>");
}

SdpRecordPtr MakeNonIceSDP(CSession& session)
{
    PAL::Critical_Section lock(session.GetIceMutex());
    if (session.GetAbortSignal()->IsRaised())
        return nullptr;

    SdpContents contents;
    contents.withIce = false;
    for (const auto& stream : session.GetMediaStreams()) {
        SetDefaultAddressesInUse(*stream);
        contents.media.push_back(DescribeMedium(*stream));
    }
    ChooseNonIceSessionAddress(contents);
    return WriteAndLog(contents, "Non-ICE SDP Output:============>");
}
