#include "session/Session.h"

#include "Sources/log/Log.h"
#include "Sources/log/NameTables.h"
#include "Sources/text/TextUtil.h"
#include "channel/QvChannel.h"
#include "engine/QvSharedObjects.h"
#include "ice/IceComponentLocalInfoManagerImpl.h"
#include "ice/IceSession.h"
#include "session/MediaStream.h"

#include <algorithm>

std::vector<CSession::StreamPtr> CSession::GetMediaStreams() const
{
    PAL::Critical_Section lock(GetIceMutex());
    return m_vMediaStreams;
}

CSession::StreamPtr CSession::GetMediaStreamByNameAndSerial(const std::string& mediaName, int serial) const
{
    for (const StreamPtr& stream : GetMediaStreams()) {
        if (EqualsIgnoreCase(stream->GetMediaName(), mediaName) && --serial == 0)
            return stream;
    }
    return nullptr;
}

void CSession::AddMediaStream(const StreamPtr& stream)
{
    PAL::Critical_Section lock(GetIceMutex());
    for (const auto& channel : stream->GetChannels())
        channel->SetTieBreaker(m_sTieBreaker);

    // A stream whose channels have all been closed gives up its m= line.
    const auto vacant = std::find_if(m_vMediaStreams.begin(), m_vMediaStreams.end(),
                                     [](const StreamPtr& existing) { return existing->GetChannels().empty(); });
    if (vacant != m_vMediaStreams.end())
        *vacant = stream;
    else
        m_vMediaStreams.push_back(stream);
    AddIceMediaToAllIceSessions(stream);
}

bool CSession::RemoveMediaStream(const StreamPtr& stream)
{
    PAL::Critical_Section lock(GetIceMutex());
    if (std::erase(m_vMediaStreams, stream) == 0)
        return false;

    RemoveIceMediaFromAllIceSessions(*stream);
    for (const auto& channel : stream->RemoveAllChannels()) {
        if (channel->GetPollArray() != m_pSharedObjects->m_pPollArray)
            channel->ChangePollArray(m_pSharedObjects->m_pPollArray);
    }
    return true;
}

void CSession::RemoveMediaStreamAndNotify(const StreamPtr& stream)
{
    PAL::Critical_Section lock(GetIceMutex());
    const SessionDescriptionEntry entry = stream->GetEntry();
    if (!RemoveMediaStream(stream))
        return;
    for (const int32_t channel : entry.channels)
        SendChannelEvent(EQvEventChannelRemovedFromSession, channel);
}

void CSession::RemoveMediaStreamsNotInAnswer()
{
    if (m_vIceSessions.size() != 1)
        return;
    for (const StreamPtr& stream : GetMediaStreams()) {
        if (m_vIceSessions.front()->HasIceMedia(stream.get()))
            continue;
        RemoveMediaStreamAndNotify(stream);
        Log(6, "Removing Media Stream : with implicitly closed.");
    }
}

bool CSession::IsBandwidthAvailable() const
{
    const auto streams = GetMediaStreams();
    return std::any_of(streams.begin(), streams.end(),
                       [](const StreamPtr& stream) { return stream->IsBandwidthAvailable(); });
}

void CSession::DisableBandwidthManagement()
{
    for (const StreamPtr& stream : GetMediaStreams())
        stream->DisableBandwidthManagement();
}

void CSession::MarkSuccessAnswerSent()
{
    PAL::Critical_Section lock(GetIceMutex());
    for (const StreamPtr& stream : m_vMediaStreams)
        stream->MarkSuccessAnswerSent();
}

void CSession::SetOfferer(bool offerer)
{
    PAL::Critical_Section lock(GetIceMutex());
    m_bOfferer = offerer;
    m_bSdpOfferer = offerer;
    for (const StreamPtr& stream : m_vMediaStreams) {
        stream->SetOffer(offerer);
        stream->SetController(offerer);
        for (const auto& channel : stream->GetChannels())
            channel->GetLocalInfo()->SetController(offerer);
    }
}

uint32_t CSession::GetProperty(int32_t property) const
{
    switch (property) {
    case EQvSessionPropertyIceInUse: return IsIceInUse() ? 1 : 0;
    case EQvSessionPropertyConnectionType: return GetConnectionType();
    default: return kNoSessionProperty;
    }
}

// The types are numbered from the best path to the worst, and a session is as good as its worst channel.
EQvConnectionType CSession::GetConnectionType() const
{
    EQvConnectionType worst = EQvConnectionUnknown;
    bool anyUnknown = false;
    for (const StreamPtr& stream : GetMediaStreams()) {
        for (const auto& channel : stream->GetChannels()) {
            if (!channel->HasIceComponent())
                continue;
            const EQvConnectionType type = channel->GetConnectionType();
            Log(3, "Session: Channel ", channel->GetChannelId(), " call completed ",
                LookUpName(ConnectionTypeNames, type));
            worst = std::max(worst, type);
            anyUnknown = anyUnknown || type == EQvConnectionUnknown;
        }
    }
    return anyUnknown && worst != EQvConnectionFailed ? EQvConnectionUnknown : worst;
}
