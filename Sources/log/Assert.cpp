#include "Sources/log/Assert.h"

#include "Sources/log/LogFile.h"
#include "Sources/text/JoinText.h"

namespace {

LogFile& OpenAssertionLog()
{
    LogFile& log = *new LogFile(GetLogBaseName("DbAssert")); // Never destroyed: threads may outlive static objects.
    log.Enable(IsLogEnabled(LogModule::Assertion));
    // The engine log, which also creates the directory, may well be off.
    if (log.IsEnabled())
        CreateLogDirectory();
    log.Open();
    return log;
}

void AssertionMessageBox(const char* expression, const char* file, int line)
{
    std::fprintf(stderr,
                 "  Unhandled Error: Assertion\n"
                 "An unexpected error has been encountered:\n\n> %s:%d '%s'\n\n"
                 "Please note: this software is compiled in [release] mode.\n"
                 "Would you like to enter the debugging process?\n\n"
                 "Yes - begin debugging\nNo - ignore all assertions\nCancel - ignore this assertion\n",
                 file, line, expression);
}

} // namespace

void ReportAssertionFailure(const char* expression, const char* file, int line)
{
    static LogFile& log = OpenAssertionLog();
    log.Write(JoinText("\nFile: ", file, " \nLine: ", line, " \nAssert: ", expression));
}

void DefaultAssertionHandler(const char* expression, const char* file, int line, const char*, const char*)
{
    std::fprintf(stderr, "%s:%d: Assertion '%s' failed.\n", file, line, expression);
    std::printf("%s:%d: Assertion `%s' failed.\n", file, line, expression);
    ReportAssertionFailure(expression, file, line);
    AssertionMessageBox(expression, file, line);
}
