#include "api/QvManagerSlot.h"

#include "Sources/log/Log.h"
#include "Sources/pal/Callout.h"
#include "Sources/pal/Event.h"
#include "Sources/pal/LocalhostUdpEvent.h"
#include "Sources/pal/Thread.h"
#include "api/EngineLogUse.h"
#include "engine/QorvaneManager.h"

// One life of the engine. Destroying it waits for the running calls, then ends the manager, then gives up the log.
class CQvManagerSlot::Run {
public:
    ~Run()
    {
        if (!m_pLent)
            return;
        m_pLent.reset();
        m_pCallsReturned->Wait(-1);
    }

    bool Start()
    {
        if (!PAL::CheckLocalhostUdp()) {
            Log(1, "CQorvaneInternal: Failed to send loopback packet over localhost UDP");
            return false;
        }
        m_pManager = std::make_unique<CQorvaneManager>();
        if (!m_pManager->IsOperational()) {
            Log(1, "CQorvaneInternal: Socket library initialization failure");
            return false;
        }
        Log(1, "CQorvaneInternal: Local interfaces are ", m_pManager->GetLocalInterfaceIPs());
        m_pLent.reset(m_pManager.get(), [returned = m_pCallsReturned](CQorvaneManager*) { returned->Set(); });
        return true;
    }

    const std::shared_ptr<CQorvaneManager>& GetManager() const { return m_pLent; }

private:
    const EngineLogUse m_LogUse;
    std::unique_ptr<CQorvaneManager> m_pManager;
    const std::shared_ptr<PAL::Event> m_pCallsReturned = std::make_shared<PAL::Event>();
    // What the calls share. Its last holder only sets the event: that may be a thread which the manager has to join.
    std::shared_ptr<CQorvaneManager> m_pLent;
};

CQvManagerSlot::CQvManagerSlot() = default;

CQvManagerSlot::~CQvManagerSlot()
{
    Close();
}

bool CQvManagerSlot::Open(QvLogCallback logCallback)
{
    PAL::Critical_Section lock(m_Mutex);
    if (m_pRun)
        return true;

    SetLogCallback(logCallback);
    auto run = std::make_unique<Run>();
    if (!run->Start())
        return false;
    m_pCurrentHandle = &m_Handles.emplace_front(run->GetManager());
    m_pRun = std::move(run);
    return true;
}

void CQvManagerSlot::Close()
{
    std::unique_ptr<Run> withoutThread;
    {
        PAL::Critical_Section lock(m_Mutex);
        if (Run* const run = m_pRun.release()) {
            m_pCurrentHandle = nullptr;
            run->GetManager()->BeginShutdown();
            m_vEndings.push_back(std::make_shared<PAL::Thread>([run] { delete run; }));
            // Without a thread to be had, a handler can only leave the stopped manager behind.
            if (!m_vEndings.back()->IsValid() && PAL::MayWaitForEngineThreads())
                withoutThread.reset(run);
        }
    }
    if (PAL::MayWaitForEngineThreads())
        WaitForEndings();
}

void CQvManagerSlot::WaitForEndings()
{
    // Each stays listed until it is over, so that a second Release waits for it too.
    std::vector<ThreadPtr> endings;
    {
        PAL::Critical_Section lock(m_Mutex);
        endings = m_vEndings;
    }
    for (const ThreadPtr& ending : endings) {
        ending->Join();
        PAL::Critical_Section lock(m_Mutex);
        std::erase(m_vEndings, ending);
    }
}
