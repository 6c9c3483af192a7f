// Base64 with the standard alphabet (RFC 4648). Reentrant.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

std::string Base64Encode(std::span<const uint8_t> bytes);
// Always true: a character outside the alphabet only ends its group of four.
bool Base64Decode(std::string_view text, std::string& bytes);
