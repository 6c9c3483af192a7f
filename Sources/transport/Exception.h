// What the blocking sockets throw. Their callers catch at the call: no exception leaves the engine.
#pragma once

#include <string>
#include <string_view>

class Exception {
public:
    explicit Exception(std::string_view text) : m_sText(text.substr(0, kMaxLength)) {}

    const std::string& GetText() const { return m_sText; }

private:
    static constexpr size_t kMaxLength = 500;

    std::string m_sText;
};

class IOException : public Exception {
public:
    using Exception::Exception;
};

// Not an IOException: the connection may still be good.
class TimeoutExceededException : public Exception {
public:
    using Exception::Exception;
};
