#include "session/MediaStream.h"

#include "Sources/log/Log.h"
#include "channel/QvChannel.h"
#include "ice/IceComponentLocalInfoManagerImpl.h"
#include "session/Session.h"

#include <algorithm>
#include <utility>

namespace {

bool CarriesMedia(EQvChannelType type)
{
    return type == EQvChannelType::Udp || type == EQvChannelType::Data || type == EQvChannelType::Rtp ||
           type == EQvChannelType::Rtcp;
}

} // namespace

CMediaStream::CMediaStream(std::string mediaName, std::weak_ptr<CSession> session)
    : m_sMediaName(std::move(mediaName)), m_pSession(std::move(session))
{}

bool CMediaStream::AddChannel(const ChannelPtr& channel)
{
    const int32_t number = channel->GetChannelId();
    if (!CarriesMedia(channel->GetType()) || channel->IsClosed())
        return false;
    {
        PAL::Critical_Section lock(m_Mutex);
        m_vMembers.push_back({number, channel});
    }
    channel->GetLocalInfo()->SetMediaStream(weak_from_this());
    // A close that began after the first look found no stream to leave, so the channel must not stay listed. The
    // stream is set under the same lock that the close reads it under: either the close sees it, or this sees the
    // close.
    if (channel->IsClosed()) {
        Unlist(number);
        channel->GetLocalInfo()->ResetMediaStream();
        return false;
    }
    return true;
}

std::vector<CMediaStream::ChannelPtr> CMediaStream::RemoveAllChannels()
{
    std::vector<Member> members;
    {
        PAL::Critical_Section lock(m_Mutex);
        members.swap(m_vMembers);
    }
    std::vector<ChannelPtr> channels;
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
        member->channel->GetLocalInfo()->ResetMediaStream();
        Log(6, "MediaStream: Removed channel ", member->number, " from media stream");
        channels.push_back(member->channel);
    }
    return channels;
}

bool CMediaStream::Remove(int32_t channelNumber)
{
    const auto session = GetSession();
    if (!session)
        return false;

    PAL::Critical_Section iceLock(session->GetIceMutex());
    const ChannelPtr channel = Unlist(channelNumber);
    if (channel)
        session->RemoveIceComponentFromAllIceSessions(*this, channel->GetComponentId());
    return channel != nullptr;
}

CMediaStream::ChannelPtr CMediaStream::Unlist(int32_t channelNumber)
{
    PAL::Critical_Section lock(m_Mutex);
    const auto member = std::find_if(m_vMembers.begin(), m_vMembers.end(),
                                     [&](const Member& candidate) { return candidate.number == channelNumber; });
    if (member == m_vMembers.end())
        return nullptr;

    ChannelPtr channel = std::move(member->channel);
    m_vMembers.erase(member);
    // The next SDP must not advertise a port that nobody reads.
    (channel->GetComponentId() == kRtpComponentId ? m_Defaults.rtp : m_Defaults.rtcp).port = 0;
    return channel;
}

std::vector<CMediaStream::ChannelPtr> CMediaStream::GetChannels() const
{
    PAL::Critical_Section lock(m_Mutex);
    std::vector<ChannelPtr> channels;
    for (const uint16_t componentId : {kRtpComponentId, kRtcpComponentId}) {
        if (ChannelPtr channel = GetChannelByComponentId(componentId))
            channels.push_back(std::move(channel));
    }
    return channels;
}

CMediaStream::ChannelPtr CMediaStream::GetChannelByComponentId(uint32_t componentId) const
{
    PAL::Critical_Section lock(m_Mutex);
    for (const Member& member : m_vMembers) {
        if (member.channel->GetComponentId() == componentId)
            return member.channel;
    }
    return nullptr;
}

std::shared_ptr<ChannelInterface> CMediaStream::GetChannelInterface(uint32_t componentId) const
{
    return GetChannelByComponentId(componentId);
}

SessionDescriptionEntry CMediaStream::GetEntry() const
{
    PAL::Critical_Section lock(m_Mutex);
    SessionDescriptionEntry entry{m_sMediaName, {}};
    for (const Member& member : m_vMembers)
        entry.channels.push_back(member.number);
    return entry;
}

DefaultAddresses CMediaStream::GetDefaultAddresses() const
{
    PAL::Critical_Section lock(m_Mutex);
    return m_Defaults;
}

void CMediaStream::SetDefaultAddresses(DefaultAddresses addresses)
{
    PAL::Critical_Section lock(m_Mutex);
    m_Defaults = std::move(addresses);
}

std::string CMediaStream::GetLocalUserFrag() const
{
    PAL::Critical_Section lock(m_Mutex);
    return m_sLocalUserFrag;
}

std::string CMediaStream::GetLocalPassword() const
{
    PAL::Critical_Section lock(m_Mutex);
    return m_sLocalPassword;
}

void CMediaStream::SetLocalCredentials(const std::string& userFrag, const std::string& password)
{
    for (const ChannelPtr& channel : GetChannels())
        channel->GetLocalInfo()->SetUserFragAndPassword(userFrag, password);

    PAL::Critical_Section lock(m_Mutex);
    m_sLocalUserFrag = userFrag;
    m_sLocalPassword = password;
}

bool CMediaStream::IsBandwidthAvailable() const
{
    const auto channels = GetChannels();
    return std::all_of(channels.begin(), channels.end(),
                       [](const ChannelPtr& channel) { return channel->IsBandwidthAvailable(); });
}

void CMediaStream::DisableBandwidthManagement()
{
    for (const ChannelPtr& channel : GetChannels())
        channel->DisableBandwidthManagement();
}

void CMediaStream::MarkSuccessAnswerSent()
{
    for (const ChannelPtr& channel : GetChannels())
        channel->TakeNoteOfFinalIceCheckStart();
}

void CMediaStream::ConfirmIceCandidates()
{
    if (m_pIceMedia.expired())
        return;
    for (const ChannelPtr& channel : GetChannels())
        channel->ConfirmIceCandidates();
}

void CMediaStream::ResetIceMedia(const IceMediaInterface* media)
{
    if (m_pIceMedia.lock().get() == media)
        m_pIceMedia.reset();
}

bool CMediaStream::ReadFlag(bool (IceMediaInterface::*read)() const, bool withoutMedia) const
{
    const auto media = m_pIceMedia.lock();
    return media ? ((*media).*read)() : withoutMedia;
}

void CMediaStream::WriteFlag(void (IceMediaInterface::*write)(bool), bool& ownFlag, bool value)
{
    if (const auto media = m_pIceMedia.lock())
        ((*media).*write)(value);
    else
        ownFlag = value;
}

bool CMediaStream::IsOffer() const
{
    return ReadFlag(&IceMediaInterface::IsOffer, m_bOffer);
}

bool CMediaStream::IsController() const
{
    return ReadFlag(&IceMediaInterface::IsController, m_bController);
}

bool CMediaStream::IsIceStarted() const
{
    return ReadFlag(&IceMediaInterface::IsIceStarted, m_bIceStarted);
}

void CMediaStream::SetOffer(bool offer)
{
    WriteFlag(&IceMediaInterface::SetOffer, m_bOffer, offer);
}

void CMediaStream::SetController(bool controller)
{
    WriteFlag(&IceMediaInterface::SetController, m_bController, controller);
}

void CMediaStream::SetIceStarted(bool started)
{
    WriteFlag(&IceMediaInterface::SetIceStarted, m_bIceStarted, started);
}

bool CMediaStream::IsIceCheckCompleted() const
{
    return ReadFlag(&IceMediaInterface::IsIceCheckCompleted, false);
}

bool CMediaStream::HasRemoteCandidates() const
{
    return ReadFlag(&IceMediaInterface::IsRemoteCandidatesReceived, false);
}

bool CMediaStream::IsIceRestartEnabled() const
{
    return ReadFlag(&IceMediaInterface::IsIceRestartEnabled, false);
}

void CMediaStream::DisableIceRestart()
{
    if (const auto media = m_pIceMedia.lock())
        media->DisableIceRestart();
}
