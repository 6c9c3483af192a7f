// Prepares user names, realms and passwords for a MESSAGE-INTEGRITY key, after RFC 4013.
// It keeps no state: any thread may call it.
#pragma once

#include <string>
#include <string_view>

// False, with an empty output, for text that is not UTF-8 or that SASLprep prohibits, and when the input or the output
// has "limit" bytes or more. The text ends at its first zero byte.
bool SaslPrepString(std::string_view input, std::string& output, size_t limit);
