// Just enough of HTTP and XML to talk to a UPnP gateway, whose every byte is untrusted.
// Free functions without state; any thread may call them. The views they return point into their argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct HttpUrl {
    std::string host;
    uint16_t port = 0; // host order
    std::string path;
};

// Refuses blanks and control characters, which would let a URL add lines to a request.
std::optional<HttpUrl> ParseHttpUrl(std::string_view url);

// The offset of the body; 0 while the header is incomplete.
size_t FindHttpHeaderEnd(std::string_view message);
std::optional<std::string_view> GetHttpHeaderValue(std::string_view message, std::string_view name);
// Header and body together, going by Content-Length; 0 when that is not known.
size_t GetHttpMessageLength(std::string_view message);
bool IsHttpMessageComplete(std::string_view message);
// The status line says 200.
bool IsHttpSuccess(std::string_view response);

// The content of the first element of this name, which may have attributes.
std::optional<std::string_view> GetXmlElement(std::string_view text, std::string_view name);
