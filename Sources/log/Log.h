// The engine's log: every line goes to the application's callback, and to the log file up to its level. The state is
// process-wide and any thread may log. Levels run from 1 (most important) to 10 (per packet).
#pragma once

#include "Sources/text/JoinText.h"

#include <cstdint>
#include <string>

using LogCallback = void (*)(int level, const char* text);

// Whether a callback or the log file would take a line of this level.
bool IsLogHeard(int level);
void LogText(int level, const std::string& text);

// Joins the pieces (see JoinText) only when the line is heard. Pass a lambda for a piece that is costly to make.
template <typename... Pieces>
void Log(int level, const Pieces&... pieces)
{
    if (IsLogHeard(level))
        LogText(level, JoinText(pieces...));
}

void SetLogCallback(LogCallback callback);
// False when it is open already, switched off, or cannot be written. See GetLogBaseName in LogFile.h.
bool OpenEngineLog(const std::string& baseName);
void CloseEngineLog();
void SetLogFileLimits(int megabytes, int fileCount);
// The log file's level; 6 before it was ever opened.
int GetLogLevel();

// Logs the beginning and the end of an interface operation. The name must outlive it.
class ApiTrace {
public:
    ApiTrace(const char* name, int level);
    ~ApiTrace();
    ApiTrace(const ApiTrace&) = delete;
    ApiTrace& operator=(const ApiTrace&) = delete;

private:
    const char* const m_name;
    const int m_level;
};
