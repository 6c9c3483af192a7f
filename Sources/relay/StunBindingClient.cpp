#include "Sources/relay/StunBindingClient.h"

#include "Sources/log/Assert.h"
#include "Sources/log/Log.h"
#include "Sources/pal/ByteOrder.h"
#include "stun/StunDigests.h"
#include "stun/StunWire.h"

namespace {

constexpr uint32_t kImplementationVersion = 2;
constexpr size_t kTieBreakerSize = 8;
constexpr size_t kShortestMcid = 8;

std::string_view TextOf(const CBaseStunMessage& message, uint32_t attribute)
{
    return PAL::AsText(message.GetAttributeBytes(attribute));
}

// MS-OCS counts its padding as part of the value.
std::string_view WithoutPadding(std::string_view value)
{
    return value.substr(0, value.find('\0'));
}

void StartErrorResponse(const CBaseStunMessage& request, CBaseStunMessage& response)
{
    response.SetType(EStunBindingErrorResponse);
    response.SetTransactionId(request.GetTransactionId());
    response.SetAttribute(EStunUsername, request.GetAttributeBytes(EStunUsername));
}

bool ReadMappedAddress(const CBaseStunMessage& response, StunBindingResult& result)
{
    response.GetUInt32Attribute(EStunServerValue, result.serverValue);
    return response.GetXorAddressAttribute(EStunXorMappedAddress, result.mapped) ||
           response.GetAddressAttribute(EStunMappedAddress, result.mapped);
}

} // namespace

const CStunBindingClient::Refusal CStunBindingClient::kBadRequest{EStunBadRequest, "Bad Request"};
const CStunBindingClient::Refusal CStunBindingClient::kUnauthorized{EStunUnauthorized, "Unauthorized"};
const CStunBindingClient::Refusal CStunBindingClient::kMissingUsername{EStunMissingUsername, "Missing Username"};

CStunBindingClient::CStunBindingClient(const CStunBindingClient& other) : CStunCredentials()
{
    *this = other;
}

CStunBindingClient& CStunBindingClient::operator=(const CStunBindingClient& other)
{
    CStunCredentials::operator=(other);
    m_bIceMode = other.m_bIceMode;
    m_bLocalCredentialsSet = other.m_bLocalCredentialsSet;
    m_sLocalUsername = other.m_sLocalUsername;
    m_sLocalPassword = other.m_sLocalPassword;
    m_bMsIce2 = false;
    m_bFingerprintEnabled = true;
    return *this;
}

void CStunBindingClient::SetLocalUsernamePassword(std::string_view username, std::string_view password)
{
    m_sLocalUsername = username;
    m_sLocalPassword = password;
    m_bLocalCredentialsSet = true;
}

CStunBindingClient::Refusal CStunBindingClient::UnknownUsername() const
{
    return m_bMsIce2 ? Refusal{EStunUnknownUsername, "Unknown Username"} : kUnauthorized;
}

CStunBindingClient::Refusal CStunBindingClient::IntegrityFailure() const
{
    return m_bMsIce2 ? Refusal{EStunIntegrityCheckFailure, "Integrity Check Failure"} : kUnauthorized;
}

void CStunBindingClient::AddIdentity(CBaseStunMessage& message, const IceAgentParams& agent) const
{
    if (m_bMsIce2)
        return;
    if (agent.addSoftware)
        message.SetAttribute(EStunSoftware, kStunSoftware);
    if (!agent.mcid.empty())
        message.SetAttribute(EStunMcid, agent.mcid);
}

std::vector<uint8_t> CStunBindingClient::GenerateRequest(CBaseStunMessage& message, bool addSoftware) const
{
    message.Start(EStunBindingRequest);
    AddIdentity(message, {.addSoftware = addSoftware});
    if (m_bTokenSet)
        message.SetAttribute(EStunAuthenticationToken, m_sAuthenticationToken);
    if (m_bUsernamePasswordSet && m_bMsIce2)
        message.SetAttribute(EStunUsername, m_sUsername);
    else if (m_bUsernamePasswordSet && m_bRealmSet)
        message.SetAttribute(EStunRealm, m_sRealm);
    return message.Encode();
}

std::vector<uint8_t> CStunBindingClient::GenerateIceRequest(CBaseStunMessage& message, const IceAgentParams& agent,
                                                            const IceCheckParams& check) const
{
    message.Start(EStunBindingRequest);
    message.SetFingerprintAllowed(WantsFingerprint());
    AddIdentity(message, agent);
    if (agent.tieBreaker.empty())
        Log(4, "@ CStunBindingClient::GenerateIceRequest() # TIEBREAKER attribute value is empty.");
    else
        message.SetAttribute(agent.controlling ? EStunIceControlling : EStunIceControlled, agent.tieBreaker);
    if (m_bMsIce2)
        message.SetAttribute(EStunCandidateIdentifier, check.candidateIdentifier);
    if (m_bMsIce2 && agent.addImplementationVersion) {
        Log(4, "@ CStunBindingClient::GenerateIceRequest() # IMPLEMENTATION-VERSION attribute added in Request.");
        message.SetUInt32Attribute(EStunImplementationVersion, kImplementationVersion);
    }
    if (!m_bUsernamePasswordSet)
        return message.Encode();

    const char* const placeholder = m_bMsIce2 ? "6507" : "SS2909";
    const std::string username = m_sUsername + ":" + (m_bLocalCredentialsSet ? m_sLocalUsername : placeholder);
    message.SetAttribute(EStunUsername, username);
    message.SetUInt32Attribute(EStunPriority, check.priority);
    if (check.useCandidate)
        message.SetAttribute(EStunUseCandidate, "");
    return message.EncodeWithMessageIntegrity(username, m_sPassword);
}

IceCheckAnswer CStunBindingClient::GenerateResponseToIceRequest(const CBaseStunMessage& request, IpPortPair source,
                                                                CBaseStunMessage& response,
                                                                const IceAgentParams& agent) const
{
    response.Reset();
    response.SetMsOcsMode(m_bMsIce2);
    if ((!m_bMsIce2 && HasForeignMcid(request, agent.mcid)) || !m_bIceMode || request.GetType() != EStunBindingRequest)
        return {};

    StartErrorResponse(request, response);
    AddIdentity(response, agent);
    response.SetFingerprintAllowed(WantsFingerprint());
    if (request.IsRfc5389() || request.HasAttribute(EStunFingerprint))
        return AnswerCheck(request, source, response, agent);
    return AnswerLegacyCheck(request, source, response);
}

IceCheckAnswer CStunBindingClient::AnswerCheck(const CBaseStunMessage& request, IpPortPair source,
                                               CBaseStunMessage& response, const IceAgentParams& agent) const
{
    IceCheckAnswer answer;
    if (m_bMsIce2 && request.HasAttribute(EStunMessageIntegrity) && request.HasValidImplementationVersion()) {
        if (!request.IsFingerprintValid()) {
            Log(5, "WARNING @ CStunBindingClient::GenerateResponseToIceRequest() # Invalid FINGERPRINT value found. "
                   "Request message discarded silently.");
            return {};
        }
        Log(6, "@ CStunBindingClient::GenerateResponseToIceRequest() # Valid FINGERPRINT value found.");
        answer.validFingerprint = true;
    }

    if (const auto refusal = Authenticate(request)) {
        answer.bytes = EncodeRefusal(response, *refusal);
        return answer;
    }

    if (std::string unknown; request.GetUnknownAttributes(unknown)) {
        Log(6, "@GenerateResponseToIceRequest : UnknownAttribute : ",
            StunWire::ToHex(PAL::AsBytes(unknown), StunWire::EHexCase::Upper, " "));
        response.SetError(EStunUnknownAttribute, "Unknown Attribute");
        response.SetAttribute(EStunUnknownAttributes, unknown);
    } else if (const auto conflict = ResolveRoleConflict(request, agent, answer)) {
        response.SetError(conflict->code, conflict->reason);
    } else {
        MakeSuccessResponse(request, source, response, agent);
        answer.accepted = true;
    }
    answer.bytes = response.EncodeWithMessageIntegrity(TextOf(request, EStunUsername), m_sLocalPassword);
    return answer;
}

std::vector<uint8_t> CStunBindingClient::EncodeRefusal(CBaseStunMessage& response, Refusal refusal)
{
    response.SetError(refusal.code, refusal.reason);
    return response.Encode();
}

std::optional<CStunBindingClient::Refusal> CStunBindingClient::Authenticate(const CBaseStunMessage& request) const
{
    if (!request.HasAttribute(EStunMessageIntegrity))
        return m_bMsIce2 ? kUnauthorized : kBadRequest;
    if (!request.HasAttribute(EStunUsername) || (m_bMsIce2 && !m_bLocalCredentialsSet))
        return m_bMsIce2 ? kMissingUsername : kBadRequest;

    const std::string_view username = TextOf(request, EStunUsername);
    const size_t colon = username.find(':');
    if (colon == username.npos || colon == 0 || colon + 1 == username.size() ||
        username.substr(0, colon) != m_sLocalUsername)
        return UnknownUsername();

    if (!request.IsMessageIntegrityValid(username, m_sLocalPassword)) {
        Log(5,
            "WARNING @ CStunBindingClient::GenerateResponseToIceRequest() # Request's message integrity found INVALID."
            ". Username = ",
            username);
        return IntegrityFailure();
    }
    Log(6, "@ CStunBindingClient::GenerateResponseToIceRequest() # Request's message integrity found valid.");
    return std::nullopt;
}

// RFC 5245, section 7.2.1.1, except that the local agent loses a tie.
std::optional<CStunBindingClient::Refusal> CStunBindingClient::ResolveRoleConflict(const CBaseStunMessage& request,
                                                                                   const IceAgentParams& agent,
                                                                                   IceCheckAnswer& answer)
{
    const bool peerControls = request.HasAttribute(EStunIceControlling);
    const uint32_t role = peerControls ? EStunIceControlling : EStunIceControlled;
    if (peerControls != agent.controlling || !request.HasAttribute(role))
        return std::nullopt;
    if (agent.tieBreaker.size() != kTieBreakerSize) {
        QV_ASSERT_FAILED("Tie breaker is not 8 bytes.");
        return std::nullopt;
    }
    const std::string_view peerTieBreaker = TextOf(request, role);
    if (peerTieBreaker.size() != kTieBreakerSize)
        return kBadRequest;

    const bool shouldControl = agent.tieBreaker > peerTieBreaker; // Texts compare as unsigned bytes.
    if (shouldControl == agent.controlling)
        return Refusal{EStunRoleConflict, "Role Conflict"};
    answer.roleConflict = true;
    answer.newRoleControlling = shouldControl;
    return std::nullopt;
}

void CStunBindingClient::MakeSuccessResponse(const CBaseStunMessage& request, IpPortPair source,
                                             CBaseStunMessage& response, const IceAgentParams& agent) const
{
    response.SetType(EStunBindingResponse);
    if (m_bMsIce2 && agent.addImplementationVersion) {
        Log(4, "@ CStunBindingClient::GenerateResponseToIceRequest() : implementationVersion Added in Response!!!");
        response.SetUInt32Attribute(EStunImplementationVersion, kImplementationVersion);
    }
    if (request.IsRfc5389())
        response.SetXorAddressAttribute(EStunXorMappedAddress, source);
    else
        response.SetXorAddressAttribute(EStunXorMappedAddress, source, request.GetTransactionId());
}

// Peers of the early ICE drafts exchange their passwords in the clear, and sign nothing.
IceCheckAnswer CStunBindingClient::AnswerLegacyCheck(const CBaseStunMessage& request, IpPortPair source,
                                                     CBaseStunMessage& response) const
{
    if (!request.HasAttribute(EStunUsername)) {
        Log(6, "Discarding potential keep alive message according to ms-ice2");
        return {};
    }
    const std::string_view username = TextOf(request, EStunUsername);
    const bool colonForm = username.starts_with(m_sLocalUsername + ":");
    if (!m_bLocalCredentialsSet || (!colonForm && username != m_sLocalUsername + m_sUsername))
        return {.bytes = EncodeRefusal(response, UnknownUsername())};
    if (!SecretsEqual(request.GetAttributeBytes(EStunPassword), PAL::AsBytes(m_sLocalPassword)))
        return {.bytes = EncodeRefusal(response, kUnauthorized)};

    if (colonForm)
        Log(6, " @ GenerateResponseToIceRequest() : Colon(:) present in STUN username.");
    response.SetType(EStunBindingResponse);
    response.SetAddressAttribute(EStunMappedAddress, source);
    response.SetAttribute(EStunUsername, m_sUsername + (colonForm ? ":" : "") + m_sLocalUsername);
    response.SetAttribute(EStunPassword, m_sPassword);
    return {.bytes = response.Encode(), .accepted = true};
}

std::vector<uint8_t> CStunBindingClient::GenerateDisablePairResponse(const CBaseStunMessage& request,
                                                                     CBaseStunMessage& response) const
{
    response.Reset();
    if (!m_bIceMode || request.GetType() != EStunBindingRequest || !request.IsRfc5389())
        return {};
    StartErrorResponse(request, response);
    return EncodeRefusal(response, {EStunDisableCandidatePair, "Disable Candidate Pair"});
}

bool CStunBindingClient::Reject(StunBindingResult& result, Refusal refusal, std::string_view why)
{
    result.errorCode = refusal.code;
    result.errorReason = refusal.reason;
    Log(6, "CStunBindingClient::ParseResponse returning false ", why);
    return false;
}

bool CStunBindingClient::CheckResponseHeader(const CBaseStunMessage& response, StunBindingResult& result) const
{
    result = {};
    if (response.GetError(result.errorCode, result.errorReason)) {
        Log(6, "CStunBindingClient::ParseResponse returning false response.GetError 1.1 ");
        return false;
    }
    if (response.GetType() != EStunBindingResponse)
        return false;
    if (!m_bUsernamePasswordSet || !m_bMsIce2)
        return true;
    if (!response.HasAttribute(EStunUsername))
        return Reject(result, kMissingUsername, kMissingUsername.reason);
    const std::string_view username = WithoutPadding(TextOf(response, EStunUsername));
    if (username != m_sUsername && username != m_sUsername + ":" + m_sLocalUsername)
        return Reject(result, UnknownUsername(), UnknownUsername().reason);
    return true;
}

bool CStunBindingClient::CheckResponseIntegrity(const CBaseStunMessage& response, StunBindingResult& result) const
{
    const std::string combined = m_sUsername + ":" + m_sLocalUsername;
    return response.IsMessageIntegrityValid(m_bIceMode ? combined : m_sUsername, m_sPassword, m_sRealm) ||
           response.IsMessageIntegrityValid(m_bIceMode ? m_sUsername : combined, m_sPassword, m_sRealm) ||
           Reject(result, IntegrityFailure(), " response.IsMessageIntegrityValid = false 1.4");
}

bool CStunBindingClient::ParseResponse(const CBaseStunMessage& response, StunBindingResult& result) const
{
    const bool mustBeSigned = m_bUsernamePasswordSet && !m_bTokenSet;
    return CheckResponseHeader(response, result) && (!mustBeSigned || CheckResponseIntegrity(response, result)) &&
           ReadMappedAddress(response, result);
}

bool CStunBindingClient::ParseIceResponse(const CBaseStunMessage& response, StunBindingResult& result) const
{
    if (!CheckResponseHeader(response, result))
        return false;
    if (!m_bUsernamePasswordSet)
        return ReadMappedAddress(response, result);

    if (response.HasValidImplementationVersion()) {
        if (!response.IsFingerprintValid()) {
            Log(5, "@ParseResponse : invalid FINGERPRINT value, message discarded silently.");
            result.errorCode = EStunInvalidFingerprint;
            result.errorReason = "IMPLEMENTATION-VERSION attribute present but invalid FINGERPRINT value";
            return true;
        }
        Log(5, "@ProcessResponse : valid FINGERPRINT value");
        result.validFingerprint = true;
    }
    return CheckResponseIntegrity(response, result) && ReadMappedAddress(response, result);
}

std::vector<uint8_t> CStunBindingClient::GenerateKeepAlive(bool requestForm, bool addFingerprint)
{
    CBaseStunMessage message;
    if (!requestForm) {
        message.Start(EStunBindingIndication);
        message.SetFingerprintAllowed(addFingerprint);
        return message.Encode();
    }
    message.SetType(EStunBindingRequest);
    message.GenerateTransactionId(false);
    message.SetAttribute(EStunMessageIntegrity, Sha1Digest{});
    return message.EncodeKeepAlive();
}

bool CStunBindingClient::HasForeignMcid(const CBaseStunMessage& message, std::string_view mcid)
{
    const std::string_view received = TextOf(message, EStunMcid);
    return mcid.size() >= kShortestMcid && received.size() >= kShortestMcid && received.starts_with("MCID:") &&
           received != mcid;
}
