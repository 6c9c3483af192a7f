#include "stun/TurnClient.h"

#include "Sources/log/Log.h"
#include "stun/StunWire.h"

#include <charconv>

using namespace StunWire;

namespace {

// This request numbers its transports itself, not by IP protocol.
constexpr uint32_t kTransportUdp = 0;
constexpr uint32_t kTransportTcp = 1;

constexpr uint8_t kSiteAllowed = 0x80;
constexpr uint8_t kSitePstnFailOver = 0x40;

struct SiteAnswer {
    BwLimits limits;
    bool allowed = false;
    bool failOver = false;
};

std::string SpacedHex(std::span<const uint8_t> bytes)
{
    return ToHex(bytes, EHexCase::Lower, " ");
}

void SetKind(CBaseStunMessage& message, EBwMessageKind kind)
{
    message.SetUInt32Attribute(EStunBWAdmissionControl, static_cast<uint32_t>(kind));
}

void SetAmount(CBaseStunMessage& message, const BwReservationAmount& amount)
{
    std::vector<uint8_t> value;
    for (const uint32_t number : {amount.minSend, amount.maxSend, amount.minReceive, amount.maxReceive})
        PAL::AppendBigEndian32(value, number);
    message.SetAttribute(EStunBWReservationAmount, value);
}

void SetUnlessEmpty(CBaseStunMessage& message, uint32_t type, std::string_view value)
{
    if (!value.empty())
        message.SetAttribute(type, value);
}

void SetLocation(CBaseStunMessage& message, BwLocationProfile location)
{
    const uint8_t value[] = {location.peerLocation, location.selfLocation, location.federation, 0};
    message.SetAttribute(EStunLocationProfile, value);
}

void SetCheckedSite(CBaseStunMessage& message, uint32_t type, std::string_view name, IpPortPair site)
{
    message.SetBWMAddrAttribute(type, site);
    char hex[2 * sizeof site.m_u32Ip];
    const std::string_view address(hex, std::to_chars(hex, std::end(hex), site.m_u32Ip, 16).ptr);
    Log(6, "@ CTurnClient::GenerateAllocateRequest() # Setting attribute ", name, " to ", address, ":", site.m_u16Port);
}

// An answer that is absent or too short allows nothing.
SiteAnswer ReadSiteAnswer(const CBaseStunMessage& message, uint32_t type)
{
    ByteReader reader(message.GetAttributeBytes(type));
    const uint32_t flags = reader.ReadUInt32() >> 24;
    const BwLimits limits{reader.ReadUInt32(), reader.ReadUInt32()};
    if (!reader.IsOk())
        return {};
    const bool allowed = flags & kSiteAllowed;
    return {limits, allowed, !allowed && (flags & kSitePstnFailOver)};
}

BwLimits Lower(BwLimits left, BwLimits right)
{
    return {std::min(left.send, right.send), std::min(left.receive, right.receive)};
}

void ReadSequence(const CBaseStunMessage& message, MsSequence& sequence)
{
    sequence.number = CTurnClient::UpdateMsSequenceNumber(message, sequence.connectionId);
}

} // namespace

void CTurnClient::StartBwRequest(CBaseStunMessage& message, bool msOcs)
{
    message.Start(EStunAllocateRequest);
    m_sBwRequestTransactionId = message.GetTransactionId();
    if (msOcs)
        AddMsMagicCookie(message);
    AddMsCredentials(message);
    message.SetMsOcsMode(msOcs);
}

void CTurnClient::AddBwTrailer(CBaseStunMessage& message, std::string_view sequenceValue, uint32_t serviceQuality) const
{
    if (HasFullCredentials())
        SetUnlessEmpty(message, EStunMsSequenceNumber, sequenceValue);
    AddMsAllocateMarkers(message, serviceQuality);
}

std::vector<uint8_t> CTurnClient::EncodeBwRequest(CBaseStunMessage& message, bool msOcs) const
{
    return EncodeSignedIf(!msOcs || HasFullCredentials(), message);
}

void CTurnClient::AddBwCheck(CBaseStunMessage& message, const BwReservationRequest& reservation)
{
    Log(1, "TURNAllocateRequest()");
    SetKind(message, EBwMessageKind::Check);
    SetAmount(message, reservation.amount);
    SetUnlessEmpty(message, EStunSipCallIdentifier, reservation.sipIdentifier);
    SetLocation(message, reservation.location);
    Log(6, "@ CTurnClient::GenerateAllocateRequest() # Setting attribute EStunBWReservationAmount (0x8058) to ",
        SpacedHex(message.GetAttributeBytes(EStunBWReservationAmount)));

    const IpPortPair remoteRelaySite = reservation.remoteRelaySite.value_or(IpPortPair{});
    m_u32LocalSiteAddress = reservation.localSite.m_u32Ip;
    m_u32RemoteSiteAddress = reservation.remoteSite.m_u32Ip;
    m_u32RemoteRelaySiteAddress = remoteRelaySite.m_u32Ip;
    SetCheckedSite(message, EStunRemoteSiteAddr, "EStunRemoteSiteAddr", reservation.remoteSite);
    if (remoteRelaySite.IsValid())
        SetCheckedSite(message, EStunRemoteRelaySiteAddr, "EStunRemoteRelaySiteAddr", remoteRelaySite);
    SetCheckedSite(message, EStunLocalSiteAddr, "EStunLocalSiteAddr", reservation.localSite);
}

std::vector<uint8_t> CTurnClient::GenerateAllocateRequest(CBaseStunMessage& message, const TurnAllocateRequest& request,
                                                          const BwReservationRequest& reservation, bool reserve,
                                                          const std::optional<QvConnectionReport>& report)
{
    StartBwRequest(message, request.msOcs);
    const bool release = request.lifetime == 0u;
    if (release)
        message.SetUInt32Attribute(EStunLifetime, 0);

    if (release && !request.msOcs) {
        if (report)
            AddConnectionReport(message, *report);
    } else {
        if (request.bandwidth)
            message.SetUInt32Attribute(EStunBandwidth, *request.bandwidth);
        if (!request.msOcs)
            message.SetUInt32Attribute(EStunRequestedTransport, request.udpRelay ? kTransportUdp : kTransportTcp);
        if (request.zeroSequence)
            message.SetUInt32Attribute(EStunMsSequenceNumber, 0);
    }

    if (request.msOcs) {
        if (reserve)
            AddBwCheck(message, reservation);
        AddBwTrailer(message, request.sequenceValue, reservation.serviceQuality);
    }
    return EncodeBwRequest(message, request.msOcs);
}

std::vector<uint8_t> CTurnClient::GenerateAllocateCommitRequest(CBaseStunMessage& message,
                                                                std::string_view sequenceValue,
                                                                const BwReservationRequest& reservation)
{
    StartBwRequest(message, true);
    Log(1, "TURNAllocateCommitRequest()");
    SetKind(message, EBwMessageKind::Commit);
    SetAmount(message, reservation.amount);
    SetUnlessEmpty(message, EStunSipDialogIdentifier, reservation.sipIdentifier);
    SetLocation(message, reservation.location);
    SetUnlessEmpty(message, EStunBWReservationId, m_sReservationId);
    message.SetBWMAddrAttribute(EStunRemoteSiteAddr, reservation.remoteSite);
    if (reservation.remoteRelaySite)
        message.SetBWMAddrAttribute(EStunRemoteRelaySiteAddr, *reservation.remoteRelaySite);
    message.SetBWMAddrAttribute(EStunLocalSiteAddr, reservation.localSite);
    if (reservation.localRelaySite)
        message.SetBWMAddrAttribute(EStunLocalRelaySiteAddr, *reservation.localRelaySite);
    AddBwTrailer(message, sequenceValue, reservation.serviceQuality);
    return EncodeBwRequest(message, true);
}

std::vector<uint8_t> CTurnClient::GenerateAllocateUpdateRequest(
    CBaseStunMessage& message, std::string_view sequenceValue, bool msOcs, const BwReservationAmount& amount,
    uint32_t serviceQuality, const std::optional<BwReservationId>& id, std::string_view sipDialogIdentifier)
{
    StartBwRequest(message, msOcs);
    if (msOcs) {
        Log(1, "TURNAllocateUpdateRequest()");
        SetKind(message, EBwMessageKind::Update);
        if (id) {
            Log(1, "TURNAllocateUpdateRequest(): setting reservation id = ", SpacedHex(*id));
            message.SetAttribute(EStunBWReservationId, *id);
        }
        SetAmount(message, amount);
        SetUnlessEmpty(message, EStunSipDialogIdentifier, sipDialogIdentifier);
        AddBwTrailer(message, sequenceValue, serviceQuality);
    }
    return EncodeBwRequest(message, msOcs);
}

bool CTurnClient::ParseBwReservationCheckResponse(const CBaseStunMessage& message, TurnAllocation& allocation,
                                                  BwCheckResult& check) const
{
    Log(8, "@ CTurnClient::ParseBwReservationCheckResponse()");
    allocation.lifetime = 0;
    check.local.address = check.remote.address = check.remoteRelay.address = 0;
    check.host = check.relay = {};
    if (message.GetType() != EStunAllocateResponse) {
        Log(4, "ERROR @ CTurnClient::ParseBwReservationCheckResponse() # Invalid argument. Message type is not TURN "
               "Allocate Response.");
        return false;
    }
    if (!message.GetUInt32Attribute(EStunLifetime, allocation.lifetime)) {
        Log(4, "ERROR @ CTurnClient::ParseBwReservationCheckResponse() # LIFETIME attribute absent.");
        return false;
    }
    ReadSequence(message, allocation.sequence);
    if (message.GetTransactionId() != m_sBwRequestTransactionId)
        return true;

    const SiteAnswer local = ReadSiteAnswer(message, EStunLocalSiteAnswer);
    const SiteAnswer remote = ReadSiteAnswer(message, EStunRemoteSiteAnswer);
    const SiteAnswer localRelay = ReadSiteAnswer(message, EStunLocalRelaySiteAnswer);
    const SiteAnswer remoteRelay = ReadSiteAnswer(message, EStunRemoteRelaySiteAnswer);
    check.local = {m_u32LocalSiteAddress, local.allowed};
    check.remote = {m_u32RemoteSiteAddress, remote.allowed};
    check.localRelay = {allocation.relayed.m_u32Ip, localRelay.allowed};
    check.remoteRelay = {m_u32RemoteRelaySiteAddress, remoteRelay.allowed};
    check.host = Lower(local.limits, remote.limits);
    check.relay = Lower(localRelay.limits, remoteRelay.limits);
    check.pstnFailOver = local.failOver || remote.failOver;
    return true;
}

bool CTurnClient::ParseMSTURNAllocateResponse(const CBaseStunMessage& message, TurnAllocation& allocation,
                                              BwCheckResult& check) const
{
    Log(8, "@ CTurnClient::ParseMSTURNAllocateResponse()");
    allocation = {};
    const auto absent = [](std::string_view attribute) {
        Log(4, "ERROR @ CTurnClient::ParseMSTURNAllocateResponse() # ", attribute, " absent");
        return false;
    };
    if (!message.GetAddressAttribute(EStunMappedAddress, allocation.relayed))
        return absent("EStunMappedAddress");
    if (!message.GetXorAddressAttribute(EStunMSXorMappedAddress, allocation.mapped))
        return absent("EStunMSXorMappedAddress");
    ParseBwReservationCheckResponse(message, allocation, check);
    if (allocation.lifetime == 0) {
        Log(5, "WARNING @ CTurnClient::ParseMSTURNAllocateResponse() # lifetime found zero, probably TURN allocation "
               "released");
        return true;
    }
    return message.GetUInt32Attribute(EStunBandwidth, allocation.bandwidth) || absent("EStunBandwidth");
}

bool CTurnClient::ParseAllocateCommitResponse(const CBaseStunMessage& message, TurnAllocation& allocation,
                                              BwReservationId& id) const
{
    Log(8, "@ CTurnClient::ParseAllocateCommitResponse()");
    allocation = {};
    if (message.GetType() != EStunAllocateResponse) {
        Log(4, "ERROR @ CTurnClient::ParseAllocateCommitResponse() # Not TURN Allocate Success Response.");
        return false;
    }
    ReadSequence(message, allocation.sequence);
    if (!message.GetUInt32Attribute(EStunLifetime, allocation.lifetime))
        Log(5, "WARNING @ CTurnClient::ParseAllocateCommitResponse() # Attribute LIFETIME is absent.");
    if (!message.IsMessageIntegrityValid(m_sUsername, m_sPassword, m_sRealm))
        Log(5, "WARNING @ CTurnClient::ParseAllocateCommitResponse() # Message integrity found invalid.");

    const auto value = message.GetAttributeBytes(EStunBWReservationId);
    if (value.size() < id.size()) {
        Log(4, "ERROR @ CTurnClient::ParseAllocateCommitResponse() # No reservation ID in response message");
        return false;
    }
    std::copy_n(value.begin(), id.size(), id.begin());
    Log(6, "@ CTurnClient::ParseAllocateCommitResponse() # Retrieved reservation ID = ", SpacedHex(id));
    return true;
}

bool CTurnClient::ParseAllocateUpdateResponse(const CBaseStunMessage& message, TurnAllocation& allocation,
                                              BwLimits& limits)
{
    Log(8, "@ CTurnClient::ParseAllocateUpdateResponse()");
    allocation = {};
    limits = {};
    if (message.GetType() != EStunAllocateResponse) {
        Log(4, "ERROR @ CTurnClient::ParseAllocateUpdateResponse() # Received data is not TURN Allocate Response.");
        return false;
    }
    ReadSequence(message, allocation.sequence);
    if (!message.GetUInt32Attribute(EStunLifetime, allocation.lifetime)) {
        Log(4,
            "ERROR @ CTurnClient::ParseAllocateUpdateResponse() # Attribute LIFETIME is absent in BW update response.");
        return false;
    }
    if (allocation.lifetime != 0)
        message.GetUInt32Attribute(EStunBandwidth, allocation.bandwidth);

    ByteReader reader(message.GetAttributeBytes(EStunBWReservationAmount));
    const BwReservationAmount granted{reader.ReadUInt32(), reader.ReadUInt32(), reader.ReadUInt32(),
                                      reader.ReadUInt32()};
    if (!reader.IsOk())
        return false;
    limits = {granted.maxSend, granted.maxReceive};
    Log(6, "@ CTurnClient::ParseAllocateUpdateResponse() # Maximum bandwidth for send = ", limits.send,
        ", receive = ", limits.receive);
    return true;
}
