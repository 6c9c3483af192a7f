// A string of Unicode code points that converts from and to UTF-8, whatever the locale. A plain value.
#pragma once

#include <string>
#include <string_view>

// A conversion that fails gives the empty string, and so does a null pointer.
class WideString : public std::wstring {
public:
    explicit WideString(const std::string& narrow);
    explicit WideString(const char* narrow) : WideString(std::string(narrow ? narrow : "")) {}
    explicit WideString(const wchar_t* wide) : std::wstring(wide ? wide : L"") {}

    std::string ToNarrow() const;
};
