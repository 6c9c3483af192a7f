#include "Sources/log/LogFile.h"

#include "Sources/pal/Clock.h"
#include "Sources/text/JoinText.h"

namespace {

constexpr size_t kMaxBaseNameLength = 200;
constexpr int64_t kBytesPerMegabyte = 1000000;

} // namespace

LogFile::LogFile(std::string_view baseName)
{
    SetName(baseName);
}

LogFile::~LogFile()
{
    Close();
}

bool LogFile::SetName(std::string_view baseName)
{
    const PAL::Critical_Section lock(m_mutex);
    if (m_pFile)
        return false;
    m_sBaseName = baseName.substr(0, kMaxBaseNameLength);
    return true;
}

void LogFile::Enable(bool bEnabled)
{
    const PAL::Critical_Section lock(m_mutex);
    Close();
    m_bEnabled = bEnabled;
}

bool LogFile::IsEnabled() const
{
    const PAL::Critical_Section lock(m_mutex);
    return m_bEnabled;
}

bool LogFile::Open()
{
    const PAL::Critical_Section lock(m_mutex);
    return m_bEnabled && !m_pFile && !m_sBaseName.empty() && OpenNumber(0);
}

bool LogFile::OpenNumber(int number)
{
    m_pFile = std::fopen(JoinText(m_sBaseName, number, ".log").c_str(), "we");
    m_iNextFileNumber = number + 1;
    return m_pFile != nullptr;
}

void LogFile::Close()
{
    const PAL::Critical_Section lock(m_mutex);
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = nullptr;
}

void LogFile::SetLimits(int megabytes, int fileCount)
{
    const PAL::Critical_Section lock(m_mutex);
    m_i64MaxBytes = megabytes * kBytesPerMegabyte;
    if (fileCount > 0)
        m_iFileCount = fileCount;
}

bool LogFile::Write(std::string_view text)
{
    const PAL::Critical_Section lock(m_mutex);
    if (!m_pFile)
        return false;
    const std::string line = JoinText(GetTimeStamp(), ' ', text, "\r\n");
    std::fwrite(line.data(), 1, line.size(), m_pFile);
    std::fflush(m_pFile);

    if (std::ftell(m_pFile) > m_i64MaxBytes) {
        Close();
        OpenNumber(m_iNextFileNumber < m_iFileCount ? m_iNextFileNumber : 0);
    }
    return true;
}

bool LogFile::Write(std::string_view text1, std::string_view text2)
{
    return Write(JoinText(text1, ' ', text2));
}

bool LogFile::Write(std::string_view text, int64_t number)
{
    return Write(JoinText(text, ' ', number));
}

bool LogFile::Write(std::string_view text1, std::string_view text2, int64_t number)
{
    return Write(JoinText(text1, ' ', text2, ' ', number));
}

bool LogFile::Write(std::string_view text1, std::string_view text2, std::string_view text3)
{
    return Write(JoinText(text1, ' ', text2, ' ', text3));
}

bool LogFile::Write(std::string_view text, int64_t number1, int64_t number2)
{
    return Write(JoinText(text, ' ', number1, ' ', number2));
}

std::string LogFile::GetTimeStamp()
{
    PAL::LocalDate date;
    PAL::LocalTime time;
    if (!PAL::GetLocalDateAndTime(date, time))
        return {};
    char stamp[80];
    std::snprintf(stamp, sizeof(stamp), "%02d:%02d:%02d %04d-%02d-%02d", time.m_hour, time.m_minute, time.m_second,
                  date.m_year, date.m_month, date.m_day);
    return stamp;
}

std::string LogFile::MakeDatedFileName(int number)
{
    PAL::LocalDate date;
    PAL::LocalTime time;
    PAL::GetLocalDateAndTime(date, time);
    char name[80];
    std::snprintf(name, sizeof(name), "%01d_%04d%02d%02d_%02d%02d.log", number, date.m_year, date.m_month, date.m_day,
                  time.m_hour, time.m_minute);
    return name;
}

LogFile& GetDnsLog()
{
    static LogFile& log = *new LogFile(GetLogBaseName("SRVLookup")); // Never destroyed: a lookup may outlive exit.
    return log;
}
