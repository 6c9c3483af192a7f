#include "Sources/log/LogSwitches.h"

#include "Sources/pal/SystemSettings.h"
#include "Sources/text/JoinText.h"
#include "Sources/text/TextUtil.h"

#include <algorithm>

namespace {

constexpr const char* kAllLogs = "LogAll";
constexpr uint32_t kMaxLevel = 10;

const char* GetSwitchName(LogModule module)
{
    switch (module) {
    case LogModule::Assertion: return "LogDBA";
    case LogModule::Dns: return "LogSRV";
    case LogModule::Engine: return "LogQV";
    }
    return nullptr;
}

std::string GetLogDirectory()
{
    const std::string parent = PAL::GetStateDirectory();
    return parent.empty() ? parent : parent + "/VeltrinSDKLogs";
}

} // namespace

bool ReadDebugLogDword(std::string_view name, uint32_t& value)
{
    return ParseDecimal(value, PAL::GetEnvironmentText(JoinText("VELTRIN_", name).c_str()));
}

bool IsLogEnabled(LogModule module)
{
    uint32_t value = 0;
    const char* name = GetSwitchName(module);
    if (!ReadDebugLogDword(kAllLogs, value) && name)
        ReadDebugLogDword(name, value);
    return value != 0;
}

int GetModuleLogLevel(LogModule module)
{
    uint32_t value = 0;
    const char* name = GetSwitchName(module);
    if (name && !ReadDebugLogDword(name, value))
        ReadDebugLogDword(kAllLogs, value);
    return static_cast<int>(std::min(value, kMaxLevel));
}

bool CreateLogDirectory()
{
    return PAL::CreatePrivateDirectory(GetLogDirectory());
}

std::string GetLogBaseName(std::string_view name)
{
    const std::string directory = GetLogDirectory();
    return directory.empty() ? directory : JoinText(directory, '/', name);
}
