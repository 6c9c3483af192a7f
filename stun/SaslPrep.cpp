#include "stun/SaslPrep.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>

namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

struct NormalisationRow {
    char32_t key;
    char32_t replacement[4]; // unused places are 0
};

#include "stun/SaslPrepTables.inc"

constexpr int kMaxSequenceLength = 6;
constexpr int kBitsPerContinuation = 6;
constexpr uint8_t kContinuationMark = 0x80;
constexpr uint8_t kContinuationBits = 0x3F;

bool IsIn(std::span<const CodePointRange> table, char32_t c)
{
    const auto range = std::partition_point(table.begin(), table.end(), [c](const auto& r) { return r.last < c; });
    return range != table.end() && range->first <= c;
}

bool AnyIn(std::span<const CodePointRange> table, const std::u32string& text)
{
    return std::any_of(text.begin(), text.end(), [table](char32_t c) { return IsIn(table, c); });
}

// Accepts the original 31-bit UTF-8, overlong forms included.
std::optional<std::u32string> DecodeUtf8(std::string_view text)
{
    std::u32string decoded;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<uint8_t>(text[i++]);
        const int length = std::countl_one(lead);
        if (length == 1 || length > kMaxSequenceLength)
            return std::nullopt;
        char32_t c = lead & (0x7F >> length);
        for (int n = 1; n < length; ++n, ++i) {
            if (i == text.size() || std::countl_one(static_cast<uint8_t>(text[i])) != 1)
                return std::nullopt;
            c = c << kBitsPerContinuation | (text[i] & kContinuationBits);
        }
        decoded += c;
    }
    return decoded;
}

std::string EncodeUtf8(const std::u32string& text)
{
    std::string encoded;
    for (const char32_t c : text) {
        if (c < kContinuationMark) {
            encoded += static_cast<char>(c);
            continue;
        }
        // A sequence of n bytes holds 5n + 1 bits.
        const int length = (static_cast<int>(std::bit_width(static_cast<uint32_t>(c))) + 3) / 5;
        int shift = (length - 1) * kBitsPerContinuation;
        encoded += static_cast<char>(0xFF00 >> length | c >> shift);
        while ((shift -= kBitsPerContinuation) >= 0)
            encoded += static_cast<char>(kContinuationMark | (c >> shift & kContinuationBits));
    }
    return encoded;
}

void MapSpacesAndInvisibles(std::u32string& text)
{
    std::replace_if(
        text.begin(), text.end(), [](char32_t c) { return IsIn(kNonAsciiSpaces, c); }, U' ');
    std::erase_if(text, [](char32_t c) { return IsIn(kMappedToNothing, c); });
}

std::u32string Normalise(const std::u32string& text)
{
    const std::span<const NormalisationRow> table = SaslPrepNormalisationTable;
    std::u32string result;
    for (const char32_t c : text) {
        const auto row = std::partition_point(table.begin(), table.end(), [c](const auto& r) { return r.key < c; });
        if (row == table.end() || row->key != c)
            result += c;
        else
            result.append(row->replacement, std::find(row->replacement, std::end(row->replacement), 0));
    }
    return result;
}

// RFC 3454, section 6.
bool ObeysBidirectionalRule(const std::u32string& text)
{
    if (!AnyIn(kRightToLeft, text))
        return true;
    return !AnyIn(kLeftToRight, text) && IsIn(kRightToLeft, text.front()) && IsIn(kRightToLeft, text.back());
}

std::optional<std::string> SaslPrep(std::string_view input)
{
    if (std::all_of(input.begin(), input.end(), [](char c) { return c >= ' ' && c <= '~'; }))
        return std::string(input);

    auto text = DecodeUtf8(input);
    if (!text)
        return std::nullopt;
    MapSpacesAndInvisibles(*text);
    // The table swaps case, and the second pass swaps it back while it completes chained mappings. A letter that a
    // compatibility mapping produces is swapped only once. That is not NFKC, but a change here would change keys.
    const std::u32string normalised = Normalise(Normalise(*text));
    if (AnyIn(kProhibited, normalised) || !ObeysBidirectionalRule(normalised))
        return std::nullopt;
    return EncodeUtf8(normalised);
}

} // namespace

bool SaslPrepString(std::string_view input, std::string& output, size_t limit)
{
    auto prepared = input.size() < limit ? SaslPrep(input.substr(0, input.find('\0'))) : std::nullopt;
    if (!prepared || prepared->size() >= limit) {
        output.clear();
        return false;
    }
    output = std::move(*prepared);
    return true;
}
