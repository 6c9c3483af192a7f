// Other programs and scratch files for a test. A child runs in the network namespace of the thread that starts it.
// Whatever cannot be set up throws, which fails the test.
#pragma once

#include "tests/support/Wait.h"

#include <optional>
#include <string>

namespace test {

/// A path on the test's private, memory-backed file system.
std::string TempPath(const std::string& name);
/// The same, with a number added that makes it new.
std::string NewTempPath(const std::string& stem);
void WriteFile(const std::string& path, const std::string& content);
/// Empty when the file does not exist.
std::string ReadFile(const std::string& path);
/// The top of the build tree that this test program belongs to.
std::string BuildDirectory();

size_t CountOpenDescriptors();
/// The same once every other thread is asleep: an engine's threads open theirs only after Init has returned.
size_t CountSettledDescriptors();
size_t CountThreads();

/// A shell command in the background, killed with its children when this object goes.
class Process {
public:
    explicit Process(const std::string& script);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    /// The exit status (128 plus the number of a fatal signal); nothing while it still runs.
    std::optional<int> Wait(Millis timeout = kPatience);
    void Kill();
    /// Standard output and error so far.
    std::string Output() const;
    [[nodiscard]] bool WaitForOutput(const std::string& text, Millis timeout = kPatience) const;

private:
    const std::string m_outputPath = NewTempPath("output");
    int m_pid = 0;
    std::optional<int> m_status;
};

/// Runs a script to its end and returns its output; throws when one of its commands fails.
std::string Shell(const std::string& script);

} // namespace test
