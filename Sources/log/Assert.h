// Assertions that record a broken expectation and let execution go on. Any thread may fail one.
#pragma once

// Writes to the assertion log when that is switched on.
void ReportAssertionFailure(const char* expression, const char* file, int line);

// The louder form of the TLS and DNS code, which also prints the failure. It never blocks.
void DefaultAssertionHandler(const char* expression, const char* file, int line, const char* date, const char* time);
inline constexpr auto AssertionHandler = &DefaultAssertionHandler;

#define QV_ASSERT(condition) ((condition) ? void() : ReportAssertionFailure(#condition, __FILE_NAME__, __LINE__))
#define QV_ASSERT_FAILED(text) ReportAssertionFailure(text, __FILE_NAME__, __LINE__)
#define QV_ASSERT_ALOUD(condition)                                                                                     \
    ((condition) ? void() : AssertionHandler(#condition, __FILE_NAME__, __LINE__, "", ""))
