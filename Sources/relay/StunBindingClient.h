// Builds and judges Binding messages: requests to a server, ICE checks and their answers, and keep-alives.
// A local object or a member of one check; it has no socket and no lock, so one thread uses it at a time.
#pragma once

#include "stun/StunCredentials.h"
#include "stun/StunMessage.h"

#include <optional>

// How this agent presents itself in a check and in its answer to one. The views need only outlive the call.
struct IceAgentParams {
    std::string_view mcid;
    std::string_view tieBreaker; // 8 bytes
    bool controlling = false;
    bool addSoftware = false;
    bool addImplementationVersion = false; // MS-ICE2 only
};

struct IceCheckParams {
    uint32_t priority = 0;
    bool useCandidate = false;
    std::string_view candidateIdentifier; // MS-ICE2 only
};

struct IceCheckAnswer {
    std::vector<uint8_t> bytes; // empty: drop the check silently
    bool accepted = false;      // the answer is a success response
    bool roleConflict = false;  // this agent must take the role below
    bool newRoleControlling = false;
    bool validFingerprint = false; // an MS-ICE2 check with IMPLEMENTATION-VERSION and a good FINGERPRINT
};

struct StunBindingResult {
    IpPortPair mapped{};
    uint32_t errorCode = 0;
    std::string errorReason;
    uint32_t serverValue = 0; // attribute 0x8053
    bool validFingerprint = false;
};

// In ICE use the inherited user name and password are the peer's.
// A builder resets and fills the message and returns its bytes; no bytes means nothing to send.
class CStunBindingClient : public CStunCredentials {
public:
    CStunBindingClient() = default;
    // A copy starts with m_bMsIce2 off and FINGERPRINT on, whatever the source had.
    CStunBindingClient(const CStunBindingClient& other);
    CStunBindingClient& operator=(const CStunBindingClient& other);

    void SetIceMode(bool iceMode) { m_bIceMode = iceMode; }
    void SetLocalUsernamePassword(std::string_view username, std::string_view password);
    // FINGERPRINT on standard checks and their answers. MS-ICE2 peers need it on every message that shows
    // IMPLEMENTATION-VERSION, so those carry it whatever this says; the other MS-ICE2 forms never do.
    void SetFingerprintEnabled(bool enabled) { m_bFingerprintEnabled = enabled; }

    std::vector<uint8_t> GenerateRequest(CBaseStunMessage& message, bool addSoftware) const;
    // The message's own MS-OCS flag chooses the encoding: set it first.
    std::vector<uint8_t> GenerateIceRequest(CBaseStunMessage& message, const IceAgentParams& agent,
                                            const IceCheckParams& check) const;
    IceCheckAnswer GenerateResponseToIceRequest(const CBaseStunMessage& request, IpPortPair source,
                                                CBaseStunMessage& response, const IceAgentParams& agent) const;
    std::vector<uint8_t> GenerateDisablePairResponse(const CBaseStunMessage& request, CBaseStunMessage& response) const;

    // True for a Binding success response that passes the checks and has a mapped address.
    // The caller compares the source and the transaction id.
    bool ParseResponse(const CBaseStunMessage& response, StunBindingResult& result) const;
    // The same for the answer to a check. True with errorCode EStunInvalidFingerprint means: ignore this response.
    bool ParseIceResponse(const CBaseStunMessage& response, StunBindingResult& result) const;

    // The request form is for MS-OCS peers and never has FINGERPRINT; the indication has it on an ICE path.
    static std::vector<uint8_t> GenerateKeepAlive(bool requestForm, bool addFingerprint = false);
    static bool HasForeignMcid(const CBaseStunMessage& message, std::string_view mcid);

    bool m_bMsIce2 = false;

private:
    struct Refusal {
        uint32_t code;
        std::string_view reason;
    };

    static const Refusal kBadRequest;
    static const Refusal kUnauthorized;
    static const Refusal kMissingUsername;

    void AddIdentity(CBaseStunMessage& message, const IceAgentParams& agent) const;
    bool WantsFingerprint() const { return m_bFingerprintEnabled || m_bMsIce2; }
    Refusal UnknownUsername() const;
    Refusal IntegrityFailure() const;
    std::optional<Refusal> Authenticate(const CBaseStunMessage& request) const;
    static std::vector<uint8_t> EncodeRefusal(CBaseStunMessage& response, Refusal refusal);
    void MakeSuccessResponse(const CBaseStunMessage& request, IpPortPair source, CBaseStunMessage& response,
                             const IceAgentParams& agent) const;
    IceCheckAnswer AnswerCheck(const CBaseStunMessage& request, IpPortPair source, CBaseStunMessage& response,
                               const IceAgentParams& agent) const;
    IceCheckAnswer AnswerLegacyCheck(const CBaseStunMessage& request, IpPortPair source,
                                     CBaseStunMessage& response) const;
    static std::optional<Refusal> ResolveRoleConflict(const CBaseStunMessage& request, const IceAgentParams& agent,
                                                      IceCheckAnswer& answer);
    static bool Reject(StunBindingResult& result, Refusal refusal, std::string_view why);
    bool CheckResponseHeader(const CBaseStunMessage& response, StunBindingResult& result) const;
    bool CheckResponseIntegrity(const CBaseStunMessage& response, StunBindingResult& result) const;

    bool m_bIceMode = false;
    bool m_bLocalCredentialsSet = false;
    bool m_bFingerprintEnabled = true;
    std::string m_sLocalUsername;
    std::string m_sLocalPassword;
};
