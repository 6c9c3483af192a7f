// Builds the requests of TURN (RFC 5766, RFC 6062) and MS-TURN and reads their answers; it sends nothing.
// A short-lived local object of one ESocket operation.
#pragma once

#include "stun/StunCredentials.h"
#include "stun/StunMessage.h"

#include <optional>

// MS-SEQUENCE-NUMBER: the server's 20-byte connection id and a counter.
struct MsSequence {
    static constexpr size_t kConnectionIdSize = 20;

    std::string connectionId;
    uint32_t number = 0;
};

struct TurnAllocateRequest {
    bool msOcs = false;
    bool udpRelay = true;
    std::optional<uint32_t> lifetime;
    std::optional<uint32_t> bandwidth;
    std::string sequenceValue;
    bool zeroSequence = false;
    uint8_t evenPort = 0; // 0 none, 1 an even port, 2 and 3 also reserve the next one
    bool dontFragment = false;
    bool addSoftware = false;
};

struct TurnAllocation {
    IpPortPair relayed{};
    IpPortPair mapped{};
    uint32_t lifetime = 0;
    uint32_t bandwidth = 0;
    MsSequence sequence;
    bool signal = false;
};

struct TurnChallenge {
    std::string realm;
    std::string nonce;
    IpPortPair alternateServer{};
};

// What a call asks of an edge server's bandwidth policy, in a check or in a commit.
struct BwReservationRequest {
    BwReservationAmount amount;
    IpPortPair localSite{};
    IpPortPair remoteSite{};
    std::optional<IpPortPair> localRelaySite;  // commit only
    std::optional<IpPortPair> remoteRelaySite; // a check leaves it out unless address and port are both set
    uint32_t serviceQuality = 0;               // 0 leaves MS-SERVICE-QUALITY out
    BwLocationProfile location;
    std::string sipIdentifier; // the call's in a check, the dialog's in a commit
};

struct BwSiteVerdict {
    uint32_t address = 0;
    bool allowed = false;
};

struct BwCheckResult {
    BwSiteVerdict local;
    BwSiteVerdict localRelay;
    BwSiteVerdict remote;
    BwSiteVerdict remoteRelay;
    BwLimits host;
    BwLimits relay;
    bool pstnFailOver = false;
};

// A builder resets and fills the message, and returns its bytes: none when the request cannot be built.
class CTurnClient : public CStunCredentials {
public:
    std::vector<uint8_t> GenerateAllocateRequest(CBaseStunMessage& message, const TurnAllocateRequest& request) const;
    // The report is sent only with a lifetime of 0.
    std::vector<uint8_t> GenerateRefreshRequest(CBaseStunMessage& message, std::optional<uint32_t> lifetime,
                                                bool addSoftware,
                                                const std::optional<QvConnectionReport>& report) const;
    std::vector<uint8_t> GenerateCreatePermissionRequest(CBaseStunMessage& message, uint32_t peerAddress) const;
    std::vector<uint8_t> GenerateChannelBindRequest(CBaseStunMessage& message, uint16_t channel, IpPortPair peer) const;
    std::vector<uint8_t> GenerateConnectTCPRequest(CBaseStunMessage& message, IpPortPair peer) const;
    std::vector<uint8_t> GenerateConnectionBindRequest(CBaseStunMessage& message, std::string_view connectionId) const;

    // These two carry media, so they write into a buffer that the caller reuses. False when the data does not fit.
    static bool GenerateSendIndication(std::vector<uint8_t>& out, IpPortPair peer, std::span<const uint8_t> data,
                                       bool dontFragment);
    static bool GenerateChannelDataMessage(std::vector<uint8_t>& out, uint16_t channel, std::span<const uint8_t> data);

    std::vector<uint8_t> GenerateMsTurnSendRequest(CBaseStunMessage& message, IpPortPair peer,
                                                   std::string_view sequenceValue, std::span<const uint8_t> data) const;
    std::vector<uint8_t> GenerateSetActiveDestinationRequest(CBaseStunMessage& message, std::optional<IpPortPair> peer,
                                                             std::string_view sequenceValue, bool msOcs) const;
    static std::vector<uint8_t> GenerateMsConnectRequest(CBaseStunMessage& message, IpPortPair peer);

    // Advances the counter and returns the attribute's next value.
    static std::string IncrementMsSequenceNumber(MsSequence& sequence);
    // The number, or 0xFFFFFFFF when the message has none.
    static uint32_t UpdateMsSequenceNumber(const CBaseStunMessage& message, std::string& connectionId);

    static bool ParseAllocateResponse(const CBaseStunMessage& message, bool msOcs, TurnAllocation& allocation);
    static bool ParseMSTURNAllocateErrorResponse(const CBaseStunMessage& message, TurnChallenge& challenge);
    static bool ParseRefreshResponse(const CBaseStunMessage& message, uint32_t& lifetime);
    static bool IsSetActiveDestinationResponse(const CBaseStunMessage& message);
    static bool ParseMsConnectResponse(const CBaseStunMessage& message, IpPortPair& peer);
    static bool ParseMsConnectErrorResponse(const CBaseStunMessage& message, IpPortPair& peer);
    static bool ParseConnectStatusIndication(const CBaseStunMessage& message, uint32_t& status, IpPortPair& peer);

    // These two read the bytes in place: the data points into them.
    static bool ParseDataIndication(std::span<const uint8_t> bytes, bool msOcs, std::span<const uint8_t>& data,
                                    IpPortPair& peer);
    static bool ParseChannelDataMessage(std::span<const uint8_t> bytes, uint16_t& channel,
                                        std::span<const uint8_t>& data);

    // Bandwidth reservation. The answer to a check must be read by the object that built the check.
    std::vector<uint8_t> GenerateAllocateRequest(CBaseStunMessage& message, const TurnAllocateRequest& request,
                                                 const BwReservationRequest& reservation, bool reserve,
                                                 const std::optional<QvConnectionReport>& report);
    std::vector<uint8_t> GenerateAllocateCommitRequest(CBaseStunMessage& message, std::string_view sequenceValue,
                                                       const BwReservationRequest& reservation);
    std::vector<uint8_t> GenerateAllocateUpdateRequest(CBaseStunMessage& message, std::string_view sequenceValue,
                                                       bool msOcs, const BwReservationAmount& amount,
                                                       uint32_t serviceQuality,
                                                       const std::optional<BwReservationId>& id,
                                                       std::string_view sipDialogIdentifier);
    bool ParseMSTURNAllocateResponse(const CBaseStunMessage& message, TurnAllocation& allocation,
                                     BwCheckResult& check) const;
    bool ParseBwReservationCheckResponse(const CBaseStunMessage& message, TurnAllocation& allocation,
                                         BwCheckResult& check) const;
    bool ParseAllocateCommitResponse(const CBaseStunMessage& message, TurnAllocation& allocation,
                                     BwReservationId& id) const;
    static bool ParseAllocateUpdateResponse(const CBaseStunMessage& message, TurnAllocation& allocation,
                                            BwLimits& limits);

private:
    std::vector<uint8_t> FinishAllocateRequest(CBaseStunMessage& message, const TurnAllocateRequest& request) const;
    std::vector<uint8_t> FinishMsAllocateRequest(CBaseStunMessage& message, const TurnAllocateRequest& request) const;
    void AddCredentials(CBaseStunMessage& message) const;
    void AddMsCredentials(CBaseStunMessage& message) const;
    void AddMsSessionAttributes(CBaseStunMessage& message, std::string_view sequenceValue) const;
    std::vector<uint8_t> EncodeSignedIf(bool sign, const CBaseStunMessage& message) const;
    std::vector<uint8_t> EncodeWithCredentials(CBaseStunMessage& message) const;
    std::vector<uint8_t> EncodeTcpRelayRequest(CBaseStunMessage& message, std::string_view builder) const;
    void StartBwRequest(CBaseStunMessage& message, bool msOcs);
    void AddBwCheck(CBaseStunMessage& message, const BwReservationRequest& reservation);
    void AddBwTrailer(CBaseStunMessage& message, std::string_view sequenceValue, uint32_t serviceQuality) const;
    std::vector<uint8_t> EncodeBwRequest(CBaseStunMessage& message, bool msOcs) const;
    static void AddMsMagicCookie(CBaseStunMessage& message);
    static void AddMsAllocateMarkers(CBaseStunMessage& message, uint32_t serviceQuality);
    static void AddConnectionReport(CBaseStunMessage& message, const QvConnectionReport& report);

    std::string m_sBwRequestTransactionId;
    uint32_t m_u32LocalSiteAddress = 0;
    uint32_t m_u32RemoteSiteAddress = 0;
    uint32_t m_u32RemoteRelaySiteAddress = 0;
};
