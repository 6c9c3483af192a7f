#include "stun/StunMessage.h"

#include "stun/SaslPrep.h"
#include "stun/StunDigests.h"
#include "stun/StunWire.h"

using namespace StunWire;

namespace {

constexpr size_t kUsernameLimit = 513;
constexpr size_t kRealmAndPasswordLimit = 763;
constexpr size_t kIntegrityAttributeSize = kStunAttributeHeaderSize + sizeof(Sha1Digest);
constexpr size_t kHmacBlockSize = 64;
constexpr size_t kFingerprintAttributeSize = kStunAttributeHeaderSize + sizeof(uint32_t);
constexpr size_t kShortestFingerprintedCheck = 56;
constexpr uint32_t kFingerprintMask = 0x5354554E;

std::optional<std::string> LongTermKey(std::string_view username, std::string_view realm, std::string_view password)
{
    std::string text(username);
    text.append(":").append(realm).append(":").append(password);
    const auto digest = ComputeMd5(PAL::AsBytes(text));
    if (!digest)
        return std::nullopt;
    return std::string(PAL::AsText(*digest));
}

std::optional<std::string> MsOcsKey(std::string_view username, std::string_view realm, std::string_view password)
{
    if (realm.empty())
        return std::string(password);
    if (realm.size() >= 2 && realm.front() == '"' && realm.back() == '"')
        realm = realm.substr(1, realm.size() - 2);
    return LongTermKey(username, realm, password);
}

std::optional<std::string> StandardKey(std::string_view username, std::string_view realm, std::string_view password)
{
    std::string preparedUsername, preparedRealm, preparedPassword;
    if (!SaslPrepString(password, preparedPassword, kRealmAndPasswordLimit))
        return std::nullopt;
    if (realm.empty())
        return preparedPassword;
    if (!SaslPrepString(username, preparedUsername, kUsernameLimit) ||
        !SaslPrepString(realm, preparedRealm, kRealmAndPasswordLimit))
        return std::nullopt;
    return LongTermKey(preparedUsername, preparedRealm, preparedPassword);
}

// "covered" is the message up to its MESSAGE-INTEGRITY attribute.
std::optional<Sha1Digest> ComputeIntegrity(std::span<const uint8_t> covered, bool msOcs, std::string_view username,
                                           std::string_view realm, std::string_view password)
{
    const auto key = msOcs ? MsOcsKey(username, realm, password) : StandardKey(username, realm, password);
    if (!key)
        return std::nullopt;
    std::vector<uint8_t> input(covered.begin(), covered.end());
    if (CBaseStunMessage::HasMagicCookie(covered) && !msOcs)
        SetLengthField(input, kIntegrityAttributeSize); // RFC 5389: as if nothing followed the attribute.
    else
        input.resize((input.size() + kHmacBlockSize - 1) / kHmacBlockSize * kHmacBlockSize);
    return ComputeHmacSha1(PAL::AsBytes(*key), input);
}

} // namespace

std::vector<uint8_t> CBaseStunMessage::EncodeWithMessageIntegrity(std::string_view username,
                                                                  std::string_view password) const
{
    std::vector<uint8_t> bytes = Serialize(EEncoding::Ordinary);
    if (HasAttribute(EStunUsername)) {
        std::string realm;
        if (!GetAttribute(m_bMsOcs ? EStunMsRealm : EStunRealm, realm))
            realm = m_sRealm;
        // The MS-OCS dialect signs the length field as sent, which counts a FINGERPRINT still to come.
        const size_t fingerprint = m_bMsOcs && IsFingerprintAllowed() ? kFingerprintAttributeSize : 0;
        SetLengthField(bytes, kIntegrityAttributeSize + fingerprint);
        if (const auto digest = ComputeIntegrity(bytes, m_bMsOcs, username, realm, password))
            AppendAttribute(bytes, EStunMessageIntegrity, *digest, EPadding::None);
    }
    return Finish(std::move(bytes), EEncoding::Ordinary);
}

bool CBaseStunMessage::IsMessageIntegrityValid(std::string_view username, std::string_view password,
                                               std::string_view realm) const
{
    if (m_nIntegrityOffset == 0)
        return false;
    const auto digest =
        ComputeIntegrity(GetRawMessage().first(m_nIntegrityOffset), m_bMsOcs, username, realm, password);
    return digest && SecretsEqual(*digest, GetAttributeBytes(EStunMessageIntegrity));
}

bool CBaseStunMessage::IsFingerprintAllowed() const
{
    return m_bFingerprintAllowed && m_bRfc5389 && (!m_bMsOcs || HasAttribute(EStunImplementationVersion));
}

void CBaseStunMessage::AppendFingerprint(std::vector<uint8_t>& bytes)
{
    SetLengthField(bytes, kFingerprintAttributeSize);
    std::array<uint8_t, sizeof(uint32_t)> value;
    PAL::WriteBigEndian32(value.data(), Crc32(bytes) ^ kFingerprintMask);
    AppendAttribute(bytes, EStunFingerprint, value, EPadding::None);
}

bool CBaseStunMessage::IsFingerprintValid(std::span<const uint8_t> bytes)
{
    if (bytes.size() < kShortestFingerprintedCheck)
        return false;
    const size_t total = kStunHeaderSize + LengthField(bytes);
    if (total < kShortestFingerprintedCheck || total > bytes.size() || total % 4 != 0)
        return false;
    ByteReader reader(bytes);
    const auto covered = reader.ReadBytes(total - kFingerprintAttributeSize);
    return reader.ReadUInt16() == EStunFingerprint && reader.ReadUInt16() == sizeof(uint32_t) &&
           reader.ReadUInt32() == (Crc32(covered) ^ kFingerprintMask);
}
