/*
 * Builds the messages that a TURN client sends, for standard TURN and for Microsoft's MS-TURN
 * variant. Most builders start the caller's CBaseStunMessage with a type, add attributes and then
 * credentials, and encode last, because the signature has to cover what was added before it.
 * Credentials are read from the client and not changed here, while the caller keeps the MS-TURN
 * sequence and advances it with IncrementMsSequenceNumber. An empty vector or false means that
 * there is nothing to send. Send indications and channel data bypass the message object and go
 * straight into a buffer.
 */
#include "stun/TurnClient.h"

#include "Sources/log/Log.h"
#include "Sources/pal/Random.h"
#include "stun/StunWire.h"

using namespace StunWire;

namespace {

constexpr uint32_t kMsTurnMagicCookie = 0x72C64BC6;
constexpr uint32_t kMsVersion = 2;
constexpr uint32_t kMsAllocateMarker = 1;
constexpr uint32_t kDefaultServiceQuality = 1;
constexpr uint32_t kHighestServiceQuality = 2;
// REQUESTED-TRANSPORT has the IP protocol number in its top byte and zeros in the other three:
// UDP, 17, becomes 0x11000000 and TCP, 6, becomes 0x06000000.
constexpr uint32_t kRequestUdp = 17u << 24;
constexpr uint32_t kRequestTcp = 6u << 24;
constexpr uint8_t kEvenPortWantsNext = 2;
constexpr uint8_t kEvenPortReserveBit = 0x80;

} // namespace

void CTurnClient::AddCredentials(CBaseStunMessage& message) const
{
    if (HasFullCredentials()) {
        message.SetAttribute(EStunUsername, m_sUsername);
        message.SetAttribute(EStunNonce, m_sNonce);
    }
    if (m_bRealmSet)
        message.SetAttribute(EStunRealm, m_sRealm);
}

void CTurnClient::AddMsCredentials(CBaseStunMessage& message) const
{
    // The username goes out even before the server's challenge; realm and nonce, which
    // ParseMSTURNAllocateErrorResponse reads from that challenge, wait until the credentials are
    // complete.
    if (m_bUsernamePasswordSet)
        message.SetAttribute(EStunUsername, m_sUsername);
    if (HasFullCredentials()) {
        message.SetAttribute(EStunMsRealm, m_sRealm);
        message.SetAttribute(EStunMsNonce, m_sNonce);
    }
}

// Requests within an MS-TURN allocation are signed with the realm, but carry neither it nor a nonce.
void CTurnClient::AddMsSessionAttributes(CBaseStunMessage& message, std::string_view sequenceValue) const
{
    AddMsMagicCookie(message);
    if (m_bUsernamePasswordSet)
        message.SetAttribute(EStunUsername, m_sUsername);
    message.SetAttribute(EStunMsSequenceNumber, sequenceValue);
    message.SetUInt32Attribute(EStunMsVersion, kMsVersion);
    message.SetRealm(m_sRealm);
    message.SetMsOcsMode(true);
}

void CTurnClient::AddMsMagicCookie(CBaseStunMessage& message)
{
    message.SetUInt32Attribute(EStunMagicCookie, kMsTurnMagicCookie);
}

void CTurnClient::AddMsAllocateMarkers(CBaseStunMessage& message, uint32_t serviceQuality)
{
    message.SetUInt32Attribute(EStunMsAllocateMarker, kMsAllocateMarker);
    message.SetUInt32Attribute(EStunMsVersion, kMsVersion);
    // Zero leaves the attribute out, while a value above the highest is sent as 0. The level sits
    // in the upper 16 bits, so 1 becomes 0x00010000.
    if (serviceQuality != 0)
        message.SetUInt32Attribute(EStunMsServiceQuality,
                                   serviceQuality <= kHighestServiceQuality ? serviceQuality << 16 : 0);
}

void CTurnClient::AddConnectionReport(CBaseStunMessage& message, const QvConnectionReport& report)
{
    // Four single bytes, then the flags as a big-endian word: eight bytes, of which flags of 5
    // make the last four 00 00 00 05.
    std::vector<uint8_t> value{report.version, report.connectionKind, report.udpFirewallType, report.tcpFirewallType};
    PAL::AppendBigEndian32(value, report.flags);
    message.SetAttribute(EStunConnectionReport, value);
}

std::vector<uint8_t> CTurnClient::EncodeSignedIf(bool sign, const CBaseStunMessage& message) const
{
    return sign ? message.EncodeWithMessageIntegrity(m_sUsername, m_sPassword) : message.Encode();
}

// Common ending of the refresh, permission and channel requests, called once their own attributes
// are in place. A token takes the place of the signature: with one set the message is encoded
// unsigned, even if the credentials are complete.
std::vector<uint8_t> CTurnClient::EncodeWithCredentials(CBaseStunMessage& message) const
{
    AddCredentials(message);
    if (m_bTokenSet)
        message.SetAttribute(EStunAuthenticationToken, m_sAuthenticationToken);
    return EncodeSignedIf(HasFullCredentials() && !m_bTokenSet, message);
}

std::vector<uint8_t> CTurnClient::GenerateAllocateRequest(CBaseStunMessage& message,
                                                          const TurnAllocateRequest& request) const
{
    Log(1, "@GenerateAllocateRequest:: Mode MS-OCS is ", request.msOcs ? "Enabled" : "Disabled");
    message.Start(EStunAllocateRequest);
    if (request.lifetime)
        message.SetUInt32Attribute(EStunLifetime, *request.lifetime);
    if (request.zeroSequence)
        message.SetUInt32Attribute(EStunMsSequenceNumber, 0);
    return request.msOcs ? FinishMsAllocateRequest(message, request) : FinishAllocateRequest(message, request);
}

std::vector<uint8_t> CTurnClient::FinishAllocateRequest(CBaseStunMessage& message,
                                                        const TurnAllocateRequest& request) const
{
    if (request.addSoftware)
        message.SetAttribute(EStunSoftware, kStunSoftware);
    // The request's own bit 2 is translated to the wire's top bit, which asks the server to
    // reserve the next port as well: 1 is sent as 0x00, 2 and 3 as 0x80.
    if (request.evenPort != 0) {
        const uint8_t value[] = {request.evenPort & kEvenPortWantsNext ? kEvenPortReserveBit : uint8_t{0}};
        message.SetAttribute(EStunEvenPort, value);
    }
    if (request.dontFragment)
        message.SetAttribute(EStunDontFragment, "");
    message.SetUInt32Attribute(EStunRequestedTransport, request.udpRelay ? kRequestUdp : kRequestTcp);
    // Without enforced authentication the request goes out bare, even if credentials or a token
    // are set.
    if (!m_bAuthenticationEnforced)
        return message.Encode();

    if (m_bTokenSet)
        message.SetAttribute(EStunAuthenticationToken, m_sAuthenticationToken);
    else if (HasFullCredentials())
        AddCredentials(message);
    // Serves the branches that skip AddCredentials: a request with a token, or without complete
    // credentials, still names the realm.
    if (!m_sRealm.empty())
        message.SetAttribute(EStunRealm, m_sRealm);
    return EncodeSignedIf(HasFullCredentials() && !m_bTokenSet, message);
}

std::vector<uint8_t> CTurnClient::FinishMsAllocateRequest(CBaseStunMessage& message,
                                                          const TurnAllocateRequest& request) const
{
    AddMsMagicCookie(message);
    AddMsCredentials(message);
    if (request.bandwidth)
        message.SetUInt32Attribute(EStunBandwidth, *request.bandwidth);
    // Without a lifetime, sequenceValue is ignored.
    if (request.lifetime)
        message.SetAttribute(EStunMsSequenceNumber, request.sequenceValue);
    AddMsAllocateMarkers(message, kDefaultServiceQuality);
    message.SetMsOcsMode(true);
    return EncodeSignedIf(HasFullCredentials(), message);
}

std::vector<uint8_t> CTurnClient::GenerateRefreshRequest(CBaseStunMessage& message, std::optional<uint32_t> lifetime,
                                                         bool addSoftware,
                                                         const std::optional<QvConnectionReport>& report) const
{
    message.Start(EStunRefreshRequest);
    if (lifetime)
        message.SetUInt32Attribute(EStunLifetime, *lifetime);
    if (addSoftware)
        message.SetAttribute(EStunSoftware, kStunSoftware);
    // A lifetime of 0 releases the allocation, and the report goes with that request alone. An
    // unset lifetime does not compare equal to 0, so it drops the report.
    if (lifetime == 0u && report)
        AddConnectionReport(message, *report);
    return EncodeWithCredentials(message);
}

std::vector<uint8_t> CTurnClient::GenerateCreatePermissionRequest(CBaseStunMessage& message, uint32_t peerAddress) const
{
    message.Start(EStunCreatePermissionRequest);
    // The port is 0 because a permission covers the peer's address whatever its port.
    message.SetXorAddressAttribute(EStunXorPeerAddress, {peerAddress, 0});
    return EncodeWithCredentials(message);
}

std::vector<uint8_t> CTurnClient::GenerateChannelBindRequest(CBaseStunMessage& message, uint16_t channel,
                                                             IpPortPair peer) const
{
    // Comes before the check, so that a refused channel does not leave the previous request in the
    // message.
    message.Reset();
    if (!IsChannelNumber(channel))
        return {};
    message.Start(EStunChannelBindRequest);
    // The channel fills the upper 16 bits and the rest stays zero: 0x4000 is sent as 0x40000000.
    message.SetUInt32Attribute(EStunChannelNumber, uint32_t{channel} << 16);
    message.SetXorAddressAttribute(EStunXorPeerAddress, peer);
    return EncodeWithCredentials(message);
}

// RFC 6062 allows no request without long-term credentials.
std::vector<uint8_t> CTurnClient::EncodeTcpRelayRequest(CBaseStunMessage& message, std::string_view builder) const
{
    // The callers have already started the message, so the empty result, not the state of the
    // message, tells that nothing may be sent.
    if (!HasFullCredentials()) {
        Log(9, builder, "### Auth info missing");
        return {};
    }
    AddCredentials(message);
    return message.EncodeWithMessageIntegrity(m_sUsername, m_sPassword);
}

std::vector<uint8_t> CTurnClient::GenerateConnectTCPRequest(CBaseStunMessage& message, IpPortPair peer) const
{
    message.Start(EStunConnectTcpRequest);
    message.SetXorAddressAttribute(EStunXorPeerAddress, peer);
    return EncodeTcpRelayRequest(message, "CTurnClient::GenerateConnectTCPRequest");
}

std::vector<uint8_t> CTurnClient::GenerateConnectionBindRequest(CBaseStunMessage& message,
                                                                std::string_view connectionId) const
{
    // No XOR-PEER-ADDRESS: servers answer 420 to it.
    message.Start(EStunConnectionBindRequest);
    message.SetAttribute(EStunConnectionId, connectionId);
    return EncodeTcpRelayRequest(message, "CTurnClient::GenerateConnectionBindRequest");
}

bool CTurnClient::GenerateSendIndication(std::vector<uint8_t>& out, IpPortPair peer, std::span<const uint8_t> data,
                                         bool dontFragment)
{
    // Old bytes in a reused buffer need no clearing, since the header is overwritten field by
    // field, its length last. The transaction ID has to be filled in before the first attribute,
    // because it is found as the end of the buffer.
    out.resize(kStunHeaderSize);
    PAL::WriteBigEndian16(out.data(), EStunSendIndication);
    PAL::WriteBigEndian32(&out[kCookieOffset], kStunMagicCookie);
    PAL::RandomBytes(std::span(out).last(kTransactionIdSize));
    AppendAttribute(out, EStunXorPeerAddress, WriteAddress(XorAddress(peer)), EPadding::Uncounted);
    AppendAttribute(out, EStunData, data, EPadding::Uncounted);
    if (dontFragment)
        AppendAttribute(out, EStunDontFragment, {}, EPadding::Uncounted);
    // The length is known once the last attribute is in. The buffer is not cleared on failure, so
    // the caller has to go by the result.
    if (!SetLengthField(out))
        return false;
    LogSent(out, true);
    return true;
}

bool CTurnClient::GenerateChannelDataMessage(std::vector<uint8_t>& out, uint16_t channel, std::span<const uint8_t> data)
{
    // Emptied first, so that data too long for the length field leaves no old message behind. The
    // channel is not checked here.
    out.clear();
    if (data.size() > kStunMaxLength)
        return false;
    // ChannelData has the layout of an attribute.
    AppendAttribute(out, channel, data, EPadding::Uncounted);
    return true;
}

std::vector<uint8_t> CTurnClient::GenerateMsTurnSendRequest(CBaseStunMessage& message, IpPortPair peer,
                                                            std::string_view sequenceValue,
                                                            std::span<const uint8_t> data) const
{
    message.Start(EStunMsSendRequest);
    AddMsSessionAttributes(message, sequenceValue);
    message.SetAddressAttribute(EStunDestinationAddress, peer);
    message.SetAttribute(EStunData, data);
    return message.EncodeWithMessageIntegrity(m_sUsername, m_sPassword);
}

std::vector<uint8_t> CTurnClient::GenerateSetActiveDestinationRequest(CBaseStunMessage& message,
                                                                      std::optional<IpPortPair> peer,
                                                                      std::string_view sequenceValue, bool msOcs) const
{
    message.Start(EStunSetActiveDestinationRequest);
    // Outside MS-OCS mode the request is unsigned, sequenceValue is ignored and the peer travels
    // under another attribute type. Without a peer the address is left out in both modes.
    if (msOcs)
        AddMsSessionAttributes(message, sequenceValue);
    if (peer)
        message.SetAddressAttribute(msOcs ? EStunDestinationAddress : EStunMsRemoteAddress, *peer);
    return EncodeSignedIf(msOcs, message);
}

std::vector<uint8_t> CTurnClient::GenerateMsConnectRequest(CBaseStunMessage& message, IpPortPair peer)
{
    message.Start(EStunConnectRequest);
    message.SetXorAddressAttribute(EStunXorPeerAddress, peer);
    return message.Encode();
}

// Returns raw bytes in the layout that ReadSequence reads: the connection ID, cut or zero-filled
// to its fixed size, then the counter. The counter is raised before it is written, so a stored 7
// is sent as 8 and stays 8; each call uses up a number.
std::string CTurnClient::IncrementMsSequenceNumber(MsSequence& sequence)
{
    std::vector<uint8_t> value(sequence.connectionId.begin(), sequence.connectionId.end());
    value.resize(MsSequence::kConnectionIdSize);
    PAL::AppendBigEndian32(value, ++sequence.number);
    return std::string(PAL::AsText(value));
}
