// What HttpNetwork reads from a message's text.
#include "Sources/transport/HttpMessage.h"

#include "Sources/text/TextUtil.h"
#include "Sources/transport/HttpNetwork.h"

#include <climits>

namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";

bool IsHttpVersion(std::string_view word)
{
    return EqualsIgnoreCase(word, "http/1.1") || EqualsIgnoreCase(word, "http/1.0");
}

bool CarriesJpeg(std::string_view message)
{
    size_t position = message.find("Content-type: image/jpeg");
    for (int i = 0; i < 2 && position != message.npos; ++i) {
        position = message.find(kBlankLine, position);
        if (position != message.npos)
            position += kBlankLine.size();
    }
    return position != message.npos;
}

} // namespace

int Http::GetHeadLength(std::string_view message)
{
    const size_t position = message.find(kBlankLine);
    return position == message.npos ? -1 : static_cast<int>(position + kBlankLine.size());
}

int Http::GetStatusCode(std::string_view message)
{
    const std::vector<std::string> words = SplitString(message.substr(0, message.find("\r\n")), " \t");
    uint32_t status = 0;
    if (words.size() >= 2 && IsHttpVersion(words[0]) && words[1].size() == 3)
        ParseDecimal(status, words[1]);
    return static_cast<int>(status);
}

int HttpNetwork::GetMessageLength(std::string_view message)
{
    const int headLength = Http::GetHeadLength(message);
    if (headLength < 0)
        return -1;
    constexpr std::string_view kField = "\r\ncontent-length:";
    const std::string head = ToLower(message.substr(0, headLength));
    const size_t field = head.find(kField);
    if (field == head.npos)
        return headLength;

    const size_t start = field + kField.size();
    uint32_t bodyLength = 0;
    if (!ParseDecimal(bodyLength, TrimWhitespace(head.substr(start, head.find('\n', start) - start))) ||
        bodyLength > static_cast<uint32_t>(INT_MAX - headLength))
        return -1;
    return headLength + static_cast<int>(bodyLength);
}

HttpNetwork::EMessage HttpNetwork::ParseHttpMessage(std::string_view message)
{
    const size_t blank = message.find(' ');
    if (blank == message.npos)
        return EMessage::Unknown;
    const std::string_view firstWord = message.substr(0, blank);
    if (EqualsIgnoreCase(firstWord, "get"))
        return EMessage::Get;
    if (EqualsIgnoreCase(firstWord, "post"))
        return EMessage::Post;
    if (!IsHttpVersion(firstWord))
        return CarriesJpeg(message) ? EMessage::Jpeg : EMessage::Unknown;

    const std::string status = TrimWhitespace(ToLower(message.substr(blank + 1)));
    if (status.starts_with("200 connection established"))
        return EMessage::ConnectionEstablished;
    if (status.starts_with("407 proxy authentication") || status.starts_with("407 unauthorized") ||
        status.starts_with("401 unauthorized")) {
        ParseProxyAuthenticate(status);
        return EMessage::AuthenticationRequired;
    }
    if (status.starts_with("200 ok"))
        return EMessage::Ok;
    return status.starts_with("206 partial content") && CarriesJpeg(message) ? EMessage::PartialJpeg
                                                                             : EMessage::Unknown;
}

void HttpNetwork::ParseProxyAuthenticate(std::string_view text)
{
    struct Scheme {
        const char* m_field;
        unsigned m_bit;
    };
    constexpr Scheme kSchemes[] = {
        {"proxy-authenticate: negotiate", kOffersNegotiate}, {"proxy-authenticate: ntlm", kOffersNtlm},
        {"proxy-authenticate: basic", kOffersBasic},         {"proxy-authenticate: kerberos", kOffersKerberos},
        {"proxy-authenticate: digest", kOffersDigest},
    };
    const std::string lower = ToLower(text);
    for (const Scheme& scheme : kSchemes) {
        if (lower.find(scheme.m_field) != lower.npos)
            m_offeredSchemes |= scheme.m_bit;
    }
}
