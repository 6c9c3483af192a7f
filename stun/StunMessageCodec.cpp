#include "stun/StunMessage.h"

#include "stun/StunWire.h"

using namespace StunWire;

namespace {

constexpr uint8_t kFirstNonStunByte = 0x40;

} // namespace

bool CBaseStunMessage::IsStunPacket(std::span<const uint8_t> bytes)
{
    return !bytes.empty() && bytes[0] < kFirstNonStunByte;
}

bool CBaseStunMessage::HasMagicCookie(std::span<const uint8_t> bytes)
{
    ByteReader reader(bytes);
    reader.Skip(kCookieOffset);
    return reader.ReadUInt32() == kStunMagicCookie;
}

int CBaseStunMessage::Parse(std::span<const uint8_t> bytes)
{
    Reset();
    if (!IsStunPacket(bytes))
        return kNotStun;
    if (bytes.size() < kStunHeaderSize || bytes.size() < kStunHeaderSize + LengthField(bytes))
        return kIncomplete;

    const auto message = bytes.first(kStunHeaderSize + LengthField(bytes));
    const bool hasCookie = HasMagicCookie(message);
    const std::optional<bool> padded = FindPadding(message, m_bMsOcs);
    if (!padded)
        return hasCookie ? kMalformed : kNotStun;

    ParseAttributes(message, *padded);
    SetType(TypeField(message));
    SetTransactionId(
        PAL::AsText(message.first(kStunHeaderSize).last(hasCookie ? kTransactionIdSize : kRfc3489TransactionIdSize)));
    m_sRawMessage.assign(message.begin(), message.end());
    LogReceived(message, *padded);
    return static_cast<int>(message.size());
}

void CBaseStunMessage::ParseAttributes(std::span<const uint8_t> message, bool padded)
{
    WalkAttributes(message, padded, [&](uint32_t type, std::span<const uint8_t> value) {
        // What follows MESSAGE-INTEGRITY is not covered by it.
        if (m_nIntegrityOffset != 0 && type != EStunFingerprint)
            return;
        if (type == EStunMessageIntegrity)
            m_nIntegrityOffset = static_cast<size_t>(value.data() - message.data()) - kStunAttributeHeaderSize;
        m_mapAttributes.try_emplace(type, PAL::AsText(value));
    });
}

bool CBaseStunMessage::IsPadded(EEncoding encoding) const
{
    return !HasAttribute(EStunMagicCookie) && (m_bRfc5389 || m_bMsOcs || encoding == EEncoding::KeepAlive);
}

std::vector<uint8_t> CBaseStunMessage::Serialize(EEncoding encoding) const
{
    const bool keepAlive = encoding == EEncoding::KeepAlive;
    EPadding padding = EPadding::None;
    if (IsPadded(encoding))
        padding = m_bMsOcs || keepAlive ? EPadding::Counted : EPadding::Uncounted;

    std::vector<uint8_t> bytes(kCookieOffset);
    PAL::WriteBigEndian16(bytes.data(), static_cast<uint16_t>(m_nMessageType));
    if (m_bRfc5389)
        PAL::AppendBigEndian32(bytes, kStunMagicCookie);
    bytes.insert(bytes.end(), m_sTransactionId.begin(), m_sTransactionId.end());

    if (HasAttribute(EStunMagicCookie))
        AppendAttribute(bytes, EStunMagicCookie, GetAttributeBytes(EStunMagicCookie), padding);
    for (const auto& [type, value] : m_mapAttributes) {
        if (type != EStunMagicCookie && type != EStunFingerprint && (type != EStunMessageIntegrity || keepAlive))
            AppendAttribute(bytes, type, PAL::AsBytes(value), padding);
    }
    return bytes;
}

std::vector<uint8_t> CBaseStunMessage::Finish(std::vector<uint8_t> bytes, EEncoding encoding) const
{
    if (IsFingerprintAllowed())
        AppendFingerprint(bytes);
    if (!SetLengthField(bytes))
        return {};
    LogSent(bytes, IsPadded(encoding));
    return bytes;
}

std::vector<uint8_t> CBaseStunMessage::Encode() const
{
    return Finish(Serialize(EEncoding::Ordinary), EEncoding::Ordinary);
}

std::vector<uint8_t> CBaseStunMessage::EncodeKeepAlive() const
{
    return Finish(Serialize(EEncoding::KeepAlive), EEncoding::KeepAlive);
}

bool CBaseStunMessage::AddTcpFraming(std::vector<uint8_t>& buffer, ETcpFraming framing)
{
    if (buffer.size() > kStunMaxLength)
        return false;
    std::array<uint8_t, kMsTurnFrameHeaderSize> header{framing == ETcpFraming::MsTurnData ? kMsTurnDataFrame
                                                                                          : kMsTurnControlFrame};
    PAL::WriteBigEndian16(&header[kLengthOffset], static_cast<uint16_t>(buffer.size()));
    const size_t unused = framing == ETcpFraming::LengthOnly ? kLengthOffset : 0;
    buffer.insert(buffer.begin(), header.begin() + unused, header.end());
    return true;
}
