// Times its own scope into a process-wide table of named timers. Any thread may make one.
#pragma once

#include <cstdint>
#include <string>

class Profiler {
public:
    // Names beyond the table's 100 places share the last one.
    explicit Profiler(std::string name);
    ~Profiler();
    Profiler(const Profiler&) = delete;
    Profiler& operator=(const Profiler&) = delete;

    // Writes every timer's figures to the file, or to the standard output without a path.
    static bool Report(const std::string& path = {});
    // Appends each measurement above the threshold to the file: name, local time, start and duration. An empty path
    // ends that.
    static void SetTrace(std::string path, int64_t thresholdMs);

private:
    const std::string m_sName;
    const int64_t m_i64StartMs;
};
