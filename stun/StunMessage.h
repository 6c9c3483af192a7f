// One STUN message in memory, and its wire forms: RFC 5389, RFC 3489 and MS-OCS.
// Held by value or by shared pointer; it has no lock, so one thread uses it at a time.
#pragma once

#include "Sources/pal/IpPort.h"
#include "stun/StunTypes.h"

#include <map>
#include <span>
#include <string>
#include <vector>

// Attribute values and transaction ids are byte strings: they may hold any byte.
class CBaseStunMessage {
public:
    // Results of Parse other than a length.
    static constexpr int kIncomplete = 0;
    static constexpr int kNotStun = -1;
    static constexpr int kMalformed = -2; // has the magic cookie, but its attributes do not add up

    CBaseStunMessage() = default;
    CBaseStunMessage(const CBaseStunMessage&) = delete;
    CBaseStunMessage& operator=(const CBaseStunMessage&) = delete;

    // The dialect, the realm and the source address survive it.
    void Reset();
    // Reset, SetType and a fresh RFC 5389 transaction id.
    void Start(uint32_t type);

    void SetType(uint32_t type);
    uint32_t GetType() const { return m_nMessageType; }
    std::string_view GetTypeName() const { return GetTypeName(m_nMessageType); }
    // Empty for a type without a name.
    static std::string_view GetTypeName(uint32_t type);

    bool IsRfc5389() const { return m_bRfc5389; }
    void SetMsOcsMode(bool msOcs) { m_bMsOcs = msOcs; }
    // The realm to sign with when the message carries none.
    void SetRealm(std::string_view realm) { m_sRealm = realm; }
    void SetSourceAddrPort(IpPortPair source) { m_sourceAddrPort = source; }
    IpPortPair GetSourceAddrPort() const { return m_sourceAddrPort; }

    const std::string& GenerateTransactionId(bool rfc5389);
    // 12 bytes select the RFC 5389 form and 16 the RFC 3489 form; any other length is refused.
    bool SetTransactionId(std::string_view id);
    const std::string& GetTransactionId() const { return m_sTransactionId; }
    std::string GetTransactionIdHex() const;

    // A getter that returns false leaves its outputs zero or empty.
    bool HasAttribute(uint32_t type) const;
    void SetAttribute(uint32_t type, std::string_view value);
    void SetAttribute(uint32_t type, std::span<const uint8_t> value);
    bool GetAttribute(uint32_t type, std::string& value) const;
    // The value in place, until the message changes; empty when absent.
    std::span<const uint8_t> GetAttributeBytes(uint32_t type) const;
    void SetUInt32Attribute(uint32_t type, uint32_t value);
    bool GetUInt32Attribute(uint32_t type, uint32_t& value) const;
    void SetAddressAttribute(uint32_t type, IpPortPair address);
    bool GetAddressAttribute(uint32_t type, IpPortPair& address) const;
    void SetXorAddressAttribute(uint32_t type, IpPortPair address);
    // Masks with the first four bytes of the key in place of the magic cookie.
    void SetXorAddressAttribute(uint32_t type, IpPortPair address, std::string_view key);
    bool GetXorAddressAttribute(uint32_t type, IpPortPair& address) const;
    void SetBWMAddrAttribute(uint32_t type, IpPortPair address);
    void SetError(uint32_t code, std::string_view reason);
    bool GetError(uint32_t& code, std::string& reason) const;
    bool GetError(uint32_t& code) const;
    bool HasValidImplementationVersion() const;
    // The comprehension-required attributes that the engine does not know, as a value for UNKNOWN-ATTRIBUTES.
    bool GetUnknownAttributes(std::string& list) const;

    static bool IsStunPacket(std::span<const uint8_t> bytes);
    static bool HasMagicCookie(std::span<const uint8_t> bytes);

    // The length of the message at the start of the bytes, or one of the three constants: success is > 0.
    int Parse(std::span<const uint8_t> bytes);
    // The bytes of the message that was parsed.
    std::span<const uint8_t> GetRawMessage() const { return m_sRawMessage; }

    // The encoders give no bytes for a message too long for its 16-bit length.
    std::vector<uint8_t> Encode() const;
    // Writes a stored MESSAGE-INTEGRITY as it is, and pads in every dialect.
    std::vector<uint8_t> EncodeKeepAlive() const;
    // Unsigned when there is no USERNAME or the credentials do not pass SASLprep.
    std::vector<uint8_t> EncodeWithMessageIntegrity(std::string_view username, std::string_view password) const;

    // Makes the encoders end an RFC 5389 message with FINGERPRINT: in the MS-OCS dialect only one that carries
    // IMPLEMENTATION-VERSION, as MS-ICE2 peers drop such a message without it. Reset clears it.
    void SetFingerprintAllowed(bool allowed) { m_bFingerprintAllowed = allowed; }
    bool IsFingerprintAllowed() const;

    // Checks the parsed message. An empty realm selects short-term credentials.
    bool IsMessageIntegrityValid(std::string_view username, std::string_view password,
                                 std::string_view realm = {}) const;
    bool IsFingerprintValid() const { return IsFingerprintValid(m_sRawMessage); }
    static bool IsFingerprintValid(std::span<const uint8_t> bytes);

    enum class ETcpFraming {
        LengthOnly,    // RFC 4571
        MsTurnControl, // a STUN message for an MS-TURN server
        MsTurnData,    // end-to-end data through an MS-TURN server
    };
    // Replaces the buffer by its frame. False, and no change, when it is too long for one.
    static bool AddTcpFraming(std::vector<uint8_t>& buffer, ETcpFraming framing);

private:
    enum class EEncoding {
        Ordinary,
        KeepAlive,
    };

    void ParseAttributes(std::span<const uint8_t> message, bool padded);
    std::vector<uint8_t> Serialize(EEncoding encoding) const;
    std::vector<uint8_t> Finish(std::vector<uint8_t> bytes, EEncoding encoding) const;
    bool IsPadded(EEncoding encoding) const;
    static void AppendFingerprint(std::vector<uint8_t>& bytes);

    uint32_t m_nMessageType = EStunUnknownMessage;
    bool m_bRfc5389 = true;
    bool m_bFingerprintAllowed = false;
    bool m_bMsOcs = false;
    std::string m_sTransactionId{kPlaceholderId};
    std::map<uint32_t, std::string> m_mapAttributes;
    std::string m_sRealm;
    std::vector<uint8_t> m_sRawMessage;
    size_t m_nIntegrityOffset = 0; // in m_sRawMessage; 0 when it has no MESSAGE-INTEGRITY
    IpPortPair m_sourceAddrPort{};

    static constexpr std::string_view kPlaceholderId = "123456789012";
};
