// A text log with time stamps, rotated by size over numbered files. Any thread may call any operation.
#pragma once

#include "Sources/log/LogSwitches.h"
#include "Sources/pal/Lock.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

class LogFile {
public:
    static constexpr int kDefaultLevel = 6;

    explicit LogFile(std::string_view baseName);
    ~LogFile();

    // False while a file is open.
    bool SetName(std::string_view baseName);
    // Closes an open file either way.
    void Enable(bool bEnabled);
    bool IsEnabled() const;
    // Empties and opens file number 0. False when disabled, already open, or unable.
    bool Open();
    void Close();
    // A count below 1 keeps the present one.
    void SetLimits(int megabytes, int fileCount);
    // For the writers to consult: the file itself filters nothing.
    int GetLevel() const { return m_iLevel; }
    void SetLevel(int level) { m_iLevel = level; }

    // One line, the arguments separated by blanks. False unless enabled and open.
    bool Write(std::string_view text);
    bool Write(std::string_view text1, std::string_view text2);
    bool Write(std::string_view text, int64_t number);
    bool Write(std::string_view text1, std::string_view text2, int64_t number);
    bool Write(std::string_view text1, std::string_view text2, std::string_view text3);
    bool Write(std::string_view text, int64_t number1, int64_t number2);

    static std::string GetTimeStamp();
    static std::string MakeDatedFileName(int number);

private:
    bool OpenNumber(int number);

    mutable PAL::Mutex m_mutex;
    std::FILE* m_pFile = nullptr;
    std::string m_sBaseName;
    int m_iFileCount = 2;
    int m_iNextFileNumber = 1;
    int64_t m_i64MaxBytes = 1000000;
    bool m_bEnabled = false;
    std::atomic<int> m_iLevel = kDefaultLevel;
};

// The process-wide "SRVLookup" log, which the resolver names, enables and opens.
LogFile& GetDnsLog();
