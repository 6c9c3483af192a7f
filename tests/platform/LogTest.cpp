#include "Sources/log/Assert.h"
#include "Sources/log/AsyncLogWriter.h"
#include "Sources/log/NameTables.h"
#include "Sources/log/Profiler.h"
#include "Sources/pal/Clock.h"
#include "Sources/text/TextUtil.h"
#include "tests/platform/PlatformTest.h"

#include <filesystem>
#include <sys/stat.h>

namespace test {
namespace {

using namespace testing;

const std::string kStamp = "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}-[0-9]{2}-[0-9]{2} ";

TEST(Log, JoinsItsPiecesOnlyWhenSomeoneListens)
{
    int formatted = 0;
    const auto logLine = [&] {
        Log(10, "text ", uint8_t{200}, ' ', -5, ' ', LogModule::Dns, ' ', IpPort(kLocalhost, PAL::HostToNetwork16(80)),
            ' ', GetFirewallTypeName(12), GetFirewallTypeName(-1), ' ', [&] { return ++formatted; });
    };
    logLine();
    const LogCapture log;
    {
        const ApiTrace trace("QV_Send", 6);
        logLine();
    }
    EXPECT_THAT(log.lines.All(), ElementsAre("", "", " >>>>>>>>>>>>>>> Begin QV_Send <<<<<<<<<<<<<<<",
                                             "text 200 -5 7 127.0.0.1:80 proxy-auth-failunknown 1",
                                             " >>>>>>>>>>>>>>>   End QV_Send <<<<<<<<<<<<<<<"));
}

TEST(Log, LogAllWinsForSwitchesAndLosesForLevels)
{
    struct Case {
        const char* all;
        const char* own;
        bool enabled;
        int level;
    };
    const Case kCases[] = {
        {nullptr, nullptr, false, 0}, {"5", nullptr, true, 5},           {"5", "0", true, 0},   {"0", "1", false, 1},
        {nullptr, "25", true, 10},    {nullptr, "4294967295", true, 10}, {"yes", "3", true, 3},
    };
    for (const Case& c : kCases) {
        const Variable all("VELTRIN_LogAll", c.all);
        const Variable own("VELTRIN_LogQV", c.own);
        EXPECT_EQ(IsLogEnabled(LogModule::Engine), c.enabled) << &c - kCases;
        EXPECT_EQ(GetModuleLogLevel(LogModule::Engine), c.level) << &c - kCases;
    }
}

TEST(Log, TheFileTakesLinesUpToItsLevelAndTheCallbackAll)
{
    const std::string state = NewTempPath("state") + "/nested";
    const Variable directory("XDG_STATE_HOME", state.c_str());
    const std::string baseName = GetLogBaseName("QVEngine");
    EXPECT_FALSE(OpenEngineLog(baseName)) << "not switched on";

    const Variable all("VELTRIN_LogAll", "5");
    ASSERT_TRUE(OpenEngineLog(baseName));
    EXPECT_FALSE(OpenEngineLog(baseName));
    EXPECT_EQ(GetLogLevel(), 5);
    EXPECT_FALSE(IsLogHeard(6));
    Log(5, "important");
    const std::string path = state + "/VeltrinSDKLogs/QVEngine0.log";
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(path).find("important") != std::string::npos; }));

    const LogCapture log;
    Log(6, "detail");
    Log(1, "");
    CloseEngineLog();
    CloseEngineLog();
    EXPECT_TRUE(log.Has("detail"));

    const std::string prefix = kStamp + "[0-9]{13} " + std::to_string(gettid()) + " ";
    EXPECT_THAT(SplitString(ReadFile(path), "\n"),
                ElementsAre(EndsWith(" *** Log File Open (v 9.6 11207)***\r"), HasSubstr("Compile Time: "),
                            MatchesRegex(prefix + "important\r"), MatchesRegex(prefix + "\r"),
                            EndsWith(" *** Log File Closed ***\r")));
    EXPECT_EQ(std::filesystem::status(state + "/VeltrinSDKLogs").permissions(), std::filesystem::perms::owner_all);
}

TEST(Log, AStalledDiskLosesLinesButHoldsNobodyUp)
{
    const std::string baseName = NewTempPath("stalled");
    const std::string path = baseName + "0.log";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::promise<void> diskIsBack;
    auto content = std::async(std::launch::async, [&] {
        const std::unique_ptr<FILE, int (*)(FILE*)> pipe(std::fopen(path.c_str(), "r"), &std::fclose);
        diskIsBack.get_future().wait();
        std::string text;
        char block[4096];
        while (const size_t count = std::fread(block, 1, sizeof(block), pipe.get()))
            text.append(block, count);
        return text;
    });

    AsyncLogWriter writer(1024);
    ASSERT_TRUE(writer.Open(baseName));
    for (int i = 0; i < 3000; ++i)
        writer.Write(1, std::string(500, 'x'));
    diskIsBack.set_value();
    writer.Close();

    const std::vector<std::string> lines = SplitString(content.get(), "\r\n");
    EXPECT_THAT(lines.size(), AllOf(Gt(924U), Lt(3000U)));
    EXPECT_THAT(lines, Contains(EndsWith(" ============= Log Queue overflowed ============= ")));
    EXPECT_THAT(lines.back(), EndsWith("*** Log File Closed ***"));
}

TEST(LogFile, RotatesThroughItsNumbersBySize)
{
    const std::string baseName = NewTempPath("rotating");
    const auto content = [&](int number) { return ReadFile(baseName + std::to_string(number) + ".log"); };
    LogFile file(baseName);
    EXPECT_FALSE(file.Open());
    file.Enable(true);
    ASSERT_TRUE(file.Open());
    file.SetLimits(1, 3);
    file.SetLimits(1, 0);
    for (const char filler : {'a', 'b', 'c'})
        EXPECT_TRUE(file.Write(std::string(1000000, filler)));

    file.SetLimits(3000, 3); // More than 32 bits of bytes.
    file.Write("again", int64_t{1} << 40);
    file.Write("and", "more");
    EXPECT_THAT(content(0), MatchesRegex(kStamp + "again 1099511627776\r\n" + kStamp + "and more\r\n"));
    EXPECT_TRUE(content(1).ends_with("bbb\r\n"));
    EXPECT_TRUE(content(2).ends_with("ccc\r\n"));
}

TEST(LogFile, CanBeClosedWhileOthersWrite)
{
    const std::string baseName = NewTempPath("shared");
    LogFile file(baseName);
    file.Enable(true);
    std::atomic<int> written = 0;
    const Loop writer([&] { return (written += file.Write("line")) < 500; });
    EXPECT_TRUE(WaitUntil([&] {
        file.Close();
        return file.Open() && written >= 500;
    }));
}

// The switch is read once in a process, so no other test of this program may fail an assertion.
TEST(Assertion, IsRecordedAndExecutionGoesOn)
{
    const Variable on("VELTRIN_LogDBA", "1");
    RealTimeQueue odd(6, 1);
    EXPECT_TRUE(odd.Push(&odd));
    internal::CaptureStderr();
    AssertionHandler("fd >= 0", "Some.cpp", 12, "", "");
    EXPECT_THAT(internal::GetCapturedStderr(),
                AllOf(StartsWith("Some.cpp:12: Assertion 'fd >= 0' failed.\n"), HasSubstr("> Some.cpp:12 'fd >= 0'")));
    EXPECT_THAT(ReadFile(TempPath("home/.local/state/VeltrinSDKLogs/DbAssert0.log")),
                AllOf(HasSubstr("Assert: (ulMaxSize & (ulMaxSize - 1)) == 0\r\n"),
                      EndsWith(" \nFile: Some.cpp \nLine: 12 \nAssert: fd >= 0\r\n")));
}

TEST(Profiler, ReportsItsTimersAndTracesSlowOnes)
{
    const std::string trace = NewTempPath("trace");
    Profiler::SetTrace(trace, 500000);
    for (const int ms : {100000, 900000}) {
        const Profiler timer("step");
        PAL::AdvanceClock(ms);
    }
    for (int i = 0; i < 120; ++i)
        const Profiler timer("filler" + std::to_string(i));

    const std::string report = NewTempPath("report");
    ASSERT_TRUE(Profiler::Report(report));
    EXPECT_THAT(ReadFile(report), ContainsRegex("^step +\n\tMax[^\n]* 9[0-9]{5}\n\tMin[^\n]* 1[0-9]{5}\n"
                                                "\tAvg[^\n]* 5[0-9]{5}\n\tCount: +2\n\n"));
    EXPECT_THAT(ReadFile(report), AllOf(HasSubstr("!!too few profilers!!"), EndsWith(" 22\n\n")));
    EXPECT_THAT(ReadFile(trace), MatchesRegex("step,[0-9:]{8},[0-9]+,9[0-9]{5}\n"));
}

} // namespace
} // namespace test
