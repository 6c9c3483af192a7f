// Which logs are switched on and where they go, read from the environment on each call, by any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class LogModule {
    Assertion = 2, // VELTRIN_LogDBA
    Dns = 7,       // VELTRIN_LogSRV
    Engine = 12,   // VELTRIN_LogQV
};

// The variable VELTRIN_<name> as an unsigned 32-bit number; false when it is absent or anything else.
bool ReadDebugLogDword(std::string_view name, uint32_t& value);
// "LogAll" decides when present, else the module's own switch.
bool IsLogEnabled(LogModule module);
// The module's own value when present, else "LogAll"; at most 10.
int GetModuleLogLevel(LogModule module);

// True when it was created.
bool CreateLogDirectory();
// The base name of a log ("QVEngine", "SRVLookup") in the log directory; empty when there is no such directory.
std::string GetLogBaseName(std::string_view name);
