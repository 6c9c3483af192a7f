// Values to and from byte strings, in network order, asserting on what does not fit. Reentrant.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class ByteReader;

namespace PAL {

void SerializeUInt8(std::vector<uint8_t>& bytes, uint8_t value);
void SerializeUInt16(std::vector<uint8_t>& bytes, uint16_t value);
void SerializeUInt32(std::vector<uint8_t>& bytes, uint32_t value);
void SerializeBytes(std::vector<uint8_t>& bytes, std::span<const uint8_t> value);
// After a length of that many bits. A longer text is cut.
void SerializeText8(std::vector<uint8_t>& bytes, std::string_view s);
void SerializeText16(std::vector<uint8_t>& bytes, std::string_view s);
void SerializeText32(std::vector<uint8_t>& bytes, std::string_view s);

// When the data run short these give 0 or nothing, and the reader is no longer ok.
uint8_t DeserializeUInt8(ByteReader& reader);
uint16_t DeserializeUInt16(ByteReader& reader);
uint32_t DeserializeUInt32(ByteReader& reader);
std::span<const uint8_t> DeserializeBytes(ByteReader& reader, size_t count);
std::string DeserializeText8(ByteReader& reader);
std::string DeserializeText16(ByteReader& reader);
std::string DeserializeText32(ByteReader& reader);

} // namespace PAL
