/*
 * Starts shell scripts as child processes and reads back what they print, next to helpers for
 * scratch files and for counting this process's threads and descriptors. A Process sends its
 * child's output to a new file, so reading it takes nothing away and can be repeated while the
 * child runs. Wait reaps the child and keeps its status, and Kill, which the destructor also
 * calls, ends the child's process group.
 */
#include "tests/support/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace test {
namespace {

size_t CountEntries(const char* directory)
{
    return std::distance(std::filesystem::directory_iterator(directory), {});
}

bool AreOtherThreadsAsleep()
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const bool own = task.path().filename() == std::to_string(gettid());
        // A stat line looks like "12 (name) S 1 ...", where S is interruptible sleep. A thread
        // that ends after being listed may read as empty text and so counts as awake; the caller
        // then polls again.
        if (!own && ReadFile(task.path() / "stat").find(") S ") == std::string::npos)
            return false;
    }
    return true;
}

} // namespace

std::string TempPath(const std::string& name)
{
    return "/run/test/" + name;
}

std::string NewTempPath(const std::string& stem)
{
    // All stems share one counter, so "output" and then "coturn" may become output1 and coturn2.
    static std::atomic<int> counter;
    return TempPath(stem + std::to_string(++counter));
}

void WriteFile(const std::string& path, const std::string& content)
{
    if (!(std::ofstream(path, std::ios::binary) << content))
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path)
{
    std::ostringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    return content.str();
}

std::string BuildDirectory()
{
    // For /build/tests/unit this gives /build.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

size_t CountOpenDescriptors()
{
    // The listing includes the descriptor that the iterator itself holds open, so compare two
    // counts rather than trusting one as exact.
    return CountEntries("/proc/self/fd");
}

size_t CountSettledDescriptors()
{
    if (!WaitUntilSteady(AreOtherThreadsAsleep))
        throw std::runtime_error("the other threads do not come to rest");
    return CountOpenDescriptors();
}

size_t CountThreads()
{
    return CountEntries("/proc/self/task");
}

Process::Process(const std::string& script)
{
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, m_outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Must follow the action that opens the file, since it duplicates that descriptor.
    posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child leads a new group whose number equals its pid, which is what lets Kill signal
    // -m_pid.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

    const char* arguments[] = {"sh", "-ec", script.c_str(), nullptr};
    const int error = posix_spawn(&m_pid, "/bin/sh", &files, &attributes, const_cast<char**>(arguments), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (error != 0)
        throw std::system_error(error, std::generic_category(), script);
}

Process::~Process()
{
    Kill();
}

std::optional<int> Process::Wait(Millis timeout)
{
    int status = 0;
    // A child can be reaped once, so the first result is kept for later calls. Exit 3 gives 3;
    // death by SIGKILL (9) gives 137.
    if (!m_status && WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout))
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_status;
}

void Process::Kill()
{
    kill(-m_pid, SIGKILL);
    Wait();
}

std::string Process::Output() const
{
    return ReadFile(m_outputPath);
}

bool Process::WaitForOutput(const std::string& text, Millis timeout) const
{
    return WaitUntil([&] { return Output().find(text) != std::string::npos; }, timeout);
}

std::string Shell(const std::string& script)
{
    Process process(script);
    // A timeout yields an empty optional, which also differs from 0 and so throws.
    if (process.Wait(60s) != 0)
        throw std::runtime_error("failed: " + script + "\n" + process.Output());
    return process.Output();
}

} // namespace test
