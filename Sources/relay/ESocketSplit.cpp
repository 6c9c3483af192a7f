#include "Sources/relay/ESocket.h"

#include "Sources/log/Assert.h"
#include "Sources/log/Log.h"
#include "Sources/relay/ESocketExchange.h"
#include "stun/StunWire.h"

#include <utility>

using namespace StunWire;

namespace {

enum class ESender {
    Server,
    Peer,
};

struct Item {
    enum EKind {
        UserData,
        Malformed,
        Stun,
    } kind;
    size_t length = 0;
};

// A type that only this socket's own server may send.
bool IsTurnType(uint32_t type)
{
    constexpr uint32_t kLastTurnMethod = RequestTypeOf(EStunConnectionAttemptIndication);
    return RequestTypeOf(type) >= EStunAllocateRequest && RequestTypeOf(type) <= kLastTurnMethod;
}

bool IsDataIndication(uint32_t type)
{
    return type == EStunDataIndication || type == EStunMsDataIndication;
}

// Without the cookie only a plausible type and an exact length tell STUN from user data that starts with low bytes.
bool LooksLikeRfc3489(std::span<const uint8_t> bytes, ESender sender)
{
    const uint32_t type = TypeField(bytes);
    return bytes.size() == kStunHeaderSize + LengthField(bytes) && type != EStunUnknownMessage &&
           !CBaseStunMessage::GetTypeName(type).empty() && (sender == ESender::Server || !IsTurnType(type));
}

Item Classify(std::span<const uint8_t> bytes, bool msOcs, ESender sender)
{
    if (!CBaseStunMessage::IsStunPacket(bytes) || bytes.size() < kStunHeaderSize)
        return {Item::UserData};
    const size_t length = kStunHeaderSize + LengthField(bytes);
    const bool hasCookie = CBaseStunMessage::HasMagicCookie(bytes);
    if (length > bytes.size() || (!hasCookie && !LooksLikeRfc3489(bytes, sender)))
        return {Item::UserData};
    if (FindPadding(bytes.first(length), msOcs))
        return {Item::Stun, length};
    return {hasCookie ? Item::Malformed : Item::UserData};
}

// Returns false, for the caller to pass on.
bool DropMalformed()
{
    QV_ASSERT(0 && "Invalid stun message received");
    Log(5, "WARNING @ ESocket::ProcessIncomingData() # Malformed STUN message dropped.");
    return false;
}

void LogUntrusted(const CBaseStunMessage& message)
{
    Log(6, "@ ESocket::ProcessIncomingData() # Dropped message of type ", message.GetType(), " from ",
        message.GetSourceAddrPort());
}

std::shared_ptr<CBaseStunMessage> ParseMessage(std::span<const uint8_t> bytes, bool msOcs, IpPortPair source)
{
    auto pMessage = std::make_shared<CBaseStunMessage>();
    pMessage->SetMsOcsMode(msOcs);
    const int result = pMessage->Parse(bytes);
    Log(10, "@ESocket::ProcessAdjustedData : BaseStunMessage parse returned : ", result);
    pMessage->SetSourceAddrPort(source);
    return pMessage;
}

void AddUserData(std::span<const uint8_t> data, IpPortPair source, IncomingData& incoming)
{
    if (!data.empty())
        incoming.userData.push_back({data, source});
}

ESplitResult ResultOf(bool wellFormed, bool incomplete)
{
    if (!wellFormed)
        return ESplitMalformed;
    return incomplete ? ESplitIncomplete : ESplitDone;
}

} // namespace

bool ESocket::IsServerStream() const
{
    // What the server had under way when the allocation ended is not a peer's data either.
    const bool awaitsAnswer = !m_vExchanges.empty() || !m_mapTransactions.empty();
    return !m_bTcpRelayDataBound && (m_bTurnAllocated || m_bHadAllocation || awaitsAnswer);
}

bool ESocket::IsFromTurnServer(IpPortPair source) const
{
    if (IsStream())
        return m_bTurnAllocated;
    return source.IsValid() && source == GetTurnServerAddrPort();
}

ESplitResult ESocket::ProcessIncomingData(std::span<const uint8_t> bytes, IpPortPair source, IncomingData& incoming)
{
    incoming.userData.clear();
    incoming.stunMessages.clear();
    incoming.joinedBytes.clear();
    ESplitResult result;
    {
        PAL::Critical_Section lock(m_pMutex);
        result = IsStream() ? ProcessStream(bytes, source, incoming) : ProcessDatagram(bytes, source, incoming);
    }
    DeliverBwResponses(incoming);
    return result;
}

ESplitResult ESocket::ProcessDatagram(std::span<const uint8_t> bytes, IpPortPair source, IncomingData& incoming)
{
    for (Exchange* pExchange : m_vExchanges)
        pExchange->NoteDatagram(source);

    const bool fromServer = source.IsValid() && source == m_TurnServer.GetAddrPort();
    const bool relaying = fromServer && (m_bTurnAllocated || m_bHadAllocation);
    if (relaying && !m_bMsOcsMode && bytes.size() >= kChannelDataHeaderSize && IsChannelNumber(TypeField(bytes)))
        return ResultOf(ProcessChannelData(bytes, incoming), false);

    // An MS-TURN server passes on what its active destination sends just as it is.
    const bool rawFromPeer = relaying && m_bMsOcsMode && m_ActiveDestination.IsValid();
    const IpPortPair peer = rawFromPeer ? m_ActiveDestination : source;
    for (auto rest = bytes;;) {
        const Item item = Classify(rest, m_bMsOcsMode, fromServer ? ESender::Server : ESender::Peer);
        if (item.kind == Item::Malformed)
            return ResultOf(DropMalformed(), false);
        if (item.kind == Item::UserData) {
            if (rest.size() == bytes.size() && !rawFromPeer)
                return ESplitPlainDatagram;
            AddUserData(rest, peer, incoming);
            return ESplitDone;
        }
        const bool wellFormed = ProcessMessage(rest.first(item.length), {source, peer, fromServer}, incoming);
        rest = rest.subspan(item.length);
        if (!wellFormed || rest.empty())
            return ResultOf(wellFormed, false);
        Log(10, "ESocket::ProcessAdjustedData: more to parse in a UDP packet!?");
    }
}

ESplitResult ESocket::ProcessStream(std::span<const uint8_t> bytes, IpPortPair source, IncomingData& incoming)
{
    bool wellFormed = true;
    // A ConnectionBind success turns the rest of the stream into the peer's.
    while (IsServerStream() && !bytes.empty()) {
        if (const auto item = m_serverStream.Next(bytes, GetServerItemSize(), incoming.joinedBytes))
            wellFormed &= ProcessServerItem(*item, source, incoming);
        else
            Log(6, "@ESocket::ProcessAdjustedData() : STREAM_INCOMPLETE");
    }
    if (!bytes.empty()) {
        Log(10, "ProcessPeerData(pRawData, nRawDataLen, sourceAddrPort, vUserData, vStunMessages)");
        wellFormed &= ProcessPeerStream(bytes, m_bTcpRelayDataBound ? m_DataConnectionPeer : source, incoming);
    }
    return ResultOf(wellFormed, m_serverStream.IsInsideItem() || m_peerStream.IsInsideItem());
}

bool ESocket::ProcessServerItem(std::span<const uint8_t> item, IpPortPair source, IncomingData& incoming)
{
    if (m_bMsOcsMode && IsMsTurnFrame(item)) {
        const bool data = IsMsTurnDataFrame(item);
        item = item.subspan(kMsTurnFrameHeaderSize);
        if (data)
            return ProcessPeerStream(item, m_ActiveDestination.IsValid() ? m_ActiveDestination : source, incoming);
    } else if (!CBaseStunMessage::IsStunPacket(item)) {
        return ProcessChannelData(item, incoming);
    }
    const Item message = Classify(item, m_bMsOcsMode, ESender::Server);
    if (message.kind != Item::Stun)
        return DropMalformed();
    return ProcessMessage(item.first(message.length), {source, source, true}, incoming);
}

bool ESocket::ProcessChannelData(std::span<const uint8_t> bytes, IncomingData& incoming)
{
    const size_t original = bytes.size();
    IpPortPair peer;
    if (!TurnUserDataParse(bytes, peer)) {
        Log(6, "@ ESocket::ProcessIncomingData() # Dropped ChannelData that belongs to no channel.");
        return true;
    }
    Log(10, "@ESocket::ProcessAdjustedData : ChannelData Received length ", bytes.size(),
        ", Original data length : ", original);
    return ProcessPeerPacket(bytes, peer, incoming);
}

bool ESocket::TurnUserDataParse(std::span<const uint8_t>& packet, IpPortPair& peer)
{
    uint16_t channel = 0;
    std::span<const uint8_t> payload;
    if (!m_bTurnAllocated || !CTurnClient::ParseChannelDataMessage(packet, channel, payload))
        return false;
    Log(6, "@TurnUserDataParse : CTurnClient::ParseChannelDataMessage() true");
    if (!FindChannelPeer(channel, peer))
        return false;
    Log(6, "@TurnUserDataParse : returns true");
    packet = payload;
    return true;
}

bool ESocket::ProcessMessage(std::span<const uint8_t> bytes, const Origin& origin, IncomingData& incoming)
{
    if (origin.fromServer && IsDataIndication(TypeField(bytes)))
        return ProcessDataIndication(bytes, incoming);

    const bool turn = IsTurnType(TypeField(bytes));
    auto pMessage = ParseMessage(bytes, m_bMsOcsMode, turn ? origin.source : origin.peer);
    for (Exchange* pExchange : m_vExchanges) {
        if (pExchange->Offer(pMessage, origin.source))
            return true;
    }
    if (!turn || (origin.fromServer && UpdateTurnState(*pMessage)))
        incoming.stunMessages.push_back(std::move(pMessage));
    else
        LogUntrusted(*pMessage);
    return true;
}

bool ESocket::ProcessDataIndication(std::span<const uint8_t> bytes, IncomingData& incoming)
{
    std::span<const uint8_t> payload;
    IpPortPair peer;
    if (!CTurnClient::ParseDataIndication(bytes, m_bMsOcsMode, payload, peer))
        return DropMalformed();
    // MS-TURN over TCP relays a stream; every other indication holds one datagram.
    if (IsStream() && m_bMsOcsMode)
        return ProcessPeerStream(payload, peer, incoming);
    return ProcessPeerPacket(payload, peer, incoming);
}

bool ESocket::ProcessPeerStream(std::span<const uint8_t> bytes, IpPortPair peer, IncomingData& incoming)
{
    if (!m_bTcpLengthFraming) {
        AddUserData(bytes, peer, incoming);
        return true;
    }
    bool wellFormed = true;
    while (const auto frame = m_peerStream.Next(bytes, CStreamSplitter::LengthFrameSize, incoming.joinedBytes))
        wellFormed &= ProcessPeerPacket(frame->subspan(kLengthPrefixSize), peer, incoming);
    return wellFormed;
}

bool ESocket::ProcessPeerPacket(std::span<const uint8_t> bytes, IpPortPair peer, IncomingData& incoming)
{
    for (;;) {
        const Item item = Classify(bytes, m_bMsOcsMode, ESender::Peer);
        if (item.kind == Item::Malformed)
            return DropMalformed();
        if (item.kind == Item::UserData) {
            AddUserData(bytes, peer, incoming);
            return true;
        }
        auto pMessage = ParseMessage(bytes.first(item.length), m_bMsOcsMode, peer);
        if (IsTurnType(pMessage->GetType()))
            LogUntrusted(*pMessage);
        else
            incoming.stunMessages.push_back(std::move(pMessage));
        bytes = bytes.subspan(item.length);
    }
}

ETurnParseResult ESocket::TurnParse(CBaseStunMessage& message, std::span<const uint8_t>& packet, IpPortPair& source)
{
    ETurnParseResult result;
    {
        PAL::Critical_Section lock(m_pMutex);
        // On an MS-TURN stream the framed receive marks a data frame by giving it the peer as its source.
        const bool fromPeer = IsStream() && (m_bTcpRelayDataBound || (m_bMsOcsMode && source != GetStoredRemote()));
        if (!m_bTurnAllocated || !IsFromTurnServer(source) || fromPeer)
            return ETurnParseNotTurn;
        result = CBaseStunMessage::IsStunPacket(packet) ? TurnParseMessage(message, packet, source)
                                                        : TurnParseChannelData(packet, source);
    }
    if (result == ETurnParseMessage)
        DeliverBwResponse(message);
    return result;
}

ETurnParseResult ESocket::TurnParseChannelData(std::span<const uint8_t>& packet, IpPortPair& source)
{
    if (!TurnUserDataParse(packet, source))
        return ETurnParseFailed;
    Log(6, "In TurnParse : CTurnClient::ParseChannelDataMessage() true");
    Log(6, "@TurnParse : (ParseChannelDataMessage() true) returns 1");
    return ETurnParseUserData;
}

ETurnParseResult ESocket::TurnParseMessage(CBaseStunMessage& message, std::span<const uint8_t>& packet,
                                           IpPortPair& source)
{
    message.SetMsOcsMode(m_bMsOcsMode);
    const int length = message.Parse(packet);
    if (length <= 0)
        return length == CBaseStunMessage::kMalformed ? ETurnParseMalformed : ETurnParseFailed;
    Log(6, "@ ESocket::TurnParse() # STUN message parsing succeeded.");
    message.SetSourceAddrPort(source);

    if (message.GetType() != (m_bMsOcsMode ? EStunMsDataIndication : EStunDataIndication)) {
        Log(6, "@ ESocket::TurnParse() # Calling UpdateTurnState() and then returning 2.");
        return !IsTurnType(message.GetType()) || UpdateTurnState(message) ? ETurnParseMessage : ETurnParseFailed;
    }
    std::span<const uint8_t> payload;
    IpPortPair peer;
    if (!CTurnClient::ParseDataIndication(packet, m_bMsOcsMode, payload, peer) ||
        (!m_bMsOcsMode && !m_mapTurnPermissions.contains(peer.m_u32Ip)))
        return ETurnParseMalformed;
    packet = payload;
    source = peer;
    Log(6, "@ ESocket::TurnParse() # Returning 1.");
    return ETurnParseUserData;
}

bool ESocket::IsTurnPacket(std::span<const uint8_t>& packet, IpPortPair& source)
{
    CBaseStunMessage message;
    return TurnParse(message, packet, source) > ETurnParseNotTurn;
}
