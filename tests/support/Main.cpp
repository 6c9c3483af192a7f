// The main() of every test program. It starts itself again in private network, mount and process namespaces with a
// scrubbed environment, so that no packet can leave, tests can run side by side and every server dies with its test.
//
// QV_TEST_WRAPPER puts a command in front of the isolated program, such as "gdb -batch -ex run -ex bt --args".
#include "tests/support/Certificate.h"
#include "tests/support/Network.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

namespace {

constexpr const char* kIsolatedMark = "QV_TEST_ISOLATED";

bool IsKept(std::string_view variable)
{
    for (const char* prefix : {"QV_TEST_", "GTEST_", "ASAN_", "LSAN_", "TSAN_", "UBSAN_", "TERM="})
        if (variable.starts_with(prefix))
            return true;
    return false;
}

[[noreturn]] void RestartIsolated(int argc, char** argv)
{
    std::vector<std::string> command = {"/usr/bin/env",
                                        "-i",
                                        std::string(kIsolatedMark) + "=1",
                                        "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                        "HOME=" + test::TempPath("home"),
                                        "SSL_CERT_FILE=" + test::TrustStorePath()};
    for (char** variable = environ; *variable; ++variable)
        if (IsKept(*variable))
            command.emplace_back(*variable);

    command.insert(command.end(), {"unshare", "--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc"});
    if (geteuid() != 0)
        command.emplace_back("--map-root-user");
    // The shell stays as process 1, which ignores signals that must still end a test (SIGPIPE, SIGABRT).
    command.insert(command.end(), {"sh", "-c", R"($QV_TEST_WRAPPER "$@"; exit $?)", "sh",
                                   std::filesystem::read_symlink("/proc/self/exe")});
    command.insert(command.end(), argv + 1, argv + argc);

    std::vector<char*> arguments;
    for (std::string& argument : command)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);
    execv(arguments[0], arguments.data());
    std::perror("cannot isolate the test");
    std::exit(EXIT_FAILURE);
}

void PrepareNamespaces()
{
    // /etc/resolv.conf is often a link into /run, which the new mount hides.
    const std::string script = std::string("set -e; target=$(readlink -m /etc/resolv.conf)\n"
                                           "mount -t tmpfs tmpfs /run; mkdir -p $HOME ${target%/*}\n"
                                           "[ -e $target ] || touch $target; echo nameserver ") +
                               test::kDnsIp +
                               " > /run/resolv.conf\n"
                               "mount --bind /run/resolv.conf $target; ip link set lo up";
    if (std::system(script.c_str()) != 0)
        std::exit(EXIT_FAILURE);

    rlimit descriptors{};
    getrlimit(RLIMIT_NOFILE, &descriptors);
    descriptors.rlim_cur = descriptors.rlim_max;
    setrlimit(RLIMIT_NOFILE, &descriptors);
}

} // namespace

// Handshakes share the trusted certificates. OpenSSL decodes one's key identifiers on first use and publishes them
// with an atomic flag, which the thread sanitizer cannot see in a library that was built without it.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "race:ASN1_STRING_cmp\n";
}

int main(int argc, char** argv)
{
    const bool onlyListing = argc > 1 && std::string_view(argv[1]) == "--gtest_list_tests";
    if (!onlyListing) {
        if (!std::getenv(kIsolatedMark))
            RestartIsolated(argc, argv);
        PrepareNamespaces();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
