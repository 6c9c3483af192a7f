#include "Sources/log/AsyncLogWriter.h"

#include "Sources/pal/Clock.h"
#include "Sources/text/JoinText.h"

namespace {

constexpr uint32_t kWriterThreads = 100;
constexpr int kDrainIntervalMs = 500;
constexpr int64_t kUrgentCharacters = 0x100000;

std::string Stamp(std::string_view text)
{
    return JoinText(PAL::GetTimeMs(), ' ', PAL::GetCurrentThreadId(), ' ', text);
}

} // namespace

AsyncLogWriter::AsyncLogWriter(uint32_t capacity) : m_capacity(capacity), m_queue(capacity, kWriterThreads) {}

AsyncLogWriter::~AsyncLogWriter()
{
    Close();
}

bool AsyncLogWriter::Open(const std::string& baseName)
{
    const PAL::Critical_Section lock(m_openMutex);
    if (m_bOpen)
        return false;
    m_file.SetName(baseName);
    m_file.Enable(true);
    if (!m_file.Open())
        return false;

    // The opening and closing lines go round the queue, so that no flood can displace them.
    m_file.Write(Stamp("*** Log File Open (v 9.6 11207)***"));
    m_file.Write(Stamp("Compile Time: Apr 29 2016 19:21:12"));
    m_bOpen = true;
    m_pThread = std::make_unique<PAL::Thread>([this] { WriterThread(); });
    if (!m_pThread->IsValid())
        Close();
    return m_bOpen;
}

void AsyncLogWriter::Close()
{
    const PAL::Critical_Section lock(m_openMutex);
    {
        const PAL::Critical_Section queueLock(m_queueMutex);
        if (!m_bOpen.exchange(false))
            return;
    }
    m_wake.Set();
    m_pThread->Join();
    m_pThread.reset();
    Drain();
    m_file.Write(Stamp("*** Log File Closed ***"));
    m_file.Close();
}

void AsyncLogWriter::Write(int level, std::string_view text)
{
    if (!Takes(level))
        return;
    auto pLine = std::make_unique<std::string>(Stamp(text));
    const int64_t length = std::ssize(*pLine);

    const PAL::Critical_Section lock(m_queueMutex);
    if (!m_bOpen)
        return;
    if (!m_queue.Push(pLine.get())) {
        m_bOverflowed = true;
        return;
    }
    static_cast<void>(pLine.release()); // Drain frees it.
    if ((m_queuedCharacters += length) > kUrgentCharacters || m_queue.GetCount() > m_capacity / 2)
        m_wake.Set();
}

void AsyncLogWriter::WriterThread()
{
    PAL::SetCurrentThreadPriority(PAL::kThreadPriorityLowest);
    while (m_bOpen) {
        if (m_wake.Wait(kDrainIntervalMs))
            m_wake.Reset();
        Drain();
    }
}

// Takes only what is queued now: under a steady flood the queue never empties, and the loss must still be marked.
void AsyncLogWriter::Drain()
{
    void* pEntry = nullptr;
    for (uint32_t count = m_queue.GetCount(); count > 0 && m_queue.Pop(pEntry); --count) {
        const std::unique_ptr<std::string> pLine(static_cast<std::string*>(pEntry));
        m_queuedCharacters -= std::ssize(*pLine);
        m_file.Write(*pLine);
    }
    if (m_bOverflowed.exchange(false))
        m_file.Write("============= Log Queue overflowed ============= ");
}
