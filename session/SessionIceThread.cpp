// While checks run, a thread of the session's own serves its sockets and timers, so that one call's set-up never holds
// up another call's media. Nobody joins that thread: it is told to stop, and hands the sockets back as its last act.
#include "session/Session.h"

#include "Sources/log/Log.h"
#include "Sources/pal/WorkerGroup.h"
#include "channel/QvChannel.h"
#include "engine/QvScheduler.h"
#include "engine/QvServingLoop.h"
#include "engine/QvSharedObjects.h"
#include "ice/IceSession.h"
#include "session/MediaStream.h"

#include <limits>
#include <utility>

namespace {

constexpr int32_t kConfirmDelayMs = 500;
constexpr int32_t kStopIceThreadDelayMs = 25;

constexpr CQvServingLoop::Settings kIceLoopSettings{
    .maxItemsPerPass = std::numeric_limits<int32_t>::max(),
    .maxPollMs = 500,
    .logPrefix = "ICE processing thread: ",
    .pollErrorText = "ICE Processing Thread Select error: ",
};

} // namespace

void CSession::StartIceProcessingThread()
{
    if (!IsOpen())
        return;
    if (m_bIceThreadExists) {
        // It may have been told to stop, but looks at the flag once more before it ends.
        m_bIceThreadRunning = true;
        Log(8, "Already running ICE processing thread for session ", m_iSessionId, ". Returning...");
        return;
    }

    Log(9, "Starting FD transfer for all channels of session ", m_iSessionId);
    TransferChannelSockets(m_pIceContext->pPollArray);
    Log(9, "Finished FD transfer for all channels of session ", m_iSessionId);

    Log(8, "Starting ICE processing thread for session ", m_iSessionId);
    m_bIceThreadRunning = true;
    m_bIceThreadExists = true;
    if (m_pSharedObjects->m_pWorkers->Start([self = shared_from_this()] { self->IceProcessingThread(); }))
        return;

    // Without a thread no check would ever time out, and the application would wait for an outcome in vain.
    m_bIceThreadRunning = false;
    EndIceProcessingThread();
    NotifyIceCheckFailed();
}

void CSession::IceProcessingThread()
{
    CQvServingLoop loop(*m_pSharedObjects, *m_pIceContext->pScheduler, *m_pIceContext->pPollArray, kIceLoopSettings);
    do {
        while (m_bIceThreadRunning)
            loop.RunOnce();
    } while (!EndIceProcessingThread());
}

// False when checks have started again since the thread was told to stop.
bool CSession::EndIceProcessingThread()
{
    PAL::Critical_Section lock(GetIceMutex());
    if (m_bIceThreadRunning)
        return false;
    m_bIceThreadExists = false;
    TransferChannelSockets(m_pSharedObjects->m_pPollArray);
    Log(8, "Stopped ICE processing thread for session ", m_iSessionId);
    return true;
}

void CSession::StopIceProcessingThread()
{
    if (!m_bIceThreadRunning.exchange(false))
        return;
    Log(8, "Stopping ICE processing thread for session ", m_iSessionId);
    m_pIceContext->pScheduler->Wake();
}

void CSession::ScheduleIceThreadStop()
{
    Log(9, "Scheduling close ICE thread request to global scheduler");
    m_pGlobalTimers->ScheduleItem(kStopIceThreadDelayMs, static_cast<uint32_t>(ESessionItem::StopIceThread));
}

// For checks that ended without an outcome, because their peer or their medium was dropped.
void CSession::ReconsiderIceThread()
{
    if (m_bIceThreadRunning && IsIceSettled())
        ScheduleIceThreadStop();
}

void CSession::StopIceThreadIfSettled()
{
    if (IsIceSettled())
        StopIceProcessingThread();
}

void CSession::TransferChannelSockets(const std::shared_ptr<PAL::PollArray>& pollArray)
{
    for (const StreamPtr& stream : m_vMediaStreams) {
        for (const auto& channel : stream->GetChannels()) {
            if (channel->GetPollArray() != pollArray)
                channel->ChangePollArray(pollArray);
        }
    }
}

void CSession::NotifyIceCheckCompleted()
{
    Log(3, "Session: Sending ICE Check Completed Event EQvEventICECheckCompleted*********************");
    SendEvent(EQvEventICECheckCompleted);
    ++m_nPendingConfirmations;
    m_pSessionTimers->ScheduleItem(kConfirmDelayMs, static_cast<uint32_t>(ESessionItem::ConfirmCandidates));
    // A late check of the peer's can complete a session whose thread has already ended.
    if (!m_bIceThreadRunning)
        StartIceProcessingThread();
    // The next report is to carry the connection type that has just been found.
    TakeSessionInfoSender();
}

void CSession::NotifyIceCheckFailed()
{
    if (!std::exchange(m_bIceFailureReported, true)) {
        SendEvent(EQvEventICECheckFailed);
        Log(3, "Session: ICE checks failed for Session....Sending EQvEventICECheckFailed*******************");
        SendEvent(EQvEventConnectionTypeAvailable);
    }
    ScheduleIceThreadStop();
}

void CSession::ConfirmIceCandidates()
{
    --m_nPendingConfirmations;
    Log(3, "Session: Confirming ICE selected candidate ", m_vMediaStreams.size());
    // Confirming releases the unused relays, which a medium that was added or restarted meanwhile still needs.
    const bool checkingAgain = IsAnyPeerChecking();
    for (const StreamPtr& stream : m_vMediaStreams) {
        if (stream->IsIceCheckCompleted() || !checkingAgain)
            stream->ConfirmIceCandidates();
    }
    SendEvent(EQvEventConnectionTypeAvailable);

    const IceSessionPtr answered = GetSuccessAnswerIceSession();
    if (m_bOfferer && answered && answered->IsUpdatedOfferNeeded()) {
        Log(3, "Session: Sending ICE Needs Updated Offer Event EQvEventICENeedUpdatedOffer*****************");
        SendEvent(EQvEventICENeedUpdatedOffer);
    }
    ScheduleIceThreadStop();
}
