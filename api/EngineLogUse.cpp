#include "api/EngineLogUse.h"

#include "Sources/log/Log.h"
#include "Sources/log/LogSwitches.h"
#include "Sources/pal/Lock.h"

#include <new>

namespace {

int EngineInstanceCount = 0;

// Never destroyed: an application may release its engine from a static destructor.
PAL::Mutex& EngineInitLock()
{
    alignas(PAL::Mutex) static std::byte storage[sizeof(PAL::Mutex)];
    static PAL::Mutex* const mutex = new (storage) PAL::Mutex;
    return *mutex;
}

} // namespace

EngineLogUse::EngineLogUse()
{
    PAL::Critical_Section lock(EngineInitLock());
    if (++EngineInstanceCount == 1 && OpenEngineLog(GetLogBaseName("QVEngine"))) {
        Log(1, "CQorvaneInternal: Log file [QVEngine.log] opened successfully");
        Log(1, "Current Log level is ", GetLogLevel());
    }
}

EngineLogUse::~EngineLogUse()
{
    PAL::Critical_Section lock(EngineInitLock());
    if (--EngineInstanceCount == 0)
        CloseEngineLog();
}
