#include "Sources/relay/ESocket.h"

#include "Sources/log/Log.h"
#include "Sources/relay/ESocketExchange.h"
#include "Sources/text/ByteReader.h"

using namespace PAL::Network;

namespace {

constexpr int kDatagramTries = 9;
constexpr int kEdgeConnectWaitMs = 4000;
constexpr int kEdgeProxyConnectWaitMs = 2000;
constexpr int kEdgeProxyReplyWaitMs = 10000;

constexpr std::string_view kUdpOperation = "ESocket::SendAndReceiveBwReservationMessageOnUdp()";

} // namespace

void ESocket::SetBwCommitResponseReceiver(std::weak_ptr<BwReservationCommitResponseReceiver> receiver)
{
    Store(m_pBwCommitResponseReceiver, std::move(receiver));
}

void ESocket::SetBwUpdateResponseReceiver(std::weak_ptr<BwReservationUpdateResponseReceiver> receiver)
{
    Store(m_pBwUpdateResponseReceiver, std::move(receiver));
}

BwReservationState ESocket::GetBwReservationState() const
{
    return Load(m_bwState);
}

int ESocket::ConnectToEdgeServer()
{
    if (IsStream())
        CreateSocket();
    return ConnectToTurnServer(kEdgeConnectWaitMs, {kEdgeProxyConnectWaitMs, kEdgeProxyReplyWaitMs});
}

bool ESocket::PrepareTurnCredentials(CTurnClient& client) const
{
    if (!m_TurnServer.IsValid()) {
        Log(4, "ERROR @ ESocket::PrepareTurnCredentials() # TURN server address found invalid.");
        return false;
    }
    if (m_bTurnAuthToBeEnforced && m_sTurnAuthToken.empty() && m_credentials.username.empty()) {
        Log(4, "ERROR @ ESocket::PrepareTurnCredentials() # TURN username is empty.");
        return false;
    }
    client = MakeLongTermClient();
    return true;
}

template <typename Generate>
std::optional<TurnTransaction> ESocket::BuildBwTransaction(Generate generate, std::string_view emptyLog)
{
    PAL::Critical_Section lock(m_pMutex);
    CTurnClient client;
    if (!PrepareTurnCredentials(client))
        return std::nullopt;
    CBaseStunMessage message;
    auto bytes = FrameForMsTurnServer(generate(client, message, CTurnClient::IncrementMsSequenceNumber(m_MsSequence)));
    if (bytes.empty()) {
        Log(4, emptyLog);
        return std::nullopt;
    }
    return MakeTransaction({.type = EStunAllocateRequest}, message, std::move(bytes));
}

bool ESocket::SendBwReservationCommitRequest(const BwReservationRequest& reservation)
{
    Log(8, "@ ESocket::SendBwReservationCommitRequest()");
    const auto transaction = BuildBwTransaction(
        [&](CTurnClient& client, CBaseStunMessage& message, std::string_view sequence) {
            return client.GenerateAllocateCommitRequest(message, sequence, reservation);
        },
        "ERROR @ ESocket::SendBwReservationCommitRequest() # Generated BW commit request found empty.");
    return transaction && TransmitBwReservationMessage(*transaction, EBwMessageKind::Commit);
}

bool ESocket::SendBwReservationUpdateRequest(uint32_t lifetime, const BwReservationAmount& amount,
                                             uint32_t serviceQuality, std::string_view sipDialogIdentifier)
{
    Log(8, "@ ESocket::SendBwReservationUpdateRequest()");
    const auto transaction = BuildBwTransaction(
        [&](CTurnClient& client, CBaseStunMessage& message, std::string_view sequence) {
            return client.GenerateAllocateUpdateRequest(message, sequence, true, amount, serviceQuality,
                                                        m_bwState.reservationId, sipDialogIdentifier);
        },
        "ERROR @ ESocket::SendBwReservationUpdateRequest() # CTurnClient::GenerateAllocateUpdateRequest() returned "
        "empty string.");
    if (!transaction)
        return false;
    if (lifetime != 0)
        return TransmitBwReservationMessage(*transaction, EBwMessageKind::Update);

    // A release is part of closing: it neither connects nor waits, and its answer must not renew the reservation.
    if (!SendControl(transaction->bytes, GetTurnServerAddrPort()))
        return ReportBwSendFailure();
    if (!IsStream())
        Log(10, kUdpOperation, " release turn bandwidth so not wait for receiving response...");
    return true;
}

bool ESocket::ReportBwSendFailure() const
{
    if (IsStream())
        Log(4, "ERROR @ ESocket::SendBwReservationMessage() # Sending on TCP failed.");
    else
        Log(4, "ERROR @ ", kUdpOperation, " # Sending on UDP failed.");
    return false;
}

bool ESocket::TransmitBwReservationMessage(const TurnTransaction& transaction, EBwMessageKind kind)
{
    if (IsStream() || m_bReadByPoller)
        return SendBwReservationMessage(transaction, kind);
    return SendAndReceiveBwReservationMessageOnUdp(transaction, kind);
}

bool ESocket::SendBwReservationMessage(const TurnTransaction& transaction, EBwMessageKind kind)
{
    if (const int wait = ConnectToEdgeServer(); wait != kWaitReady) {
        Log(4, "ERROR @ ESocket::SendBwReservationMessage() # ", wait == kWaitTimeout ? "Timeout" : "select exception",
            " occurred.");
        return false;
    }
    PAL::Critical_Section lock(m_pMutex);
    m_sBwTransactionId = transaction.id;
    m_eBwExchangeKind = kind;
    m_nBwRetransmissionsLeft = IsStream() ? 0 : kDatagramTries - 1;
    return SendTransaction(transaction) || ReportBwSendFailure();
}

bool ESocket::RetransmitBwReservationRequest()
{
    PAL::Critical_Section lock(m_pMutex);
    const auto unanswered = m_mapTransactions.find(m_sBwTransactionId);
    if (unanswered == m_mapTransactions.end() || m_nBwRetransmissionsLeft == 0)
        return false;
    --m_nBwRetransmissionsLeft;
    Log(1, "ERROR @ ", kUdpOperation, " # Timeout happened while waiting for response to BW reservation request.");
    return SendControl(unanswered->second.bytes, m_TurnServer.GetAddrPort()) || ReportBwSendFailure();
}

bool ESocket::SendAndReceiveBwReservationMessageOnUdp(const TurnTransaction& transaction, EBwMessageKind kind)
{
    const std::string foreignSource = JoinText("WARNING @ ", kUdpOperation, " # Data from invalid source");
    Exchange exchange(*this, transaction.id, GetTurnServerAddrPort(), {.level = 5, .foreignSource = foreignSource});
    for (int tries = kDatagramTries; tries > 0; --tries) {
        if (!exchange.Send(transaction.bytes))
            return ReportBwSendFailure();
        switch (exchange.Await(kBwRetransmitMs)) {
        case Exchange::EOutcome::Failed:
            Log(4, "ERROR @ ", kUdpOperation, " # socket error: ", GetLastNetworkError());
            return false;
        case Exchange::EOutcome::TimedOut:
            Log(1, "ERROR @ ", kUdpOperation,
                " # Timeout happened while waiting for response to BW reservation request.");
            break;
        case Exchange::EOutcome::Answered:
            if (GetBwResponseKind(exchange.GetAnswer()))
                return CallBwReceiver(exchange.GetAnswer(), kind, kUdpOperation);
            Log(5, "WARNING @ ", kUdpOperation,
                " # Received STUN message is neither BW commit nor BW update response.");
            break;
        }
    }
    return false;
}

std::optional<EBwMessageKind> ESocket::GetBwResponseKind(const CBaseStunMessage& message)
{
    const auto kind = static_cast<EBwMessageKind>(
        static_cast<uint16_t>(ByteReader(message.GetAttributeBytes(EStunBWAdmissionControl)).ReadUInt32()));
    if (kind != EBwMessageKind::Commit && kind != EBwMessageKind::Update)
        return std::nullopt;
    return kind;
}

void ESocket::DeliverBwResponses(const IncomingData& incoming)
{
    for (const auto& pMessage : incoming.stunMessages)
        DeliverBwResponse(*pMessage);
}

void ESocket::DeliverBwResponse(const CBaseStunMessage& message)
{
    const auto named = GetBwResponseKind(message);
    if (!named || message.GetType() != EStunAllocateResponse)
        return;
    // A datagram answer belongs to the request it answers, whatever kind it names, as in the waiting exchange.
    if (const auto asked = GetDatagramBwExchangeKind(message))
        CallBwReceiver(message, *asked, kUdpOperation);
    else
        CallBwReceiver(message, *named, "ESocket::ProcessTurnAllocateResponse()");
}

std::optional<EBwMessageKind> ESocket::GetDatagramBwExchangeKind(const CBaseStunMessage& answer) const
{
    PAL::Critical_Section lock(m_pMutex);
    if (IsStream() || answer.GetTransactionId() != m_sBwTransactionId)
        return std::nullopt;
    return m_eBwExchangeKind;
}

bool ESocket::CallBwReceiver(const CBaseStunMessage& response, EBwMessageKind kind, std::string_view operation)
{
    const bool commit = kind == EBwMessageKind::Commit;
    if (const auto pReceiver = commit ? Load(m_pBwCommitResponseReceiver).lock() : nullptr) {
        pReceiver->ReceiveBwReservationCommitResponse(response);
        return true;
    }
    if (const auto pReceiver = commit ? nullptr : Load(m_pBwUpdateResponseReceiver).lock()) {
        pReceiver->ReceiveBwReservationUpdateResponse(response);
        return true;
    }
    Log(4, "ERROR @ ", operation, " # Receiver of bandwidth reservation ", commit ? "commit" : "update",
        " response is NOT set.");
    return false;
}

bool ESocket::ProcessBwReservationCommitResponse(const CBaseStunMessage& response, uint32_t& lifetime)
{
    PAL::Critical_Section lock(m_pMutex);
    TurnAllocation allocation;
    const bool parsed = MakeLongTermClient().ParseAllocateCommitResponse(response, allocation, m_bwState.reservationId);
    lifetime = allocation.lifetime;
    if (!parsed) {
        Log(4, "ERROR @ ESocket::ProcessBwReservationCommitResponse() # Parsing of BW commit response by "
               "CTurnClient::ParseAllocateCommitResponse() failed.");
        return false;
    }
    m_MsSequence = allocation.sequence;
    SetLifetime(lifetime);
    if (m_bwState.reservationId == BwReservationId{})
        Log(6, "@ ESocket::ProcessBwReservationCommitResponse() # Received reservation ID zero. Call may be within "
               "same site.");
    Log(9, "@ ESocket::ProcessBwReservationCommitResponse() # BW commit succeeded.");
    return true;
}

bool ESocket::ProcessBwReservationUpdateResponse(const CBaseStunMessage& response, uint32_t& lifetime, bool host)
{
    TurnAllocation allocation;
    BwLimits limits;
    const bool parsed = CTurnClient::ParseAllocateUpdateResponse(response, allocation, limits);
    lifetime = allocation.lifetime;
    if (!parsed) {
        Log(4, "ERROR @ ESocket::ProcessBwReservationUpdateResponse() # Parsing of BW update response failed.");
        return false;
    }
    PAL::Critical_Section lock(m_pMutex);
    m_MsSequence = allocation.sequence;
    m_u32TurnBandwidth = allocation.bandwidth;
    SetLifetime(lifetime);
    if (lifetime != 0)
        (host ? m_bwState.host : m_bwState.relay) = limits;
    return true;
}
