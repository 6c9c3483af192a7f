// One turn of a thread that serves a scheduler and a poll set: run the due items, poll, hand ready sockets to their
// channels. The internal thread and each session's ICE thread make one on their stack, and only they call it:
//
//     CQvServingLoop loop(sharedObjects, scheduler, pollArray, kSettings);
//     while (running) {     // to stop: clear the flag, then scheduler.Wake()
//         loop.RunOnce();
//     }
#pragma once

#include <cstdint>
#include <memory>

class CQvPassCounter;
class CQvScheduler;
class CQvSharedObjects;

namespace PAL {
class PollArray;
}

// The first registration word of a polled socket that belongs to no channel. A channel's is its number, 1 or more.
enum EQvPollWord : int32_t {
    EQvPollWordEngineWake = -10,
    EQvPollWordSchedulerWake = -11,
    EQvPollWordIgnored = -30,
};

class CQvServingLoop {
public:
    struct Settings {
        int32_t maxItemsPerPass;
        int32_t maxPollMs;
        const char* logPrefix;     // before "Remove fd ..."
        const char* pollErrorText; // before the error number
    };

    // Adds the scheduler's wake-up to the poll set, raises the thread's priority and joins the threads that closes
    // wait for. The arguments outlive the loop.
    CQvServingLoop(const CQvSharedObjects& sharedObjects, CQvScheduler& scheduler, PAL::PollArray& pollArray,
                   const Settings& settings);

    void RunOnce();

private:
    struct ReadySocket;

    int32_t RunDueItems();
    void DispatchReadySockets();
    void Dispatch(const ReadySocket& ready);
    void DispatchToChannel(const ReadySocket& ready);

    const CQvSharedObjects& m_SharedObjects;
    CQvScheduler& m_Scheduler;
    PAL::PollArray& m_PollArray;
    const Settings m_Settings;
    const std::shared_ptr<CQvPassCounter> m_pPasses;
    const std::unique_ptr<uint8_t[]> m_pReceiveBuffer;
};
