#include "Sources/text/JoinText.h"

#include <charconv>

namespace TextPieces {

namespace {

template <typename... Arguments>
void AppendNumber(std::string& text, Arguments... arguments)
{
    char digits[32];
    text.append(digits, std::to_chars(std::begin(digits), std::end(digits), arguments...).ptr);
}

} // namespace

void AppendCString(std::string& text, const char* piece)
{
    if (piece)
        text.append(piece);
}

void AppendSigned(std::string& text, int64_t piece)
{
    AppendNumber(text, piece);
}

void AppendUnsigned(std::string& text, uint64_t piece)
{
    AppendNumber(text, piece);
}

void AppendReal(std::string& text, double piece)
{
    AppendNumber(text, piece);
}

void AppendPointer(std::string& text, const void* piece)
{
    text.append("0x");
    AppendNumber(text, reinterpret_cast<uintptr_t>(piece), 16);
}

} // namespace TextPieces
