// The manager's operations on whole sessions.
#include "engine/QorvaneManager.h"

#include "Sources/log/NameTables.h"
#include "Sources/pal/Callout.h"
#include "channel/QvChannel.h"
#include "session/MediaStream.h"
#include "session/Session.h"

#include <algorithm>

namespace {

bool IsMainChannelType(EQvChannelType type)
{
    return type == EQvChannelType::Udp || type == EQvChannelType::Data || type == EQvChannelType::Rtp;
}

bool HasMatchingStream(const std::vector<CSession::StreamPtr>& streams, const SessionDescriptionEntry& entry)
{
    return std::any_of(streams.begin(), streams.end(), [&](const auto& stream) { return stream->MatchesEntry(entry); });
}

} // namespace

std::shared_ptr<CSession> CQorvaneManager::FindSession(int32_t session) const
{
    const ChannelPtr channel = GetChannel(session);
    auto found = channel ? channel->GetSession() : nullptr;
    return found && found->IsOpen() ? found : nullptr;
}

SessionDescription CQorvaneManager::ParseSessionDescription(const std::string& text) const
{
    SessionDescription entries = SplitSessionDescription(text);
    for (const SessionDescriptionEntry& entry : entries) {
        int mainChannels = 0;
        for (const int32_t number : entry.channels) {
            const ChannelPtr channel = GetChannel(number);
            if (!channel || channel->IsClosed())
                return {};
            if (IsMainChannelType(channel->GetType()))
                ++mainChannels;
            else if (channel->GetType() != EQvChannelType::Rtcp)
                return {};
        }
        if (mainChannels != 1)
            return {};
    }
    return entries;
}

bool CQorvaneManager::AllChannelsBelongToStore(int32_t store, const SessionDescription& entries) const
{
    for (const SessionDescriptionEntry& entry : entries) {
        for (const int32_t number : entry.channels) {
            const ChannelPtr channel = GetChannel(number);
            if (channel && channel->GetStoreId() != store)
                return false;
        }
    }
    return true;
}

// A channel serves one medium of one session, so it may be named only in that session, by an entry equal to that
// medium.
bool CQorvaneManager::AreChannelsFreeFor(const CSession* session, const SessionDescription& entries) const
{
    for (const SessionDescriptionEntry& entry : entries) {
        for (const int32_t number : entry.channels) {
            const ChannelPtr channel = GetChannel(number);
            const auto stream = channel ? channel->GetMediaStream() : nullptr;
            if (stream && (stream->GetSession().get() != session || !stream->MatchesEntry(entry)))
                return false;
        }
    }
    return true;
}

// False when one of the channels has been closed since the description was parsed.
bool CQorvaneManager::AddMediaStream(const std::shared_ptr<CSession>& session, const SessionDescriptionEntry& entry)
{
    // A channel that closes as soon as it is linked then waits until the session knows its stream.
    PAL::Critical_Section lock(session->GetIceMutex());
    const auto stream = std::make_shared<CMediaStream>(entry.mediaName, session);
    for (const int32_t number : entry.channels) {
        const ChannelPtr channel = GetChannel(number);
        if (!session->IsOpen() || !channel || !stream->AddChannel(channel)) {
            stream->RemoveAllChannels();
            return false;
        }
    }
    session->AddMediaStream(stream);
    return true;
}

int32_t CQorvaneManager::CreateSession(int32_t store, const std::string& description, uintptr_t context)
{
    Log(6, "QVManager: CreateSession: ", description);
    const SessionDescription entries = ParseSessionDescription(description);
    if (entries.empty())
        return -1;
    if (!AllChannelsBelongToStore(store, entries)) {
        Log(6, "All channels of this session do not belong to session's server store ID");
        return -1;
    }

    std::shared_ptr<CSession> session;
    {
        // Held throughout, so that no other session claims the channels and a closing store finds this one.
        PAL::Critical_Section lock(m_SessionMutex);
        if (!AreChannelsFreeFor(nullptr, entries) || !(session = OpenSession(store, context)))
            return -1;
        session->SetDescription(description);
        if (std::all_of(entries.begin(), entries.end(),
                        [&](const auto& entry) { return AddMediaStream(session, entry); }))
            return session->GetSessionId();
    }
    CloseSession(session->GetSessionId());
    return -1;
}

std::shared_ptr<CSession> CQorvaneManager::OpenSession(int32_t store, uintptr_t context)
{
    const int32_t id = Create(store, "sevent", kQvAnyPort, kQvAnyPort, kQvAnyPort);
    const ChannelPtr eventChannel = GetChannel(id);
    if (!eventChannel)
        return nullptr;

    const auto session = std::make_shared<CSession>(id, store, context, m_pSharedObjects, m_pShutdown);
    session->Init();
    session->SetUpdatedOfferOnlyOnChange(m_bUpdatedOfferOnlyOnChange);
    session->SetEventChannel(eventChannel);
    eventChannel->SetSession(session);
    m_setSessions.insert(id);
    return session;
}

bool CQorvaneManager::ModifySession(int32_t sessionId, const std::string& description)
{
    Log(6, "QVManager: ModifySession: iSessionID = ", sessionId, ". ", description);
    const auto session = FindSession(sessionId);
    if (!session)
        return false;

    // The ICE mutex keeps the ICE thread out for the moment, so the checks of the media that stay just go on.
    PAL::Critical_Section buildLock(session->GetBuildMutex());
    PAL::Critical_Section sessionLock(m_SessionMutex);
    PAL::Critical_Section iceLock(session->GetIceMutex());
    const SessionDescription entries = ParseSessionDescription(description);
    if (entries.empty() || !AreChannelsFreeFor(session.get(), entries))
        return false;

    const bool removed = RemoveUnlistedMediaStreams(*session, entries);
    bool added = false;
    for (const SessionDescriptionEntry& entry : entries) {
        if (!HasMatchingStream(session->GetMediaStreams(), entry) && AddMediaStream(session, entry))
            added = true;
    }
    if (added) {
        session->ResetScheduledItemOfIceCompletionCheck();
        Log(2, "QVManager: Reset Schedule Item for Ice check completion of Session :", sessionId);
    }
    if (added || removed)
        session->ReconsiderIceCompletion();

    session->SetDescription(description);
    session->SetUpdatedOfferOnlyOnChange(m_bUpdatedOfferOnlyOnChange);
    return !session->GetMediaStreams().empty();
}

bool CQorvaneManager::RemoveUnlistedMediaStreams(CSession& session, const SessionDescription& entries)
{
    bool removed = false;
    const std::vector<CSession::StreamPtr> streams = session.GetMediaStreams();
    for (auto stream = streams.rbegin(); stream != streams.rend(); ++stream) {
        const SessionDescriptionEntry entry = (*stream)->GetEntry();
        if (std::find(entries.begin(), entries.end(), entry) != entries.end())
            continue;
        session.RemoveMediaStream(*stream);
        for (auto channel = entry.channels.rbegin(); channel != entry.channels.rend(); ++channel)
            SendEvent(EQvEventChannelRemovedFromSession, *channel, session.GetStoreId());
        removed = true;
    }
    return removed;
}

bool CQorvaneManager::CloseSession(int32_t sessionId)
{
    Log(2, "QVManager: CloseSession called for session ", sessionId);
    const auto session = FindSession(sessionId);
    if (!session || !session->Close())
        return false;
    {
        PAL::Critical_Section lock(m_SessionMutex);
        m_setSessions.erase(sessionId);
    }

    Log(6, "Close Session: before wait until set");
    if (PAL::MayWaitForEngineThreads())
        session->GetSdpConstructions().WaitForSdpConstruction();
    WaitForServingThreads();
    Log(6, "Close Session: after wait until set");

    m_ChannelMap.Close(sessionId);
    return true;
}

void CQorvaneManager::CloseAllSessions()
{
    std::set<int32_t> sessions;
    {
        PAL::Critical_Section lock(m_SessionMutex);
        sessions = m_setSessions;
    }
    for (const int32_t session : sessions)
        CloseSession(session);
}

bool CQorvaneManager::IsSession(int32_t channel) const
{
    return FindSession(channel) != nullptr;
}

std::string CQorvaneManager::GetSessionDescription(int32_t sessionId) const
{
    const auto session = FindSession(sessionId);
    return session ? session->GetDescription() : std::string();
}

bool CQorvaneManager::SetLocationProfile(int32_t sessionId, uint32_t peerLocation, uint32_t selfLocation,
                                         uint32_t federation)
{
    if (const auto session = FindSession(sessionId)) {
        session->SetLocationProfile({peerLocation, selfLocation, federation});
        return true;
    }
    if (GetChannel(sessionId))
        Log(2,
            "@ CQorvaneManager::SetLocationProfile() # No need set Location profile attribute.  Session is not valid: ",
            sessionId);
    else
        Log(2,
            "@CQorvaneManager::SetLocationProfile() # No need set Location profile attribute. Session is not valid: ",
            sessionId);
    return false;
}

bool CQorvaneManager::SetSipIdentifier(int32_t sessionId, const std::string& callId, const std::string& dialogId)
{
    if (const auto session = FindSession(sessionId))
        return session->SetSipIdentifier(callId, dialogId);
    Log(2, "@ CQorvaneManager::SetSipIdentifier() # Session is ",
        GetChannel(sessionId) ? "invalid: " : "not valid: ", sessionId);
    return false;
}

uint32_t CQorvaneManager::GetSessionProperty(int32_t channelNumber, int32_t property) const
{
    const ChannelPtr channel = GetChannel(channelNumber);
    if (!channel)
        return kNoSessionProperty;
    if (const auto session = channel->GetSession())
        return session->GetProperty(property);
    if (property != EQvSessionPropertyConnectionType)
        return kNoSessionProperty;

    const EQvConnectionType type = channel->GetConnectionType();
    Log(6, "QVManager: Channel ", channelNumber, " is connected ", LookUpName(ConnectionTypeNames, type));
    return type;
}
