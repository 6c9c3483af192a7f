/*
 * Reads what a TURN server sends back, checking that a message has the expected type and the
 * attributes its reader needs. Responses arrive as decoded CBaseStunMessage objects, and false
 * means that the output may be filled in part and must not be used. Relayed data is read from raw
 * bytes instead, and the payload is returned as a view into the caller's buffer, which therefore
 * has to outlive it.
 */
#include "stun/TurnClient.h"

#include "Sources/log/Log.h"
#include "stun/StunWire.h"

using namespace StunWire;

namespace {

constexpr uint32_t kNoSequenceNumber = 0xFFFFFFFF;

// A value too short to hold the counter counts as absent.
bool ReadSequence(const CBaseStunMessage& message, MsSequence& sequence)
{
    // Both reads are made before the reader is asked once whether they fitted, so a short value
    // leaves the caller's sequence untouched.
    ByteReader reader(message.GetAttributeBytes(EStunMsSequenceNumber));
    const std::string_view connectionId = reader.ReadText(MsSequence::kConnectionIdSize);
    const uint32_t number = reader.ReadUInt32();
    if (reader.IsOk())
        sequence = {std::string(connectionId), number};
    return reader.IsOk();
}

bool ReadMsAllocation(const CBaseStunMessage& message, TurnAllocation& allocation)
{
    // Bandwidth is required unless the lifetime is 0. In this variant MAPPED-ADDRESS holds the
    // relayed address, and the client's own mapped address comes in the XOR attribute.
    return (allocation.lifetime == 0 || message.GetUInt32Attribute(EStunBandwidth, allocation.bandwidth)) &&
           message.GetAddressAttribute(EStunMappedAddress, allocation.relayed) &&
           message.GetXorAddressAttribute(EStunMSXorMappedAddress, allocation.mapped) &&
           ReadSequence(message, allocation.sequence);
}

bool ReadStandardAllocation(const CBaseStunMessage& message, TurnAllocation& allocation)
{
    // An allocation that has ended has no addresses to report, so they keep their defaults and the
    // response still counts as good.
    if (allocation.lifetime == 0)
        return true;
    uint32_t signal = 0;
    // The result is ignored because the attribute is optional here; a missing one is no failure.
    message.GetUInt32Attribute(EStunMsSequenceNumber, signal);
    allocation.signal = signal == 1;
    return message.GetXorAddressAttribute(EStunXorRelayedAddress, allocation.relayed) &&
           message.GetXorAddressAttribute(EStunXorMappedAddress, allocation.mapped);
}

bool ReadPeer(const CBaseStunMessage& message, uint32_t expectedType, IpPortPair& peer)
{
    return message.GetType() == expectedType && message.GetXorAddressAttribute(EStunXorPeerAddress, peer);
}

} // namespace

uint32_t CTurnClient::UpdateMsSequenceNumber(const CBaseStunMessage& message, std::string& connectionId)
{
    MsSequence sequence;
    // If the attribute is missing, connectionId keeps its old value and the caller sees
    // kNoSequenceNumber.
    if (!ReadSequence(message, sequence)) {
        Log(4, "ERROR @ CTurnClient::UpdateMsSequenceNumber() # MS-SEQUENNCE-NUMBER attribute absent.");
        return kNoSequenceNumber;
    }
    Log(1, "@ CTurnClient::UpdateMsSequenceNumber() # MS-SEQUENCE-NUMBER attribute value : ", sequence.number);
    connectionId = sequence.connectionId;
    return sequence.number;
}

bool CTurnClient::ParseAllocateResponse(const CBaseStunMessage& message, bool msOcs, TurnAllocation& allocation)
{
    if (msOcs)
        Log(9, "CTurnClient::ParseAllocateResponse");
    // Clears what an earlier response left. The lifetime is then read before the rest, because
    // both readers decide by it which attributes they require.
    allocation = {};
    if (message.GetType() != EStunAllocateResponse || !message.GetUInt32Attribute(EStunLifetime, allocation.lifetime))
        return false;
    return msOcs ? ReadMsAllocation(message, allocation) : ReadStandardAllocation(message, allocation);
}

bool CTurnClient::ParseMSTURNAllocateErrorResponse(const CBaseStunMessage& message, TurnChallenge& challenge)
{
    if (message.GetType() != EStunAllocateErrorResponse)
        return false;
    uint32_t code = 0;
    std::string reason;
    // The code is logged but decides nothing: an allocate error with both nonce and realm counts
    // as a challenge. The alternate server is optional.
    message.GetError(code, reason);
    Log(1, "@ CTurnClient::ParseMSTURNAllocateErrorResponse() # Error code = ", code, ", Reason phrase = ", reason);

    // The log lines name the attribute that has the missing number in standard TURN.
    if (!message.GetAttribute(EStunMsNonce, challenge.nonce)) {
        Log(1, "@CTurnClient::ParseMSTURNAllocateErrorResponse EStunRealm");
        return false;
    }
    if (!message.GetAttribute(EStunMsRealm, challenge.realm)) {
        Log(1, "@CTurnClient::ParseMSTURNAllocateErrorResponse EStunNonce");
        return false;
    }
    if (!message.GetAddressAttribute(EStunMsAlternateServer, challenge.alternateServer))
        Log(1, "@CTurnClient::ParseMSTURNAllocateErrorResponse Alternate Server Address attribute is not available in "
               "response");
    return true;
}

bool CTurnClient::ParseRefreshResponse(const CBaseStunMessage& message, uint32_t& lifetime)
{
    // A message of another type thus yields 0 and not the caller's old lifetime.
    lifetime = 0;
    return message.GetType() == EStunRefreshResponse && message.GetUInt32Attribute(EStunLifetime, lifetime);
}

bool CTurnClient::IsSetActiveDestinationResponse(const CBaseStunMessage& message)
{
    return message.GetType() == EStunSetActiveDestinationResponse;
}

bool CTurnClient::ParseMsConnectResponse(const CBaseStunMessage& message, IpPortPair& peer)
{
    return ReadPeer(message, EStunConnectResponse, peer);
}

bool CTurnClient::ParseMsConnectErrorResponse(const CBaseStunMessage& message, IpPortPair& peer)
{
    return ReadPeer(message, EStunConnectErrorResponse, peer);
}

bool CTurnClient::ParseConnectStatusIndication(const CBaseStunMessage& message, uint32_t& status, IpPortPair& peer)
{
    return ReadPeer(message, EStunConnectStatusIndication, peer) &&
           message.GetUInt32Attribute(EStunConnectStatus, status);
}

bool CTurnClient::ParseDataIndication(std::span<const uint8_t> bytes, bool msOcs, std::span<const uint8_t>& data,
                                      IpPortPair& peer)
{
    // The header must be there before its length field can be read. With a length of 16, a 20-byte
    // header needs 36 bytes; bytes beyond that are cut off below.
    if (bytes.size() < kStunHeaderSize || bytes.size() < kStunHeaderSize + LengthField(bytes))
        return false;
    const auto message = bytes.first(kStunHeaderSize + LengthField(bytes));
    // Settled before the walk, since it affects where the next attribute starts.
    const std::optional<bool> padded = FindPadding(message, msOcs);
    if (!padded)
        return false;
    LogReceived(message, *padded);

    // Optionals tell an empty payload, which is accepted, from a missing one. If an attribute is
    // repeated, the first one counts.
    std::optional<std::span<const uint8_t>> payload, address;
    WalkAttributes(message, *padded, [&](uint32_t type, std::span<const uint8_t> value) {
        if (type == EStunData && !payload)
            payload = value;
        else if (type == EStunXorPeerAddress && !address)
            address = value;
    });
    if (!payload || !address || !ReadAddress(*address, peer))
        return false;
    data = *payload;
    // In MS-OCS mode the address is taken as it stands, despite the attribute's name. XorAddress
    // undoes itself, so the call that encodes a peer for sending also decodes it here.
    if (!msOcs)
        peer = XorAddress(peer);
    return true;
}

bool CTurnClient::ParseChannelDataMessage(std::span<const uint8_t> bytes, uint16_t& channel,
                                          std::span<const uint8_t>& data)
{
    // Reads past the end show up in the final check, so channel and data are set even when the
    // result is false. For 40 00 00 03 the next three bytes are the data, and padding after them
    // is ignored.
    ByteReader reader(bytes);
    channel = reader.ReadUInt16();
    data = reader.ReadBytes(reader.ReadUInt16());
    return reader.IsOk() && IsChannelNumber(channel);
}
