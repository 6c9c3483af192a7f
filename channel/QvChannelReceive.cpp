// The receive path: what the polling thread does with a ready socket, and the same for a socket the application reads.
#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/Callout.h"
#include "Sources/pal/PollArray.h"
#include "Sources/relay/ESocket.h"
#include "channel/QvChannel.h"
#include "channel/RtpPacket.h"
#include "engine/QorvaneManager.h"
#include "session/MediaStream.h"

#include <algorithm>
#include <cstring>

namespace {

// So that one busy channel cannot starve the others, or the timers. What is left makes the socket ready again.
constexpr int kMaxReadsPerTurn = 32;

enum EProcessResult : int32_t {
    EProcessFailed = -1,
    EProcessPlainUserData = 0,
    EProcessDone = 1,
};

const char* TransportName(const ESocket& socket, bool tls = false)
{
    return tls ? "TLS" : socket.IsStream() ? "TCP" : "UDP";
}

void TakeWhole(std::span<const uint8_t> bytes, IpPortPair source, IncomingData& incoming)
{
    incoming.stunMessages.clear();
    incoming.userData.assign(1, {bytes, source});
}

QvBufferListNode* MakeBufferList(const std::vector<UserDataRecord>& records)
{
    QvBufferListNode* list = nullptr;
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        const auto length = static_cast<uint32_t>(record->data.size());
        list = new QvBufferListNode{new uint8_t[length], length, ClassifyRtpPacket(record->data), list};
        std::copy(record->data.begin(), record->data.end(), list->data);
    }
    return list;
}

// A dotted address as a CountedString that borrows its bytes, since making a real one would allocate per packet.
class AddressText {
public:
    explicit AddressText(uint32_t ip)
    {
        PAL::Network::IpToText(ip, m_Characters);
        m_Text.buffer = m_Characters;
        m_Text.length = static_cast<uint32_t>(std::strlen(m_Characters));
    }
    ~AddressText() { m_Text.length = 0; }

    const CountedString* Get() const { return &m_Text; }

private:
    char m_Characters[sizeof("255.255.255.255")];
    CountedString m_Text;
};

} // namespace

void CQvChannel::ProcessPollEvents(int descriptor, uintptr_t identity, uint32_t events, std::span<uint8_t> buffer)
{
    Log(10, "ProcessPollEvents: fd = ", descriptor, ", iPollEvents = ", events);
    if (IsSessionClosing("ProcessPollEvents"))
        return;
    const SocketPtr socket = FindReadySocket(descriptor, identity);
    if (!socket)
        return;
    const bool tls = m_eType == EQvChannelType::Tls && IsTlsSocket(socket);
    if (tls)
        Log(7, "TLS Socket received an event: ", events);
    if ((events & PAL::kPollIn) != 0)
        ServeReadable(socket, tls, buffer);
    if ((events & PAL::kPollOut) != 0)
        ServeWritable(socket, tls);
    if ((events & PAL::kPollError) != 0) {
        Log(6, "Poll received ", events, " ", descriptor);
        ServeFailure(socket, tls, buffer);
    }
}

bool CQvChannel::IsSessionClosing(const char* operation) const
{
    if (m_Components.IsEmpty() || IsSessionActive())
        return false;
    Log(6, "CQvChannel::", operation, "() # Since Close session is called, no more processing.");
    return true;
}

// Drops a registration that has outlived its socket or its descriptor.
CQvChannel::SocketPtr CQvChannel::FindReadySocket(int descriptor, uintptr_t identity)
{
    PAL::Critical_Section lock(m_pMutex);
    SocketPtr socket = m_pSockInfo->FindSocket(identity);
    if (socket && socket->GetSocket() == descriptor)
        return socket;
    const bool wasRegistered = m_pPollArray->RemoveIf(descriptor, GetChannelId(), identity);
    if (!socket) {
        Log(4, "No matching socket when processing fd: ", descriptor);
    } else if (!socket->IsStream() || IsTlsSocket(socket)) {
        Log(3, TransportName(*socket, socket->IsStream()), " Socket has changed: not fd ", descriptor);
    } else {
        Log(3, "TCP Socket has changed: not fd ", descriptor, ", for ", socket->GetLocalAddrPort());
        if (wasRegistered) {
            Log(1, "Adding new fd to pollarray: ", socket->GetSocket(), ", channel: ", GetChannelId());
            Poll(*socket);
        }
    }
    return nullptr;
}

bool CQvChannel::IsTlsSocket(const SocketPtr& socket) const
{
    PAL::Critical_Section lock(m_pMutex);
    return socket == m_pSockInfo->m_pTlsSocket;
}

void CQvChannel::ServeReadable(const SocketPtr& socket, bool tls, std::span<uint8_t> buffer)
{
    if (m_bSocketRetrievedByUser) {
        Log(3, "Socket already fetched by user. Return from ProcessPollEvents without reading anything");
        ChangePollEvents(*socket, 0, PAL::kPollIn);
        return;
    }
    // While the sockets move between poll sets two threads can be here, and a stream's bytes must stay in order.
    const bool stream = socket->IsStream();
    if (stream && m_bReadingStream.exchange(true))
        return;
    for (int reads = 1; !IsClosed() && !m_bSocketRetrievedByUser; ++reads) {
        const ERead outcome = ReadOnce(socket, tls, buffer);
        // No poll announces what TLS has decrypted already.
        const bool mayStop = outcome == ERead::BufferFull || reads >= kMaxReadsPerTurn;
        if (outcome == ERead::Nothing || (mayStop && !socket->HasPendingData()))
            break;
    }
    if (stream)
        m_bReadingStream = false;
}

CQvChannel::ERead CQvChannel::ReadOnce(const SocketPtr& socket, bool tls, std::span<uint8_t> buffer)
{
    IpPortPair source;
    const int count = socket->RawRecvFrom(buffer, source);
    if (count <= 0) {
        if (socket->IsStream() && (count == 0 || !PAL::Network::LastErrorIsWouldBlock()))
            EndStream(socket, count, count == 0 ? 0 : PAL::Network::GetLastNetworkError());
        else if (tls)
            Log(5, "TLS socket received: EWOULDBLOCK");
        return ERead::Nothing;
    }
    if (socket->IsStream() && !tls)
        Log(10, "@ProcessPollEvents() : Received for TCP Socket : ", count);

    // Its lists keep their capacity from read to read.
    thread_local IncomingData incoming;
    const Bytes bytes = buffer.first(count);
    if (tls)
        TakeWhole(bytes, {}, incoming);
    else if (socket->ProcessIncomingData(bytes, source, incoming) == ESplitPlainDatagram)
        TakeWhole(bytes, source, incoming);
    NoteFirstData(incoming);

    // Data first: a message of the same read may end the connection that they belong to.
    bool hasRoom = true;
    for (const UserDataRecord& record : incoming.userData) {
        Log(10, "@ CQvChannel::ProcessPollEvents() # Received user data (", TransportName(*socket),
            "). Length = ", record.data.size(), ". Source = ", record.source);
        const std::shared_ptr<CQvChannel> sibling = socket->IsStream() ? FindSiblingFor(record.data) : nullptr;
        hasRoom &= (sibling ? *sibling : *this).Deliver(record, socket);
    }
    ProcessTurnMessages(incoming, socket, source);
    return hasRoom ? ERead::More : ERead::BufferFull;
}

void CQvChannel::ServeWritable(const SocketPtr& socket, bool tls)
{
    Log(3, TransportName(*socket, tls), " Socket can write again");
    const bool failed = socket->IsStream() && socket->SendBufferedData() < 0;
    if (!failed && socket->GetPendingSendBytes() != 0)
        return;
    PAL::Critical_Section lock(m_pMutex);
    ChangePollEvents(*socket, 0, PAL::kPollOut);
    // A sender may have begun a new backlog since the test above.
    if (!failed && socket->GetPendingSendBytes() != 0)
        ChangePollEvents(*socket, PAL::kPollOut, 0);
    m_pSockInfo->CanWriteMarkOf(socket) = !failed;
    if (m_Path.writability == EWritability::Congested)
        MarkWritable();
}

// A stream reports an error when it has ended while nobody was reading it. What it still holds is read first, whatever
// the state of the receive buffer: no more can come.
void CQvChannel::ServeFailure(const SocketPtr& socket, bool tls, std::span<uint8_t> buffer)
{
    if (m_bSocketRetrievedByUser)
        UnregisterSocket(socket);
    else
        ServeReadable(socket, tls, buffer);
}

void CQvChannel::NoteFirstData(const IncomingData& incoming)
{
    if (m_Path.dataReceived)
        return;
    if (IsIceDriven()) {
        m_Path.dataReceived = true;
    } else if (HasDataFromPeer(incoming)) {
        m_Path.dataReceived = true;
        RecordNonIceConnectionType();
    }
}

// A stranger's packet or a server's answer says nothing about the path to the peer.
bool CQvChannel::HasDataFromPeer(const IncomingData& incoming) const
{
    if (m_eType == EQvChannelType::Tcp || m_eType == EQvChannelType::Tls)
        return !incoming.userData.empty();
    const std::optional<IpPortPair> peer = GetRemoteUdpAddress(GetIceComponent());
    return std::any_of(incoming.userData.begin(), incoming.userData.end(),
                       [&peer](const UserDataRecord& record) { return record.source == peer; }) ||
           std::any_of(incoming.stunMessages.begin(), incoming.stunMessages.end(),
                       [&peer](const auto& message) { return message->GetSourceAddrPort() == peer; });
}

// MS-OCS peers put RTP and RTCP on one TCP connection. Null when the packet stays with this channel.
std::shared_ptr<CQvChannel> CQvChannel::FindSiblingFor(Bytes packet) const
{
    if (!IsMsOcsMode() || !IsMediaType())
        return nullptr;
    const bool rtp = m_eType == EQvChannelType::Rtp;
    if (ClassifyRtpPacket(packet) != (rtp ? EQvPacketRtcp : EQvPacketRtp))
        return nullptr;
    const std::shared_ptr<CMediaStream> stream = GetMediaStream();
    return stream ? stream->GetChannelByComponentId(rtp ? kRtcpComponentId : kRtpComponentId) : nullptr;
}

// False when the socket is not to be read again until the application has made room.
bool CQvChannel::Deliver(const UserDataRecord& record, const SocketPtr& socket)
{
    IQvRecvHandler* const handler = m_Application.recvHandler;
    if (handler == nullptr)
        return AddToRecvBuffer(record, socket);
    const int32_t number = GetChannelId();
    if (!IsClosed() && !record.data.empty())
        CallHandler(*handler, number, record, 0);
    return true;
}

void CQvChannel::CallHandler(IQvRecvHandler& handler, int32_t channel, const UserDataRecord& record, uintptr_t context)
{
    const AddressText address(record.source.m_u32Ip);
    const PAL::CalloutScope callout;
    handler.OnReceive(channel, record.data.data(), static_cast<uint32_t>(record.data.size()), address.Get(),
                      PAL::NetworkToHost16(record.source.m_u16Port), context);
}

int CQvChannel::GetSelectedSocket()
{
    const SocketPtr selected = GetSelectedMemberSocket();
    if (!selected) {
        Log(6, "GetSelectedSocket: GetSelectedMemberSocket returned NULL");
        return PAL::Network::kInvalidSocket;
    }
    {
        // It stays in the poll set for the sake of its send backlog.
        PAL::Critical_Section lock(m_pMutex);
        m_bSocketRetrievedByUser = true;
        ChangePollEvents(*selected, 0, PAL::kPollIn);
    }
    GetManager().WaitForServingThreads();
    Log(6, "GetSelectedSocket: fd: ", selected->GetSocket());
    return selected->GetSocket();
}

int32_t CQvChannel::ProcessReceivedData(Bytes data, IpPortPair source, QvBufferListNode*& list)
{
    list = nullptr;
    if (IsSessionClosing("ProcessReceivedData"))
        return EProcessFailed;
    const SocketPtr socket = GetSelectedMemberSocket();
    if (!socket || socket->GetSocket() == PAL::Network::kInvalidSocket) {
        Log(1, "ProcessReceivedData: ", socket ? "fd == INVALID_SOCKET" : "Selected socket not found");
        return EProcessFailed;
    }
    Log(10, "ProcessReceivedData: iRecvLen: ", data.size(), " from: ", source);
    if (data.empty())
        return EProcessDone;

    IncomingData incoming;
    const bool plain = socket->ProcessIncomingData(data, source, incoming) == ESplitPlainDatagram;
    for (const UserDataRecord& record : incoming.userData) {
        Log(10, "@ CQvChannel::ProcessReceivedData() # Data received(", TransportName(*socket),
            "): iLen: ", record.data.size(), ", From: ", record.source);
    }
    list = MakeBufferList(incoming.userData);
    if (plain)
        TakeWhole(data, source, incoming);
    NoteFirstData(incoming);
    if (!m_Path.dataReceived && IsDatagramType())
        Log(5, GetRemoteUdpAddress(GetIceComponent()) ? "Packet received from invalid target" : "Invalid Target");
    ProcessTurnMessages(incoming, socket, source);
    return plain ? EProcessPlainUserData : EProcessDone;
}
