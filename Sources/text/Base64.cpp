#include "Sources/text/Base64.h"

#include <algorithm>

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kGroupBytes = 3;
constexpr size_t kGroupCharacters = 4;

void EncodeGroup(std::span<const uint8_t> group, std::string& text)
{
    uint32_t bits = 0;
    for (size_t i = 0; i < kGroupBytes; ++i)
        bits = bits << 8 | (i < group.size() ? group[i] : 0);
    for (size_t i = 0; i < kGroupCharacters; ++i)
        text.push_back(i <= group.size() ? kAlphabet[bits >> (18 - 6 * i) & 0x3F] : '=');
}

void DecodeGroup(std::string_view group, std::string& bytes)
{
    uint32_t bits = 0;
    for (size_t i = 0; i < group.size(); ++i) {
        const size_t value = kAlphabet.find(group[i]);
        if (value == kAlphabet.npos)
            return;
        bits = bits << 6 | static_cast<uint32_t>(value);
        if (i > 0)
            bytes.push_back(static_cast<char>(bits >> (6 - 2 * i)));
    }
}

} // namespace

std::string Base64Encode(std::span<const uint8_t> bytes)
{
    std::string text;
    for (size_t start = 0; start < bytes.size(); start += kGroupBytes)
        EncodeGroup(bytes.subspan(start, std::min(kGroupBytes, bytes.size() - start)), text);
    return text;
}

bool Base64Decode(std::string_view text, std::string& bytes)
{
    text = text.substr(0, text.find('\0'));
    std::string decoded; // The text may be a view of the result.
    for (size_t start = 0; start < text.size(); start += kGroupCharacters)
        DecodeGroup(text.substr(start, kGroupCharacters), decoded);
    bytes = std::move(decoded);
    return true;
}
