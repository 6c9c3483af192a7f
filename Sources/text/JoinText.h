// Joins values of mixed types into one text. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace TextPieces {

void AppendCString(std::string& text, const char* piece);
void AppendSigned(std::string& text, int64_t piece);
void AppendUnsigned(std::string& text, uint64_t piece);
void AppendReal(std::string& text, double piece);
void AppendPointer(std::string& text, const void* piece);

template <typename Piece>
void Append(std::string& text, const Piece& piece)
{
    if constexpr (std::is_convertible_v<const Piece&, const char*>)
        AppendCString(text, piece);
    else if constexpr (std::is_convertible_v<const Piece&, std::string_view>)
        text.append(std::string_view(piece));
    else if constexpr (std::is_same_v<Piece, char>)
        text.push_back(piece);
    else if constexpr (std::is_floating_point_v<Piece>)
        AppendReal(text, piece);
    else if constexpr (std::is_unsigned_v<Piece>)
        AppendUnsigned(text, piece);
    else if constexpr (std::is_integral_v<Piece> || std::is_enum_v<Piece>)
        AppendSigned(text, static_cast<int64_t>(piece));
    else if constexpr (std::is_pointer_v<Piece>)
        AppendPointer(text, piece);
    else if constexpr (requires { piece.ToString(); })
        text.append(piece.ToString());
    else if constexpr (requires { piece.load(); })
        Append(text, piece.load());
    else
        Append(text, piece());
}

} // namespace TextPieces

// A piece is a text, a character, a number (bool as 0 or 1), an enumerator (as its number), a pointer, an atomic,
// anything with ToString(), or a callable that returns one of these.
template <typename... Pieces>
std::string JoinText(const Pieces&... pieces)
{
    std::string text;
    (TextPieces::Append(text, pieces), ...);
    return text;
}
