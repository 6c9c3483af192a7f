// STUN for scripted servers and peers, written apart from the library's codec so that a mistake in one shows against
// the other. Attributes keep their order and may repeat.
#pragma once

#include "tests/support/Sockets.h"

namespace test {

namespace stun {
enum Type : uint16_t {
    kBinding = 0x0001,
    kAllocate = 0x0003,
    kRefresh = 0x0004,
    kMsSend = 0x0004,
    kMsSetActiveDestination = 0x0006,
    kCreatePermission = 0x0008,
    kChannelBind = 0x0009,
    kBindingIndication = 0x0011,
    kSendIndication = 0x0016,
    kDataIndication = 0x0017,
    kMsDataIndication = 0x0115,
};
constexpr uint16_t Success(uint16_t request)
{
    return request | 0x0100;
}
constexpr uint16_t Error(uint16_t request)
{
    return request | 0x0110;
}

enum Attribute : uint16_t {
    kMappedAddress = 0x0001,
    kUsername = 0x0006,
    kMessageIntegrity = 0x0008,
    kErrorCode = 0x0009,
    kChannelNumber = 0x000C,
    kLifetime = 0x000D,
    kMsAlternateServer = 0x000E,
    kMsMagicCookie = 0x000F,
    kBandwidth = 0x0010,
    kMsDestinationAddress = 0x0011,
    kXorPeerAddress = 0x0012,
    kMsRemoteAddress = 0x0012,
    kData = 0x0013,
    kRealm = 0x0014,
    kMsNonce = 0x0014,
    kNonce = 0x0015,
    kMsRealm = 0x0015,
    kXorRelayedAddress = 0x0016,
    kXorMappedAddress = 0x0020,
    kPriority = 0x0024,
    kUseCandidate = 0x0025,
    kMsVersion = 0x8008,
    kMsXorMappedAddress = 0x8020,
    kSoftware = 0x8022,
    kAlternateServer = 0x8023,
    kFingerprint = 0x8028,
    kIceControlled = 0x8029,
    kIceControlling = 0x802A,
    kOtherAddress = 0x802C,
    kMsSequenceNumber = 0x8050,
    kMsAdmissionControl = 0x8056,
    kMsReservationId = 0x8057,
    kMsReservationAmount = 0x8058,
    kMsRemoteSiteAnswer = 0x805D,
    kMsRemoteRelaySiteAnswer = 0x805E,
    kMsLocalSiteAnswer = 0x805F,
    kMsLocalRelaySiteAnswer = 0x8060,
};
} // namespace stun

std::string BigEndian16(size_t value);
std::string BigEndian32(uint32_t value);
/// The big-endian number in `size` bytes from `offset`; throws beyond the end.
uint32_t ReadNumber(std::string_view bytes, size_t offset, size_t size);
std::string LongTermKey(const std::string& user, const std::string& realm, const std::string& password);

/// A message that leads with MS-TURN's MAGIC-COOKIE attribute is read and written without padding, and signed over
/// its bytes filled up to a multiple of 64.
struct StunPacket {
    /// With the RFC 5389 cookie and a new transaction id.
    explicit StunPacket(uint16_t messageType);
    /// Nothing unless `bytes` are exactly one well-formed message.
    static std::optional<StunPacket> Parse(std::string_view bytes);

    /// Empty answers with this message's transaction id.
    StunPacket Success() const;
    StunPacket Error(int code, const std::string& reason = "Error") const;

    StunPacket& Add(uint16_t attribute, const std::string& value = "");
    StunPacket& AddNumber(uint16_t attribute, uint32_t value);
    StunPacket& AddAddress(uint16_t attribute, const Address& address);
    StunPacket& AddXorAddress(uint16_t attribute, const Address& address);
    /// `key` is the ICE password or a LongTermKey.
    StunPacket& Sign(const std::string& key);
    StunPacket& AddFingerprint();
    /// MS-ICE2 signs over the bytes filled up to a multiple of 64, with a length that already counts the FINGERPRINT
    /// that follows; this adds both.
    StunPacket& SignForMsIce2(const std::string& key);
    std::string Bytes() const;

    std::optional<std::string> Get(uint16_t attribute) const;
    bool Has(uint16_t attribute) const { return Get(attribute).has_value(); }
    std::optional<uint32_t> GetNumber(uint16_t attribute) const;
    std::optional<Address> GetAddress(uint16_t attribute) const;
    std::optional<Address> GetXorAddress(uint16_t attribute) const;
    /// 0 without one.
    int ErrorCode() const;
    bool IsSignedWith(const std::string& key) const;
    bool IsSignedForMsIce2(const std::string& key) const;
    bool HasValidFingerprint() const;
    bool IsMsTurn() const;
    /// The message as it was before `attribute` was added.
    StunPacket Before(uint16_t attribute) const;

    uint16_t type;
    /// All 16 bytes after the length, the cookie included.
    std::string id;
    std::vector<std::pair<uint16_t, std::string>> attributes;

private:
    /// The bytes, with a length field that already counts `size` more.
    std::string BytesAnnouncing(size_t size) const;
};

} // namespace test
