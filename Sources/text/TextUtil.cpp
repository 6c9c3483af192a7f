#include "Sources/text/TextUtil.h"

#include "Sources/text/JoinText.h"

#include <algorithm>
#include <charconv>

namespace {

char LowerAscii(char character)
{
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a') : character;
}

template <typename Char>
std::basic_string<Char> Trim(std::basic_string_view<Char> text, const Char* whitespace)
{
    const size_t first = text.find_first_not_of(whitespace);
    if (first == text.npos)
        return {};
    return std::basic_string<Char>(text.substr(first, text.find_last_not_of(whitespace) - first + 1));
}

bool IsTokenSeparator(char character)
{
    return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

} // namespace

std::string ToLower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
    return lower;
}

bool EqualsIgnoreCase(std::string_view left, std::string_view right)
{
    return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                      [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

bool EqualsIgnoreCaseCString(std::string_view left, const char* right)
{
    return EqualsIgnoreCase(left, right ? right : "");
}

std::string IntToString(int32_t value)
{
    return JoinText(value);
}

std::string UIntToString(uint32_t value)
{
    return JoinText(value);
}

std::string Int64ToString(int64_t value)
{
    return JoinText(value);
}

bool ParseDecimal(uint32_t& value, std::string_view text)
{
    const char* const pEnd = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), pEnd, value);
    if (result.ec == std::errc() && result.ptr == pEnd)
        return true;
    value = 0;
    return false;
}

bool ParseDecimal(uint32_t& value, const char* pText, int length)
{
    return ParseDecimal(value, pText && length > 0 ? std::string_view(pText, length) : std::string_view());
}

std::string TrimWhitespace(std::string_view text)
{
    return Trim(text, " \t\r");
}

std::wstring TrimWhitespace(std::wstring_view text)
{
    return Trim(text, L" \t\r");
}

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiters)
{
    std::vector<std::string> pieces;
    for (size_t start = text.find_first_not_of(delimiters); start != text.npos;) {
        const size_t end = text.find_first_of(delimiters, start);
        pieces.emplace_back(text.substr(start, end - start));
        start = text.find_first_not_of(delimiters, end);
    }
    return pieces;
}

bool Tokenizer::NextToken(std::string& token)
{
    constexpr size_t kNotBegun = std::string::npos;
    size_t start = kNotBegun;
    bool bQuoted = false;
    for (; m_position < m_sText.size(); ++m_position) {
        const char character = m_sText[m_position];
        if (character == '#')
            return false;
        if (character == '"') {
            if (bQuoted) {
                token = m_sText.substr(start, m_position++ - start);
                return true;
            }
            bQuoted = true;
            start = m_position + 1;
        } else if (!IsTokenSeparator(character)) {
            start = std::min(start, m_position);
        } else if (!bQuoted && start != kNotBegun) {
            break;
        }
    }
    if (start == kNotBegun)
        return false;
    token = m_sText.substr(start, m_position - start);
    return true;
}
