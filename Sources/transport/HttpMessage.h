// Reads the head of an HTTP/1 message. Pure functions.
#pragma once

#include <string_view>

namespace Http {

constexpr int kUnauthorized = 401;
constexpr int kProxyAuthenticationRequired = 407;

constexpr bool IsSuccess(int status)
{
    return status >= 200 && status < 300;
}

// Up to and including the blank line; -1 before that is in.
int GetHeadLength(std::string_view message);
// 0 for anything but an HTTP/1.0 or HTTP/1.1 response.
int GetStatusCode(std::string_view message);

} // namespace Http
