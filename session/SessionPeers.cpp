#include "session/Session.h"

#include "Sources/log/Log.h"
#include "channel/QvChannel.h"
#include "ice/IceComponentLocalInfoManagerImpl.h"
#include "ice/IceSession.h"
#include "session/MediaStream.h"
#include "store/QvServerInfoManager.h"

#include <algorithm>
#include <utility>

namespace {

void AddIceMedia(IceSession& iceSession, const CSession::StreamPtr& stream)
{
    // A medium whose main channel has been closed could never complete, and would hold the others back.
    if (!stream->GetChannelByComponentId(kRtpComponentId))
        return;

    std::vector<IceComponentChannel> components;
    for (const auto& channel : stream->GetChannels()) {
        if (channel->IsClosed())
            continue;
        Log(3, "Session: Channel Before add component ", channel->GetChannelId(), "  media ", stream->GetMediaName());
        components.push_back({channel, channel->GetLocalInfo().get()});
    }
    iceSession.Add(stream, components);
}

} // namespace

bool CSession::Connect(const IceRemoteSdp& sdp, bool remoteIsAnswer, bool isFinal, const std::string& peerId)
{
    const auto store = GetStore();
    if (!store) {
        Log(4, "@CSession::Connect# ServerInfoManager not found for the session");
        return false;
    }

    std::function<void()> finishConnect;
    {
        PAL::Critical_Section lock(GetIceMutex());
        IceSessionPtr iceSession = GetIceSession(peerId);
        if (!iceSession && (iceSession = AddIceSession(peerId)))
            Log(10, "@ CQorvaneManager::ConnectSession() Succesffuly created IceSession");
        if (!iceSession) {
            Log(4, "ERROR @ CSession::Connect() # Associated ICE session not found.");
            return false;
        }

        m_bIceFailureReported = false;
        if (isFinal) {
            RemoveOtherIceSessions(peerId);
            iceSession->TakeNoteOfSuccessAnswerSdpReceipt();
            iceSession->CheckIceCheckCompletionForAllMedia();
        }
        finishConnect = iceSession->Connect(sdp, remoteIsAnswer, static_cast<EQvServerStoreMode>(store->GetMode()));
        if (isFinal)
            RemoveMediaStreamsNotInAnswer();

        if (m_bIceThreadRunning)
            TransferChannelSockets(m_pIceContext->pPollArray); // of media added since the thread started
        ReconsiderIceThread();
    }
    if (finishConnect)
        finishConnect();
    Log(6, "@ CSession::Connect() # DONE!.");
    return true;
}

bool CSession::ParseRemoteSDPForAddresses(const IceRemoteSdp& sdp, const std::string& peerId)
{
    PAL::Critical_Section lock(GetIceMutex());
    m_bSdpOfferer = false;
    IceSessionPtr iceSession = m_vIceSessions.size() == 1 ? m_vIceSessions.front() : GetIceSession(peerId);
    if (!iceSession && (iceSession = AddIceSession(peerId)))
        Log(10, "@ CSession::ParseRemoteSDPForAddresses() # Succesffuly created IceSession");
    if (!iceSession)
        return false;

    iceSession->TakeNoteOfSuccessAnswerSdpReceipt();
    return iceSession->ParseRemoteSdpForAddresses(sdp);
}

CSession::IceSessionPtr CSession::GetIceSession(const std::string& peerId) const
{
    for (const IceSessionPtr& iceSession : m_vIceSessions) {
        if (iceSession->GetPeerId() == peerId)
            return iceSession;
    }
    return nullptr;
}

CSession::IceSessionPtr CSession::AddIceSession(const std::string& peerId)
{
    if (!IsOpen())
        return nullptr;
    const auto store = GetStore();
    if (!store) {
        Log(4, "@AddIceSession# ServerInfoManager not found");
        return nullptr;
    }

    const auto iceSession = std::make_shared<IceSession>(m_pIceContext, weak_from_this(), store->IsMsOcsMode());
    for (const StreamPtr& stream : m_vMediaStreams)
        AddIceMedia(*iceSession, stream);
    iceSession->SetMyRole(m_bOfferer ? IceRole::Controller : IceRole::Controlled);
    iceSession->SetPeerId(peerId);
    m_vIceSessions.push_back(iceSession);
    return iceSession;
}

void CSession::RemoveOtherIceSessions(const std::string& peerId)
{
    for (const IceSessionPtr& iceSession : std::exchange(m_vIceSessions, {})) {
        if (iceSession->GetPeerId() == peerId) {
            Log(6, "@ CSession::RemoveOtherIceSessions() # ICE session with peer ID ", peerId, " not removed.");
            m_vIceSessions.push_back(iceSession);
        } else {
            Log(6, "Removing Ice Session with peer ID ", iceSession->GetPeerId());
            iceSession->Close();
        }
    }
}

void CSession::RemoveIceSessionCollection()
{
    for (const IceSessionPtr& iceSession : std::exchange(m_vIceSessions, {}))
        iceSession->Close();
}

bool CSession::IsIceInUse() const
{
    PAL::Critical_Section lock(GetIceMutex());
    return m_vIceSessions.size() != 1 || m_vIceSessions.front()->IsIceInUse();
}

bool CSession::IsAnyPeerChecking() const
{
    return std::any_of(m_vIceSessions.begin(), m_vIceSessions.end(),
                       [](const IceSessionPtr& iceSession) { return iceSession->IsChecking(); });
}

void CSession::AddIceMediaToAllIceSessions(const StreamPtr& stream)
{
    for (const IceSessionPtr& iceSession : m_vIceSessions)
        AddIceMedia(*iceSession, stream);
}

void CSession::RemoveIceMediaFromAllIceSessions(const CMediaStream& stream)
{
    for (const IceSessionPtr& iceSession : m_vIceSessions)
        iceSession->Remove(&stream);
}

void CSession::RemoveIceComponentFromAllIceSessions(const CMediaStream& stream, uint16_t componentId)
{
    PAL::Critical_Section lock(GetIceMutex());
    // Checks cannot complete without the main channel, but an established RTCP channel may outlive it.
    const bool stillUseful = stream.GetChannelByComponentId(kRtpComponentId) ||
                             (stream.IsIceCheckCompleted() && !stream.GetChannels().empty());
    if (stillUseful) {
        for (const IceSessionPtr& iceSession : m_vIceSessions)
            iceSession->RemoveIceComponent(&stream, componentId);
    } else {
        RemoveIceMediaFromAllIceSessions(stream);
    }
    ReconsiderIceCompletion();
}

void CSession::ReconsiderIceCompletion()
{
    PAL::Critical_Section lock(GetIceMutex());
    for (const IceSessionPtr& iceSession : m_vIceSessions) {
        if (iceSession->IsChecking())
            iceSession->ResumeCompletionReporting();
    }
    ReconsiderIceThread();
}

void CSession::EnableIceRestartForAllIceMedia(const CMediaStream& stream)
{
    PAL::Critical_Section lock(GetIceMutex());
    for (const IceSessionPtr& iceSession : m_vIceSessions)
        iceSession->EnableIceRestart(&stream);
}

void CSession::ResetScheduledItemOfIceCompletionCheck()
{
    PAL::Critical_Section lock(GetIceMutex());
    for (const IceSessionPtr& iceSession : m_vIceSessions)
        iceSession->ResetScheduledItemOfIceCompletionCheck();
}

std::shared_ptr<IceComponentRemoteInfoManager>
CSession::GetComponentRemoteInfoManager(const std::string& remoteUserFrag, const std::string& mediaName,
                                        uint16_t componentId) const
{
    PAL::Critical_Section lock(GetIceMutex());
    if (m_vIceSessions.empty())
        Log(5, "WARNING @ CSession::GetAssociatedIceComponent() # No ICE session present under this root session.");
    for (const IceSessionPtr& iceSession : m_vIceSessions) {
        if (auto component = iceSession->GetComponentRemoteInfoManager(remoteUserFrag, mediaName, componentId))
            return component;
    }
    return nullptr;
}

CSession::IceSessionPtr CSession::GetSuccessAnswerIceSession() const
{
    PAL::Critical_Section lock(m_AttributeMutex);
    return m_pSuccessAnswerIceSession.lock();
}

void CSession::SetSuccessAnswerIceSession(const IceSessionPtr& iceSession)
{
    PAL::Critical_Section lock(m_AttributeMutex);
    m_pSuccessAnswerIceSession = iceSession;
}

void CSession::ClearSuccessAnswerIceSession(const IceSession* iceSession)
{
    if (GetSuccessAnswerIceSession().get() == iceSession)
        SetSuccessAnswerIceSession(nullptr);
}
