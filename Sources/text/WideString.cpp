#include "Sources/text/WideString.h"

#include <iconv.h>

namespace {

constexpr size_t kMaxBytesPerCodePoint = 4;

template <typename To, typename From>
To Convert(From text, const char* toEncoding, const char* fromEncoding)
{
    const iconv_t converter = iconv_open(toEncoding, fromEncoding);
    if (converter == reinterpret_cast<iconv_t>(-1))
        return {};

    constexpr size_t kUnitSize = sizeof(typename To::value_type);
    To result(text.size() * kMaxBytesPerCodePoint / kUnitSize, 0);
    char* pIn = reinterpret_cast<char*>(text.data());
    size_t inBytes = text.size() * sizeof(typename From::value_type);
    char* pOut = reinterpret_cast<char*>(result.data());
    size_t outBytes = result.size() * kUnitSize;
    const bool bConverted = iconv(converter, &pIn, &inBytes, &pOut, &outBytes) == 0;
    iconv_close(converter);
    result.resize(bConverted ? result.size() - outBytes / kUnitSize : 0);
    return result;
}

} // namespace

WideString::WideString(const std::string& narrow) : std::wstring(Convert<std::wstring>(narrow, "WCHAR_T", "UTF-8")) {}

std::string WideString::ToNarrow() const
{
    return Convert<std::string, std::wstring>(*this, "UTF-8", "WCHAR_T");
}
