#include "store/HttpText.h"

#include "Sources/text/JoinText.h"
#include "Sources/text/TextUtil.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr size_t kMaxHostLength = 64;
constexpr uint16_t kDefaultPort = 80;
constexpr size_t npos = std::string_view::npos;

// 0 when the text starts with no digit, or with more than fit.
template <typename Number>
Number LeadingNumber(std::string_view text)
{
    Number number = 0;
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

bool IsBlankOrControl(unsigned char character)
{
    return character <= ' ' || character == '\x7F';
}

} // namespace

std::optional<HttpUrl> ParseHttpUrl(std::string_view url)
{
    constexpr std::string_view kSchemeEnd = "://";
    const size_t schemeEnd = url.find(kSchemeEnd);
    if (!url.starts_with("http") || schemeEnd == npos || std::any_of(url.begin(), url.end(), IsBlankOrControl))
        return std::nullopt;
    url.remove_prefix(schemeEnd + kSchemeEnd.size());
    const size_t pathStart = url.find('/');
    if (pathStart == npos)
        return std::nullopt;

    const std::string_view authority = url.substr(0, pathStart);
    const size_t colon = authority.find(':');
    return HttpUrl{std::string(authority.substr(0, std::min(colon, kMaxHostLength))),
                   colon == npos ? kDefaultPort : LeadingNumber<uint16_t>(authority.substr(colon + 1)),
                   std::string(url.substr(pathStart))};
}

size_t FindHttpHeaderEnd(std::string_view message)
{
    constexpr std::string_view kEmptyLine = "\r\n\r\n";
    const size_t position = message.find(kEmptyLine);
    return position == npos ? 0 : position + kEmptyLine.size();
}

std::optional<std::string_view> GetHttpHeaderValue(std::string_view message, std::string_view name)
{
    const std::string_view header = message.substr(0, FindHttpHeaderEnd(message));
    const std::string lineStart = JoinText("\r\n", ToLower(name), ':');
    const size_t position = ToLower(header).find(lineStart);
    if (position == npos)
        return std::nullopt;

    std::string_view value = header.substr(position + lineStart.size());
    value = value.substr(0, value.find("\r\n"));
    const size_t valueStart = value.find_first_not_of(' ');
    if (valueStart == npos)
        return std::nullopt;
    return value.substr(valueStart);
}

size_t GetHttpMessageLength(std::string_view message)
{
    const std::optional<std::string_view> value = GetHttpHeaderValue(message, "content-length");
    return value ? FindHttpHeaderEnd(message) + LeadingNumber<uint32_t>(*value) : 0;
}

bool IsHttpMessageComplete(std::string_view message)
{
    const size_t length = GetHttpMessageLength(message);
    return length >= 1 && length <= message.size();
}

bool IsHttpSuccess(std::string_view response)
{
    const std::vector<std::string> words = SplitString(response.substr(0, response.find_first_of("\r\n")), " ");
    return response.starts_with("HTTP/") && words.size() >= 2 && words[1] == "200";
}

std::optional<std::string_view> GetXmlElement(std::string_view text, std::string_view name)
{
    const size_t tagEnd = text.find('>', text.find(JoinText('<', name)));
    if (tagEnd == npos)
        return std::nullopt;
    text.remove_prefix(tagEnd + 1);
    const size_t contentEnd = text.find(JoinText("</", name, '>'));
    if (contentEnd == npos)
        return std::nullopt;
    return text.substr(0, contentEnd);
}
