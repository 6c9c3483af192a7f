// The numbers of STUN, TURN and MS-TURN, and the plain values that their messages carry.
// Nothing here has state: any thread may use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

enum EStunMessageType : uint32_t {
    EStunUnknownMessage = 0x0000,
    EStunBindingRequest = 0x0001,
    EStunAllocateRequest = 0x0003,
    EStunRefreshRequest = 0x0004,
    EStunMsSendRequest = 0x0004,
    EStunSetActiveDestinationRequest = 0x0006,
    EStunConnectRequest = 0x0007, // MS-TURN
    EStunCreatePermissionRequest = 0x0008,
    EStunChannelBindRequest = 0x0009,
    EStunConnectTcpRequest = 0x000A, // RFC 6062
    EStunConnectionBindRequest = 0x000B,

    EStunBindingIndication = 0x0011,
    EStunSendIndication = 0x0016,
    EStunDataIndication = 0x0017,
    EStunConnectStatusIndication = 0x0019,
    EStunSessionInfoIndication = 0x001B,
    EStunConnectionAttemptIndication = 0x001C,
    EStunMsDataIndication = 0x0115,

    EStunBindingResponse = 0x0101,
    EStunAllocateResponse = 0x0103,
    EStunRefreshResponse = 0x0104,
    EStunSetActiveDestinationResponse = 0x0106,
    EStunConnectResponse = 0x0107,
    EStunCreatePermissionResponse = 0x0108,
    EStunChannelBindResponse = 0x0109,
    EStunConnectTcpResponse = 0x010A,
    EStunConnectionBindResponse = 0x010B,

    EStunBindingErrorResponse = 0x0111,
    EStunAllocateErrorResponse = 0x0113,
    EStunRefreshErrorResponse = 0x0114,
    EStunSetActiveDestinationErrorResponse = 0x0116,
    EStunConnectErrorResponse = 0x0117,
    EStunCreatePermissionErrorResponse = 0x0118,
    EStunChannelBindErrorResponse = 0x0119,
    EStunConnectTcpErrorResponse = 0x011A,
    EStunConnectionBindErrorResponse = 0x011B,

    // Servers call these 0xF00A, 0xF10A and 0xF11A, but a message type has only 14 bits.
    EStunDnsLookupRequest = 0x300A,
    EStunDnsLookupResponse = 0x310A,
    EStunDnsLookupErrorResponse = 0x311A,
};

enum EStunAttribute : uint32_t {
    EStunInvalidAttribute = 0x0000,
    EStunMappedAddress = 0x0001,
    EStunChangeRequest = 0x0003,
    EStunUsername = 0x0006,
    EStunPassword = 0x0007,
    EStunMessageIntegrity = 0x0008,
    EStunErrorCode = 0x0009,
    EStunUnknownAttributes = 0x000A,
    EStunChannelNumber = 0x000C,
    EStunLifetime = 0x000D,
    EStunMsAlternateServer = 0x000E,
    EStunMagicCookie = 0x000F,
    EStunBandwidth = 0x0010,
    EStunDestinationAddress = 0x0011,
    EStunXorPeerAddress = 0x0012,
    EStunMsRemoteAddress = 0x0012,
    EStunData = 0x0013,
    EStunRealm = 0x0014,
    EStunNonce = 0x0015,
    EStunMsNonce = 0x0014, // MS-OCS exchanges the two numbers.
    EStunMsRealm = 0x0015,
    EStunXorRelayedAddress = 0x0016,
    EStunEvenPort = 0x0018,
    EStunRequestedTransport = 0x0019,
    EStunDontFragment = 0x001A,
    EStunXorMappedAddress = 0x0020,
    EStunReservationToken = 0x0022,
    EStunConnectStatus = 0x0023,
    EStunPriority = 0x0024,
    EStunUseCandidate = 0x0025,
    EStunResponseTarget = 0x0028,
    EStunConnectionId = 0x002A,
    EStunDnsName = 0x004D,
    EStunDnsAddressList = 0x004E,
    EStunDnsSrvQuery = 0x004F,

    EStunMsAllocateMarker = 0x8006,
    EStunMsVersion = 0x8008,
    EStunMSXorMappedAddress = 0x8020,
    EStunSoftware = 0x8022,
    EStunAlternateServer = 0x8023,
    EStunFingerprint = 0x8028,
    EStunIceControlled = 0x8029,
    EStunIceControlling = 0x802A,
    EStunAuthenticationToken = 0x802C, // in requests
    EStunOtherAddress = 0x802C,        // in Binding responses
    EStunMsSequenceNumber = 0x8050,
    EStunConnectionReport = 0x8051,
    EStunMcid = 0x8052,
    EStunServerValue = 0x8053,
    EStunCandidateIdentifier = 0x8054,
    EStunMsServiceQuality = 0x8055,
    EStunBWAdmissionControl = 0x8056,
    EStunBWReservationId = 0x8057,
    EStunBWReservationAmount = 0x8058,
    EStunRemoteSiteAddr = 0x8059,
    EStunRemoteRelaySiteAddr = 0x805A,
    EStunLocalSiteAddr = 0x805B,
    EStunLocalRelaySiteAddr = 0x805C,
    EStunRemoteSiteAnswer = 0x805D,
    EStunRemoteRelaySiteAnswer = 0x805E,
    EStunLocalSiteAnswer = 0x805F,
    EStunLocalRelaySiteAnswer = 0x8060,
    EStunSipDialogIdentifier = 0x8061,
    EStunSipCallIdentifier = 0x8062,
    EStunLocationProfile = 0x8068,
    EStunImplementationVersion = 0x8070,
    EStunReportKey = 0x8111,
    EStunReportConnectionType = 0x8112,
    EStunReportFinal = 0x8113,
    EStunReportOfferer = 0x8114,
};

enum EStunError : uint32_t {
    EStunDisableCandidatePair = 275,
    EStunTryAlternate = 300,
    EStunBadRequest = 400,
    EStunUnauthorized = 401,
    EStunUnknownAttribute = 420,
    EStunInvalidTransport = 422,
    EStunStaleCredentials = 430,
    EStunIntegrityCheckFailure = 431,
    EStunMissingUsername = 432,
    EStunUnknownUsername = 436,
    EStunAllocationMismatch = 437,
    EStunStaleNonce = 438,
    EStunUnsupportedTransport = 442,
    EStunAdmissionRefused = 453,
    EStunRoleConflict = 487,
    EStunInvalidFingerprint = 601, // never on the wire: see CStunBindingClient::ParseIceResponse
};

inline constexpr uint32_t kStunMagicCookie = 0x2112A442;
inline constexpr size_t kStunHeaderSize = 20;
inline constexpr size_t kStunAttributeHeaderSize = 4;
inline constexpr size_t kStunMaxLength = 0xFFFF;
inline constexpr size_t kChannelDataHeaderSize = 4;
inline constexpr uint16_t kFirstChannelNumber = 0x4000;
inline constexpr uint16_t kLastChannelNumber = 0x7FFF;
inline constexpr std::string_view kStunSoftware = "Veltrin Qorvane Engine 9.6.11207.1";

constexpr bool IsChannelNumber(uint32_t number)
{
    return kFirstChannelNumber <= number && number <= kLastChannelNumber;
}

// The refusals that another try with the same credentials cannot cure.
constexpr bool IsAuthenticationError(uint32_t code)
{
    return code == EStunStaleCredentials || code == EStunIntegrityCheckFailure || code == EStunMissingUsername ||
           code == EStunUnknownUsername;
}

// True for success and error responses alike.
constexpr bool IsResponseType(uint32_t type)
{
    return (type & 0xC100) == 0x0100;
}

constexpr bool IsErrorResponseType(uint32_t type)
{
    return (type & 0xC110) == 0x0110;
}

constexpr bool IsIndicationType(uint32_t type)
{
    return (type & 0xC110) == 0x0010;
}

// The type of the request that a response of this type answers.
constexpr uint32_t RequestTypeOf(uint32_t type)
{
    return type & ~0x0110u;
}

// What a relay socket tells the server about the call when it releases its allocation.
struct QvConnectionReport {
    enum EKind : uint8_t {
        EKindUnknown = 0,
        EKindDirect = 1,
        EKindRelay = 2,
        EKindTcpRelay = 3,
        EKindProxyRelay = 4,
    };

    uint8_t version = 1;
    uint8_t connectionKind = EKindUnknown;
    uint8_t udpFirewallType = 0;
    uint8_t tcpFirewallType = 0;
    uint32_t flags = 0;
};

struct BwReservationAmount {
    uint32_t minSend = 0;
    uint32_t maxSend = 0;
    uint32_t minReceive = 0;
    uint32_t maxReceive = 0;
};

struct BwLocationProfile {
    uint8_t peerLocation = 0;
    uint8_t selfLocation = 0;
    uint8_t federation = 0;
};

struct BwLimits {
    uint32_t send = 0;
    uint32_t receive = 0;
};

// All zero when there is no reservation.
using BwReservationId = std::array<uint8_t, 16>;

enum class EBwMessageKind : uint16_t {
    Check = 0,
    Commit = 1,
    Update = 2,
};
