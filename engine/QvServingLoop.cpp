/*
 * Runs one turn of a serving thread: due timer items first, then a poll that lasts no longer than
 * the time to the next item, then a handler for each ready socket. The first word registered with
 * a socket picks its handler: a channel number or one of the negative words. Timer items and
 * handlers run inside counted passes while the poll stays outside, so a closing thread never waits
 * for a sleeping poll.
 */
#include "engine/QvServingLoop.h"

#include "Sources/log/Log.h"
#include "Sources/pal/PollArray.h"
#include "Sources/pal/Thread.h"
#include "channel/QvChannel.h"
#include "engine/QorvaneManager.h"
#include "engine/QvScheduler.h"
#include "engine/QvServingThreads.h"
#include "engine/QvSharedObjects.h"

#include <algorithm>

namespace {

constexpr size_t kReceiveBufferSize = 65536;
constexpr uint32_t kPauseAfterFailedPollMs = 20;

} // namespace

struct CQvServingLoop::ReadySocket {
    int socket;
    uint32_t events;
    int32_t word;
    uintptr_t channelWord;
};

CQvServingLoop::CQvServingLoop(const CQvSharedObjects& sharedObjects, CQvScheduler& scheduler,
                               PAL::PollArray& pollArray, const Settings& settings)
    : m_SharedObjects(sharedObjects), m_Scheduler(scheduler), m_PollArray(pollArray), m_Settings(settings),
      m_pPasses(sharedObjects.m_pServingThreads->AddCounter()), m_pReceiveBuffer(new uint8_t[kReceiveBufferSize])
{
    m_PollArray.Add(m_Scheduler.GetWakeSocket(), PAL::kPollIn, EQvPollWordSchedulerWake, 0);
    // This acts on the calling thread, so the loop has to be constructed on the thread that will
    // run it.
    PAL::SetCurrentThreadPriority(PAL::kThreadPriorityHighest);
}

void CQvServingLoop::RunOnce()
{
    const int32_t nextItemMs = RunDueItems();
    // kNoItem is -1 and would win the std::min, so it is replaced first. With maxPollMs 100, an
    // item due in 30 ms gives 30 and one due in 500 ms gives 100.
    const int32_t timeoutMs =
        nextItemMs == CQvScheduler::kNoItem ? m_Settings.maxPollMs : std::min(nextItemMs, m_Settings.maxPollMs);

    const int ready = m_PollArray.Poll(timeoutMs);
    if (ready > 0) {
        DispatchReadySockets();
    } else if (ready < 0) {
        Log(4, m_Settings.pollErrorText, PAL::Network::GetLastNetworkError());
        PAL::Sleep(kPauseAfterFailedPollMs);
    }
}

// Returns the time to the next item, which is 0 when the pass ended with items still due.
int32_t CQvServingLoop::RunDueItems()
{
    if (const int32_t nextItemMs = m_Scheduler.GetTimeToNextItem(); nextItemMs != 0)
        return nextItemMs;

    const CQvPassCounter::Scope pass(*m_pPasses);
    // The limit gives sockets their turn even if items keep coming due; what is left makes the
    // next time-out 0.
    for (int32_t count = 0; count < m_Settings.maxItemsPerPass; ++count)
        if (!m_Scheduler.RunNextItem())
            break;
    return m_Scheduler.GetTimeToNextItem();
}

void CQvServingLoop::DispatchReadySockets()
{
    const CQvPassCounter::Scope pass(*m_pPasses);
    ReadySocket ready{};
    while (m_PollArray.NextReady(ready.socket, ready.events, ready.word, ready.channelWord))
        Dispatch(ready);
}

void CQvServingLoop::Dispatch(const ReadySocket& ready)
{
    if (ready.word >= 1)
        return DispatchToChannel(ready);

    switch (ready.word) {
    case EQvPollWordEngineWake: return m_SharedObjects.m_pWakeEvent->Reset();
    case EQvPollWordSchedulerWake: return m_Scheduler.ClearWake();
    case EQvPollWordIgnored: break;
    default: Log(4, "Poll triggered: fd ", ready.socket, " iParam ", ready.word);
    }
    // Nobody reads this socket, so it would stay ready and spin the thread.
    m_PollArray.RemoveIf(ready.socket, ready.word, ready.channelWord);
}

void CQvServingLoop::DispatchToChannel(const ReadySocket& ready)
{
    // The channel may be gone by the time its socket is handled; the stale registration is then
    // removed, and logged only if RemoveIf reports success.
    if (const auto channel = m_SharedObjects.m_pManager->GetChannel(ready.word)) {
        channel->ProcessPollEvents(ready.socket, ready.channelWord, ready.events,
                                   {m_pReceiveBuffer.get(), kReceiveBufferSize});
    } else if (m_PollArray.RemoveIf(ready.socket, ready.word, ready.channelWord)) {
        Log(4, m_Settings.logPrefix, "Remove fd ", ready.socket, " for closed channel ", ready.word,
            " from poll array");
    }
}
