/*
 * Holds the media of one ICE session, passes operations on to them, and combines their states into
 * a single report to the owner. Media are found by stream, by name and serial, or by position.
 * Completion is reported only through CheckIceCheckCompletion, which looks at every medium in use,
 * and removing a component or adding a medium can hold it back through m_bReportIceCompletion. The
 * owner is held weakly and locked before each use, so a closed session reports nothing.
 */
#include "ice/IceSession.h"

#include "Sources/pal/Clock.h"
#include "Sources/text/TextUtil.h"
#include "ice/IceCandidateList.h"
#include "ice/IceMedia.h"

namespace {

// Once the peer has refused a medium, the others hold completion back only this long.
constexpr int64_t kIncompleteMediumGraceMs = 10000;

// The peer has taken the medium up, and the application has not closed all its channels.
bool IsInUse(const IceMedia& media)
{
    return media.GetDefaultRemotePort() != 0 && media.GetComponentCount() > 0;
}

} // namespace

IceSession::IceSession(IceContextPtr context, std::weak_ptr<IceSessionOwner> owner, bool msOcsMode)
    : m_pContext(std::move(context)), m_bMsOcsMode(msOcsMode), m_pSession(std::move(owner))
{
    SetScheduler(m_pContext->pScheduler);
}

void IceSession::Close()
{
    CancelTicks();
    CleanUp();
    m_bChecking = false;
    // The owner must hear of this before m_pSession is reset, and the reset must come before the
    // media close: whatever they might call here while closing then finds no owner to report to.
    if (const auto owner = m_pSession.lock())
        owner->ClearSuccessAnswerIceSession(this);
    m_pSession.reset();
    RemoveIceMediaCollection();
}

void IceSession::SetPeerId(std::string peerId)
{
    m_sPeerId = std::move(peerId);
    Log(10, "@ IceSession::SetPeerId() # Peer Id = ", m_sPeerId);
}

void IceSession::Add(const std::shared_ptr<Stream>& stream, const std::vector<IceComponentChannel>& channels)
{
    if (!stream)
        return Log(5, "@ IceSession::Add() # Invalid argument passed for ICE media.");
    // The new medium has not been checked, so an earlier report no longer speaks for the whole
    // session and a new one must be possible.
    m_bIceCheckCompletionReported = false;
    const auto media = std::make_shared<IceMedia>(m_pContext, GetSelf(), stream);
    for (const IceComponentChannel& channel : channels)
        media->Add(channel);
    m_vIceMedia.push_back(media);
}

void IceSession::Remove(const Stream* stream)
{
    if (const MediaPtr media = FindMedia(stream))
        Remove(media);
}

// Taken by value because RemoveIceMediaCollection passes an element of m_vIceMedia itself. A
// reference would point into the vector that erase is changing.
void IceSession::Remove(MediaPtr media)
{
    media->Close();
    std::erase(m_vIceMedia, media);
}

void IceSession::RemoveIceMediaCollection()
{
    while (!m_vIceMedia.empty())
        Remove(m_vIceMedia.back());
}

IceSession::MediaPtr IceSession::FindMedia(const Stream* stream) const
{
    return FindFirst(m_vIceMedia, [&](const IceMedia& media) { return media.GetStream() == stream; });
}

IceSession::MediaPtr IceSession::GetIceMediaByNameAndSerial(const std::string& name, int serial) const
{
    // The lambda counts down the caller's serial, and only on a name match, because && stops
    // before the decrement otherwise. With audio, video, audio and serial 2, the first audio
    // leaves 1, video leaves it alone, and the second audio reaches 0 and is returned.
    return FindFirst(m_vIceMedia, [&](const IceMedia& media) {
        return EqualsIgnoreCase(media.GetMediaName(), name) && --serial == 0;
    });
}

IceSession::MediaPtr IceSession::GetIceMediaByIndex(size_t index) const
{
    return index < m_vIceMedia.size() ? m_vIceMedia[index] : nullptr;
}

std::shared_ptr<IceComponentRemoteInfoManager>
IceSession::GetComponentRemoteInfoManager(const std::string& remoteUserFrag, const std::string& mediaName,
                                          uint16_t componentId) const
{
    for (const MediaPtr& media : m_vIceMedia) {
        if (auto component = media->GetComponentRemoteInfoManager(remoteUserFrag, mediaName, componentId))
            return component;
    }
    return nullptr;
}

void IceSession::EnableIceRestart(const Stream* stream)
{
    if (const MediaPtr media = FindMedia(stream))
        media->EnableIceRestart();
}

void IceSession::RemoveIceComponent(const Stream* stream, uint16_t componentId)
{
    // Cleared before the component goes, so that a completion check made during the removal cannot
    // report.
    m_bReportIceCompletion = false;
    if (const MediaPtr media = FindMedia(stream))
        media->Remove(componentId);
}

void IceSession::ResetScheduledItemOfIceCompletionCheck()
{
    m_bReportIceCompletion = false;
    m_bCompletionHeldUntilConnect = true;
    // The hold is already in place when this loop starts, so it stands even if a medium without
    // ICE ends the loop early. The media after that one are not reset.
    for (const MediaPtr& media : m_vIceMedia) {
        if (!media->IsIceStarted())
            return Log(5, "@ IceSession::ResetScheduledItemOfIceCompletionCheck() : ICE is not enabled.");
        media->ResetScheduledItemOfIceCompletionCheck();
    }
}

void IceSession::ResumeCompletionReporting()
{
    // An added medium waits for the peer's next SDP; one that was added and taken out again holds nothing back.
    const bool addedMediumWaits = m_bCompletionHeldUntilConnect &&
                                  FindFirst(m_vIceMedia, [](const IceMedia& media) { return !media.IsIceStarted(); });
    // Must be set before the check below, since CheckIceCheckCompletion reports nothing while it
    // is false.
    m_bReportIceCompletion = !addedMediumWaits;
    if (!m_bChecking)
        return;
    CheckIceCheckCompletionForAllMedia();
    // With nothing left to check there will be no outcome.
    if (!FindFirst(m_vIceMedia, IsInUse))
        m_bChecking = false;
}

void IceSession::RemoveAllScheduledItems()
{
    for (const MediaPtr& media : m_vIceMedia)
        media->RemoveAllComponentsScheduledItems();
    Log(9, "Removing scheduled items of IceSession");
    // This also sets the count of pending ticks to zero, which is what lets ResumeChecks start the
    // pacing again.
    CancelTicks();
}

void IceSession::LogCurrentState() const
{
    for (const MediaPtr& media : m_vIceMedia)
        media->LogCurrentState();
}

void IceSession::TakeNoteOfSuccessAnswerSdpReceipt()
{
    Log(6, "@ IceSession::TakeNoteOfSuccessAnswerSdpReceipt() # Success answer has been received.");
    for (const MediaPtr& media : m_vIceMedia)
        media->TakeNoteOfSuccessAnswerSdpReceipt();
    m_bSuccessAnswerReceived = true;
    if (const auto owner = m_pSession.lock())
        owner->SetSuccessAnswerIceSession(GetSelf());
}

void IceSession::CheckIceCheckCompletionForAllMedia()
{
    Log(6, "IceSession::CheckIceCheckCompletionFor All media() entered");
    for (const MediaPtr& media : m_vIceMedia) {
        if (!IsInUse(*media))
            continue;
        media->CheckIceCheckCompletion();
        Log(6, "IceSession::CheckIceCheckCompletion() call iceMedia->CheckIceCheckCompletion()");
    }
}

// Every medium in use must have completed, unless the peer has refused one; then an unfinished
// medium holds the report back only for the grace time. If checks start at 5000 ms, audio is
// complete and video is not, a call at 14999 ms returns, and one at 15000 ms reports on the
// strength of audio alone. Without a start time there is no grace to wait for.
void IceSession::CheckIceCheckCompletion()
{
    bool anyComplete = false;
    for (const MediaPtr& media : m_vIceMedia) {
        if (!IsInUse(*media))
            continue;
        if (media->IsIceCheckCompleted())
            anyComplete = true;
        else if (!m_bRemoteChannelDoesNotExist)
            return;
        else if (m_nIceCheckStartTime && PAL::GetTimeMs() - *m_nIceCheckStartTime < kIncompleteMediumGraceMs)
            return Log(6, "@ IceSession::NotifyMediaStreamIceCheckComplete() # m_bRemoteChannelDoesNotExist: true and "
                          "< 10 seconds.");
    }
    const auto owner = m_pSession.lock();
    // If no medium is in use, the loop passes without finding anything unfinished, so anyComplete
    // is needed to keep an empty session from reporting success.
    if (!owner || !anyComplete || m_bIceCheckCompletionReported || !m_bReportIceCompletion)
        return;
    // The flags change before the owner is told, so a call from there back into this session would
    // find the report already made.
    m_bIceCheckCompletionReported = true;
    m_bChecking = false;
    owner->NotifyIceCheckCompleted();
}

void IceSession::NotifyIceCheckFailed()
{
    const auto owner = m_pSession.lock();
    // Failure is reported once until the next Connect clears the flag. Unlike completion, it is
    // not held back by m_bReportIceCompletion.
    if (!owner || m_bIceCheckFailureReported)
        return;
    m_bIceCheckFailureReported = true;
    m_bChecking = false;
    owner->NotifyIceCheckFailed();
}

bool IceSession::IsUpdatedOfferNeeded() const
{
    const auto owner = m_pSession.lock();
    if (owner && !owner->IsUpdatedOfferOnlyOnChange())
        return true;
    // For an owner that wants updated offers only on change, three things must hold: this side
    // controls, completion has been reported, and some medium selected a pair other than its
    // default.
    return m_eRole == IceRole::Controller && m_bIceCheckCompletionReported &&
           FindFirst(m_vIceMedia, [](const IceMedia& media) { return !media.AreSelectedPairsDefault(); });
}

void IceSession::MoveIceChecksOfComponentWithId1FromFrozenToWaitingState(const std::string& mediaName,
                                                                         const std::string& foundation)
{
    Log(1, "IceSession::MoveIceChecksOfComponentWithId1FromFrozenToWaitingState");
    for (const MediaPtr& media : m_vIceMedia) {
        if (!EqualsIgnoreCase(media->GetMediaName(), mediaName))
            media->MoveIceChecksWithComponent1SameFoundationToWaiting(foundation);
    }
}

void IceSession::SetMyRole(IceRole role)
{
    ApplyMyRole(role, false);
}

void IceSession::ChangeMyRoleTo(IceRole role)
{
    if (role == m_eRole)
        return;
    Log(6, "@ IceSession::ChangeMyRoleTo() # Role changed to : ",
        role == IceRole::Controller ? "Controller" : "Controlled");
    // A pair's priority depends on which side controls, so existing pairs must be ranked anew when
    // the roles swap. SetMyRole does not ask for that.
    ApplyMyRole(role, true);
}

void IceSession::ApplyMyRole(IceRole role, bool recomputePriorities)
{
    m_eRole = role;
    for (const MediaPtr& media : m_vIceMedia)
        media->ApplyRole(role == IceRole::Controller, recomputePriorities);
}
