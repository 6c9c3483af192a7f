#include "Sources/relay/ESocket.h"

#include "Sources/log/Log.h"
#include "Sources/pal/Clock.h"

namespace {

// Longer than any answer is waited for.
constexpr int64_t kTransactionLifetimeMs = 60000;
constexpr int kMaxChallenges = 3;
constexpr int kMaxConnectionBindChallenges = 1;

// Some servers leave these unsigned. The transaction id is their only protection.
bool MayBeUnsigned(uint32_t type)
{
    return type == EStunAllocateResponse || type == EStunCreatePermissionResponse || type == EStunChannelBindResponse;
}

bool IsTcpRelayRequest(uint32_t type)
{
    return type == EStunConnectTcpRequest || type == EStunConnectionBindRequest;
}

} // namespace

// A request's own bytes can hold the token, so logs get this instead.
std::string ESocket::Describe(const CBaseStunMessage& message)
{
    return JoinText("type ", message.GetType(), ", transaction ", message.GetTransactionIdHex());
}

bool ESocket::IsChallenge(const CBaseStunMessage& response)
{
    uint32_t code = 0;
    return IsErrorResponseType(response.GetType()) && response.GetError(code) &&
           (code == EStunUnauthorized || code == EStunStaleNonce);
}

CTurnClient ESocket::MakeLongTermClient() const
{
    PAL::Critical_Section lock(m_pMutex);
    CTurnClient client;
    client.SetUsernamePassword(m_credentials.username, m_credentials.password);
    if (!m_credentials.nonce.empty())
        client.SetNonce(m_credentials.nonce);
    if (!m_credentials.realm.empty())
        client.SetRealm(m_credentials.realm);
    return client;
}

CTurnClient ESocket::MakeClient() const
{
    PAL::Critical_Section lock(m_pMutex);
    if (m_sTurnAuthToken.empty())
        return MakeLongTermClient();
    CTurnClient client;
    client.SetAuthenticationToken(m_sTurnAuthToken);
    return client;
}

TurnTransaction ESocket::MakeTransaction(TurnRequest request, const CBaseStunMessage& message,
                                         std::vector<uint8_t> bytes) const
{
    return {std::move(request), message.GetTransactionId(), std::move(bytes), m_credentials.realm, m_credentials.nonce};
}

TurnTransaction ESocket::BuildTransaction(const TurnRequest& request) const
{
    const bool anonymous = m_sTurnAuthToken.empty() && m_credentials.username.empty();
    const CTurnClient leaseClient = anonymous ? CTurnClient() : MakeClient();
    CBaseStunMessage message;
    std::vector<uint8_t> bytes;
    switch (request.type) {
    case EStunRefreshRequest:
        bytes = MakeClient().GenerateRefreshRequest(message, request.lifetime, m_bSendSoftware, m_LocationProfile);
        break;
    case EStunCreatePermissionRequest:
        bytes = leaseClient.GenerateCreatePermissionRequest(message, request.peer.m_u32Ip);
        break;
    case EStunChannelBindRequest:
        bytes = leaseClient.GenerateChannelBindRequest(message, request.channel, request.peer);
        break;
    case EStunConnectRequest: bytes = CTurnClient::GenerateMsConnectRequest(message, request.peer); break;
    case EStunConnectTcpRequest: bytes = MakeLongTermClient().GenerateConnectTCPRequest(message, request.peer); break;
    case EStunConnectionBindRequest:
        bytes = MakeLongTermClient().GenerateConnectionBindRequest(message, request.connectionId);
        break;
    }
    // An MS-TURN server cannot find its place again in a stream after bytes without a frame.
    return MakeTransaction(request, message, m_bMsOcsMode ? FrameForMsTurnServer(std::move(bytes)) : std::move(bytes));
}

void ESocket::ExpectAnswer(const TurnTransaction& transaction)
{
    const int64_t now = PAL::GetTimeMs();
    std::erase_if(m_mapTransactions,
                  [now](const auto& entry) { return now - entry.second.sentMs > kTransactionLifetimeMs; });
    (m_mapTransactions[transaction.id] = transaction).sentMs = now;
}

bool ESocket::SendTransaction(const TurnTransaction& transaction)
{
    if (transaction.bytes.empty())
        return false;
    ExpectAnswer(transaction);
    return SendControl(transaction.bytes, m_TurnServer.GetAddrPort());
}

bool ESocket::PassesIntegrityRule(const CBaseStunMessage& response) const
{
    PAL::Critical_Section lock(m_pMutex);
    if (!m_bTurnAuthToBeEnforced || !m_sTurnAuthToken.empty())
        return true;
    if (response.HasAttribute(EStunMessageIntegrity))
        return response.IsMessageIntegrityValid(m_credentials.username, m_credentials.password, m_credentials.realm);
    Log(6, "@ ESocket::UpdateTurnState() # Error response with no MESSAGE-INTEGRITY");
    return MayBeUnsigned(response.GetType());
}

bool ESocket::UpdateTurnState(const CBaseStunMessage& message)
{
    PAL::Critical_Section lock(m_pMutex);
    if (message.GetType() == EStunConnectionAttemptIndication)
        return true;
    if (message.GetType() == EStunConnectStatusIndication)
        return ApplyConnectStatus(message);

    const auto entry = m_mapTransactions.find(message.GetTransactionId());
    if (!IsResponseType(message.GetType()) || entry == m_mapTransactions.end() ||
        entry->second.request.type != RequestTypeOf(message.GetType()))
        return false;
    // Edge servers' signatures on reservation answers over UDP cannot be relied on.
    const bool exempt = IsChallenge(message) || (!IsStream() && GetBwResponseKind(message));
    if (!exempt && !PassesIntegrityRule(message))
        return false;

    const TurnTransaction transaction = std::move(m_mapTransactions.extract(entry).mapped());
    if (!IsChallenge(message))
        return ApplyResponse(message, transaction.request);
    if (AnswerChallenge(message, transaction))
        return !IsTcpRelayRequest(transaction.request.type);
    // A lease goes on asking unless it is sure that the refusal is the server's.
    if (IsTcpRelayRequest(transaction.request.type) || PassesIntegrityRule(message))
        ApplyResponse(message, transaction.request);
    return true;
}

// The comparison is with what the request carried: the answer to another one may have brought the news already.
bool ESocket::AnswerChallenge(const CBaseStunMessage& challenge, const TurnTransaction& transaction)
{
    bool changed = false;
    const auto adopt = [&](uint32_t attribute, const std::string& carried, std::string& stored) {
        if (std::string offered; challenge.GetAttribute(attribute, offered) && offered != carried) {
            stored = std::move(offered);
            changed = m_bOwnsNonce = true;
        }
    };
    adopt(m_bMsOcsMode ? EStunMsRealm : EStunRealm, transaction.realm, m_credentials.realm);
    adopt(m_bMsOcsMode ? EStunMsNonce : EStunNonce, transaction.nonce, m_credentials.nonce);

    TurnRequest request = transaction.request;
    const int limit = request.type == EStunConnectionBindRequest ? kMaxConnectionBindChallenges : kMaxChallenges;
    if (!changed || ++request.challenges > limit)
        return false;
    Log(6, "@ ESocket::UpdateTurnState() # Error response found as stale-nonce");

    const TurnTransaction repeated = BuildTransaction(request);
    if (CTurnLease* pLease = FindLease(request))
        pLease->Start(repeated, PAL::GetTimeMs());
    return SendTransaction(repeated);
}

bool ESocket::ApplyResponse(const CBaseStunMessage& response, const TurnRequest& request)
{
    const bool success = !IsErrorResponseType(response.GetType());
    switch (request.type) {
    case EStunAllocateRequest: return !success || ProcessTurnAllocateResponse(response);
    case EStunRefreshRequest: return !success || ApplyRefresh(response);
    case EStunCreatePermissionRequest:
    case EStunChannelBindRequest: UpdateLease(request, success); break;
    case EStunSetActiveDestinationRequest: ApplyActiveDestination(request.peer, success); break;
    default: ApplyTcpRelayResponse(response, request.peer); break;
    }
    return true;
}

bool ESocket::ApplyRefresh(const CBaseStunMessage& response)
{
    uint32_t lifetime = 0;
    if (!CTurnClient::ParseRefreshResponse(response, lifetime))
        return false;
    SetLifetime(lifetime);
    if (lifetime == 0)
        m_MappedAddrPort = {};
    return true;
}

void ESocket::SetLifetime(uint32_t lifetime)
{
    m_u32TurnLifetime = lifetime;
    m_bTurnAllocated = lifetime != 0;
    m_bHadAllocation |= lifetime != 0;
    if (lifetime == 0)
        m_u32TurnBandwidth = 0;
}

void ESocket::ApplyActiveDestination(IpPortPair peer, bool success)
{
    if (peer != m_ActiveDestination)
        return;
    m_activeDestRequestMs.reset();
    if (!success)
        return;
    Log(6, "setting m_bEnableActiveDestination = true in case EStunSetActiveDestinationResponse:");
    m_bEnableActiveDestination = true;
}

bool ESocket::ProcessTurnAllocateResponse(const CBaseStunMessage& response)
{
    Log(6, "@ ESocket::UpdateTurnState() # TURN allocte success response ",
        response.HasAttribute(EStunMessageIntegrity) ? "with" : "without", " Message Integrity");
    // Its receiver applies it, once the socket's mutex is released.
    if (GetBwResponseKind(response))
        return true;

    TurnAllocation allocation;
    if (!CTurnClient::ParseAllocateResponse(response, m_bMsOcsMode, allocation))
        return false;
    PAL::Critical_Section lock(m_pMutex);
    m_MsSequence = allocation.sequence;
    Log(6, "@ESocket::ProcessTurnAllocateResponse() Connection Sequence Number value : ", [this] {
        return PAL::Network::IpToString(m_MsSequence.number);
    });
    m_u32TurnBandwidth = allocation.bandwidth;
    m_bAllocateResponseSignal = allocation.signal;
    SetLifetime(allocation.lifetime);
    if (allocation.lifetime == 0)
        return false;
    m_RelayedAddrPort = allocation.relayed;
    m_MappedAddrPort = allocation.mapped;
    // A new allocation knows nothing of an earlier one's peers.
    ClearTurnChannelBindings();
    ClearTurnPermissions();
    m_bEnableActiveDestination = false;
    return true;
}
