#include "Sources/log/Log.h"

#include "Sources/log/AsyncLogWriter.h"
#include "Sources/pal/Callout.h"
#include "Sources/pal/NetworkTypes.h"

#include <unistd.h>

namespace {

constexpr uint32_t kQueueCapacity = 1024;

struct EngineLog {
    PAL::Mutex m_mutex;
    AsyncLogWriter m_writer{kQueueCapacity};
};

std::atomic<LogCallback> g_callback = nullptr;
std::atomic<pid_t> g_openedInProcess = 0; // 0 while the file is closed.

EngineLog& GetEngineLog()
{
    static EngineLog& log = *new EngineLog; // Never destroyed: threads may go on logging during exit.
    return log;
}

// Saves the last lines of an application that exits without releasing the engine.
struct CloseAtExit {
    ~CloseAtExit()
    {
        // A forked child has no writer thread to wait for.
        if (g_openedInProcess == getpid())
            CloseEngineLog();
    }
} g_closeAtExit;

} // namespace

bool IsLogHeard(int level)
{
    return g_callback != nullptr || (g_openedInProcess != 0 && GetEngineLog().m_writer.Takes(level));
}

void LogText(int level, const std::string& text)
{
    const int lastError = PAL::Network::GetLastNetworkError();
    if (const LogCallback callback = g_callback) {
        const PAL::CalloutScope scope;
        callback(level, text.c_str());
    }
    if (g_openedInProcess != 0)
        GetEngineLog().m_writer.Write(level, text);
    PAL::Network::SetLastNetworkError(lastError);
}

void SetLogCallback(LogCallback callback)
{
    g_callback = callback;
}

bool OpenEngineLog(const std::string& baseName)
{
    EngineLog& log = GetEngineLog();
    const PAL::Critical_Section lock(log.m_mutex);
    const int level = GetModuleLogLevel(LogModule::Engine);
    if (g_openedInProcess != 0 || level == 0)
        return false;
    CreateLogDirectory();
    log.m_writer.SetLevel(level);
    if (!log.m_writer.Open(baseName))
        return false;
    g_openedInProcess = getpid();
    return true;
}

void CloseEngineLog()
{
    EngineLog& log = GetEngineLog();
    const PAL::Critical_Section lock(log.m_mutex);
    log.m_writer.Close();
    g_openedInProcess = 0;
}

void SetLogFileLimits(int megabytes, int fileCount)
{
    GetEngineLog().m_writer.SetFileLimits(megabytes, fileCount);
}

int GetLogLevel()
{
    return GetEngineLog().m_writer.GetLevel();
}

ApiTrace::ApiTrace(const char* name, int level) : m_name(name), m_level(level)
{
    Log(m_level, "");
    Log(m_level, "");
    Log(m_level, " >>>>>>>>>>>>>>> Begin ", m_name, " <<<<<<<<<<<<<<<");
}

ApiTrace::~ApiTrace()
{
    Log(m_level, " >>>>>>>>>>>>>>>   End ", m_name, " <<<<<<<<<<<<<<<");
}
