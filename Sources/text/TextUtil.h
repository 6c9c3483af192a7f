// Small operations on byte texts. Case is that of ASCII, whatever the locale. All are reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

std::string ToLower(std::string_view text);
bool EqualsIgnoreCase(std::string_view left, std::string_view right);
// A null C string equals only the empty text.
bool EqualsIgnoreCaseCString(std::string_view left, const char* right);

std::string IntToString(int32_t value);
std::string UIntToString(uint32_t value);
std::string Int64ToString(int64_t value);

// Digits only, and no more than fit. The value is 0 on failure.
bool ParseDecimal(uint32_t& value, std::string_view text);
bool ParseDecimal(uint32_t& value, const char* pText, int length);

// Without the blanks, tabs and carriage returns at either end. Line feeds stay.
std::string TrimWhitespace(std::string_view text);
std::wstring TrimWhitespace(std::wstring_view text);

// The runs between delimiter characters, empty ones left out.
std::vector<std::string> SplitString(std::string_view text, std::string_view delimiters);

// Splits at white space. Double quotes keep a token together, and "#" ends the input.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : m_sText(text) {}

    bool NextToken(std::string& token);

private:
    std::string m_sText;
    size_t m_position = 0;
};
