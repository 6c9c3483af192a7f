#include "stun/StunMessage.h"

#include "Sources/log/Log.h"
#include "Sources/pal/Random.h"
#include "stun/StunWire.h"

using namespace StunWire;

namespace {

constexpr uint32_t kTypeMask = 0x3FFF;
constexpr uint32_t kAttributeMask = 0xFFFF;
constexpr uint32_t kFirstOptionalAttribute = 0x8000;
constexpr size_t kErrorHeaderSize = 4;
constexpr uint32_t kErrorClassMask = 7;

bool IsKnownAttribute(uint32_t type)
{
    constexpr std::pair<uint32_t, uint32_t> kKnown[] = {
        {EStunMappedAddress, EStunMappedAddress},
        {EStunChangeRequest, EStunChangeRequest},
        {EStunUsername, EStunUnknownAttributes},
        {EStunChannelNumber, EStunLifetime},
        {EStunXorPeerAddress, EStunXorRelayedAddress},
        {EStunEvenPort, EStunDontFragment},
        {EStunXorMappedAddress, EStunXorMappedAddress},
        {EStunReservationToken, EStunResponseTarget},
        {EStunDnsName, EStunDnsSrvQuery},
    };
    return std::any_of(std::begin(kKnown), std::end(kKnown),
                       [type](const auto& range) { return range.first <= type && type <= range.second; });
}

} // namespace

void CBaseStunMessage::Reset()
{
    m_nMessageType = EStunUnknownMessage;
    m_bRfc5389 = true;
    m_bFingerprintAllowed = false;
    m_sTransactionId = kPlaceholderId;
    m_mapAttributes.clear();
    m_sRawMessage.clear();
    m_nIntegrityOffset = 0;
}

void CBaseStunMessage::Start(uint32_t type)
{
    Reset();
    SetType(type);
    GenerateTransactionId(true);
}

void CBaseStunMessage::SetType(uint32_t type)
{
    m_nMessageType = type & kTypeMask;
}

std::string_view CBaseStunMessage::GetTypeName(uint32_t type)
{
    switch (type) {
    case EStunUnknownMessage: return "unknownMessage";
    case EStunBindingRequest: return "BindingRequest";
    case EStunAllocateRequest: return "AllocateRequest";
    case EStunRefreshRequest: return "RefreshRequest";
    case EStunSetActiveDestinationRequest: return "SetActiveDestinationRequest";
    case EStunConnectRequest: return "ConnectRequest";
    case EStunCreatePermissionRequest: return "CreatePermissionRequest";
    case EStunChannelBindRequest: return "ChannelBindRequest";
    case EStunBindingIndication: return "BindingIndication";
    case EStunSendIndication: return "SendIndication";
    case EStunDataIndication: return "DataIndication";
    case EStunConnectStatusIndication: return "ConnectStatusIndication";
    case EStunSessionInfoIndication: return "SessionInfoIndication";
    case EStunBindingResponse: return "BindingResponse";
    case EStunAllocateResponse: return "AllocateResponse";
    case EStunRefreshResponse: return "RefreshResponse";
    case EStunSetActiveDestinationResponse: return "SetActiveDestinationResponse";
    case EStunConnectResponse: return "ConnectResponse";
    case EStunCreatePermissionResponse: return "CreatePermissionResponse";
    case EStunChannelBindResponse: return "ChannelBindResponse";
    case EStunBindingErrorResponse: return "BindingErrorResponse";
    case EStunAllocateErrorResponse: return "AllocateErrorResponse";
    case EStunRefreshErrorResponse: return "RefreshErrorResponse";
    case EStunMsDataIndication: return "MsDataIndication";
    case EStunSetActiveDestinationErrorResponse: return "SetActiveDestinationErrorResponse";
    case EStunConnectErrorResponse: return "ConnectErrorResponse";
    case EStunCreatePermissionErrorResponse: return "CreatePermissionErrorResponse";
    case EStunChannelBindErrorResponse: return "ChannelBindErrorResponse";
    default: return "";
    }
}

const std::string& CBaseStunMessage::GenerateTransactionId(bool rfc5389)
{
    SetTransactionId(PAL::RandomString(rfc5389 ? kTransactionIdSize : kRfc3489TransactionIdSize));
    return m_sTransactionId;
}

bool CBaseStunMessage::SetTransactionId(std::string_view id)
{
    if (id.size() != kTransactionIdSize && id.size() != kRfc3489TransactionIdSize)
        return false;
    m_bRfc5389 = id.size() == kTransactionIdSize;
    m_sTransactionId = id;
    return true;
}

std::string CBaseStunMessage::GetTransactionIdHex() const
{
    return ToHex(PAL::AsBytes(m_sTransactionId), EHexCase::Upper, "");
}

bool CBaseStunMessage::HasAttribute(uint32_t type) const
{
    return m_mapAttributes.contains(type & kAttributeMask);
}

void CBaseStunMessage::SetAttribute(uint32_t type, std::string_view value)
{
    m_mapAttributes[type & kAttributeMask] = value;
}

void CBaseStunMessage::SetAttribute(uint32_t type, std::span<const uint8_t> value)
{
    SetAttribute(type, PAL::AsText(value));
}

std::span<const uint8_t> CBaseStunMessage::GetAttributeBytes(uint32_t type) const
{
    const auto attribute = m_mapAttributes.find(type & kAttributeMask);
    return attribute == m_mapAttributes.end() ? std::span<const uint8_t>() : PAL::AsBytes(attribute->second);
}

bool CBaseStunMessage::GetAttribute(uint32_t type, std::string& value) const
{
    value = PAL::AsText(GetAttributeBytes(type));
    return HasAttribute(type);
}

void CBaseStunMessage::SetUInt32Attribute(uint32_t type, uint32_t value)
{
    std::array<uint8_t, sizeof value> bytes;
    PAL::WriteBigEndian32(bytes.data(), value);
    SetAttribute(type, bytes);
}

bool CBaseStunMessage::GetUInt32Attribute(uint32_t type, uint32_t& value) const
{
    const auto bytes = GetAttributeBytes(type);
    const bool valid = bytes.size() == sizeof value;
    value = valid ? PAL::ReadBigEndian32(bytes.data()) : 0;
    return valid;
}

void CBaseStunMessage::SetAddressAttribute(uint32_t type, IpPortPair address)
{
    SetAttribute(type, WriteAddress(address));
}

bool CBaseStunMessage::GetAddressAttribute(uint32_t type, IpPortPair& address) const
{
    return ReadAddress(GetAttributeBytes(type), address);
}

void CBaseStunMessage::SetXorAddressAttribute(uint32_t type, IpPortPair address)
{
    SetAddressAttribute(type, XorAddress(address));
}

void CBaseStunMessage::SetXorAddressAttribute(uint32_t type, IpPortPair address, std::string_view key)
{
    SetAddressAttribute(type, XorAddress(address, ByteReader(PAL::AsBytes(key)).ReadUInt32()));
}

bool CBaseStunMessage::GetXorAddressAttribute(uint32_t type, IpPortPair& address) const
{
    if (!GetAddressAttribute(type, address))
        return false;
    address = XorAddress(address);
    return true;
}

void CBaseStunMessage::SetBWMAddrAttribute(uint32_t type, IpPortPair address)
{
    Log(6, "@ CBaseStunMessage::SetBWMAddrAttribute() # ", address);
    SetXorAddressAttribute(type, address);
}

void CBaseStunMessage::SetError(uint32_t code, std::string_view reason)
{
    std::string value{0, 0, static_cast<char>(code / 100 & kErrorClassMask), static_cast<char>(code % 100)};
    SetAttribute(EStunErrorCode, value.append(reason));
}

bool CBaseStunMessage::GetError(uint32_t& code, std::string& reason) const
{
    const bool valid = GetError(code);
    reason = valid ? PAL::AsText(GetAttributeBytes(EStunErrorCode).subspan(kErrorHeaderSize)) : "";
    return valid;
}

bool CBaseStunMessage::GetError(uint32_t& code) const
{
    const auto value = GetAttributeBytes(EStunErrorCode);
    const bool valid = value.size() >= kErrorHeaderSize;
    code = valid ? (value[2] & kErrorClassMask) * 100 + value[3] : 0;
    return valid;
}

bool CBaseStunMessage::HasValidImplementationVersion() const
{
    if (!HasAttribute(EStunImplementationVersion)) {
        Log(6, "@ CBaseStunMessage::HasValidImplementationVersion() # ICE message has NO implementation-version");
        return false;
    }
    const uint32_t version = ByteReader(GetAttributeBytes(EStunImplementationVersion)).ReadUInt32();
    if (version == 1 || version == 2)
        return true;
    Log(6, "@ CBaseStunMessage::HasValidImplementationVersion() # invalid value for IMPLEMENTATION-VERSION");
    return false;
}

bool CBaseStunMessage::GetUnknownAttributes(std::string& list) const
{
    std::vector<uint8_t> types;
    uint16_t last = 0;
    for (const auto& attribute : m_mapAttributes) {
        if (attribute.first >= kFirstOptionalAttribute || IsKnownAttribute(attribute.first))
            continue;
        last = static_cast<uint16_t>(attribute.first);
        PAL::AppendBigEndian16(types, last);
    }
    // RFC 3489 has no padding, so it fills the last word with a repetition.
    if (types.size() % 4 != 0)
        PAL::AppendBigEndian16(types, last);
    list = PAL::AsText(types);
    return !list.empty();
}
