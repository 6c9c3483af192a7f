#include "Sources/text/PALserializable.h"

#include "Sources/log/Assert.h"
#include "Sources/text/ByteReader.h"

namespace PAL {

namespace {

template <typename Length>
void SerializeText(std::vector<uint8_t>& bytes, std::string_view text, void (*serialize)(std::vector<uint8_t>&, Length))
{
    text = text.substr(0, static_cast<Length>(-1));
    serialize(bytes, static_cast<Length>(text.size()));
    SerializeBytes(bytes, AsBytes(text));
}

template <typename Value>
Value Checked(const ByteReader& reader, Value value)
{
    if (!reader.IsOk())
        QV_ASSERT_FAILED("0 && \"Deserialization failed\"");
    return value;
}

std::string DeserializeText(ByteReader& reader, size_t length)
{
    return std::string(AsText(DeserializeBytes(reader, length)));
}

} // namespace

void SerializeUInt8(std::vector<uint8_t>& bytes, uint8_t value)
{
    bytes.push_back(value);
}

void SerializeUInt16(std::vector<uint8_t>& bytes, uint16_t value)
{
    AppendBigEndian16(bytes, value);
}

void SerializeUInt32(std::vector<uint8_t>& bytes, uint32_t value)
{
    AppendBigEndian32(bytes, value);
}

void SerializeBytes(std::vector<uint8_t>& bytes, std::span<const uint8_t> value)
{
    bytes.insert(bytes.end(), value.begin(), value.end());
}

void SerializeText8(std::vector<uint8_t>& bytes, std::string_view s)
{
    QV_ASSERT(s.size() <= 255);
    SerializeText(bytes, s, &SerializeUInt8);
}

void SerializeText16(std::vector<uint8_t>& bytes, std::string_view s)
{
    QV_ASSERT(s.size() <= 65535);
    SerializeText(bytes, s, &SerializeUInt16);
}

void SerializeText32(std::vector<uint8_t>& bytes, std::string_view s)
{
    SerializeText(bytes, s, &SerializeUInt32);
}

uint8_t DeserializeUInt8(ByteReader& reader)
{
    return Checked(reader, reader.ReadUInt8());
}

uint16_t DeserializeUInt16(ByteReader& reader)
{
    return Checked(reader, reader.ReadUInt16());
}

uint32_t DeserializeUInt32(ByteReader& reader)
{
    return Checked(reader, reader.ReadUInt32());
}

std::span<const uint8_t> DeserializeBytes(ByteReader& reader, size_t count)
{
    return Checked(reader, reader.ReadBytes(count));
}

std::string DeserializeText8(ByteReader& reader)
{
    return DeserializeText(reader, reader.ReadUInt8());
}

std::string DeserializeText16(ByteReader& reader)
{
    return DeserializeText(reader, reader.ReadUInt16());
}

std::string DeserializeText32(ByteReader& reader)
{
    return DeserializeText(reader, reader.ReadUInt32());
}

} // namespace PAL
