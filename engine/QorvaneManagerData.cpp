#include "engine/QorvaneManager.h"

#include "Sources/log/Log.h"
#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/PALnetwork.h"
#include "Sources/relay/ESocket.h"
#include "channel/QvChannel.h"
#include "engine/QvSharedObjects.h"
#include "engine/VNSelect.h"

#include <limits>

namespace {

bool CheckPacket(std::span<const uint8_t> data)
{
    if (data.empty())
        Log(5, "QVManager: Failed to send. Invalid data packet");
    return !data.empty();
}

int32_t RefuseUnknownChannel(int32_t channel, std::span<const uint8_t> data)
{
    if (CheckPacket(data))
        Log(10, "QVManager: Failed to send. Invalid channel: ", channel);
    return -1;
}

// Null when the application may hand over what it has read.
const char* WhyDataIsRefused(const CQvChannel& channel)
{
    const auto socket = channel.GetSelectedMemberSocket();
    if (!socket)
        return "No selected member socket";
    if (socket->GetSocket() == PAL::Network::kInvalidSocket)
        return "sock == INVALID_SOCKET";
    if (!channel.IsSocketRetrievedByUser())
        return "Socket not retrieved by user";
    return nullptr;
}

} // namespace

int32_t CQorvaneManager::Send(int32_t number, std::span<const uint8_t> data, int32_t timeoutMs)
{
    const ChannelPtr channel = GetChannel(number);
    return channel ? Send(*channel, data, timeoutMs) : RefuseUnknownChannel(number, data);
}

int32_t CQorvaneManager::SendTo(int32_t number, std::span<const uint8_t> data, std::string_view address, uint32_t port,
                                int32_t timeoutMs)
{
    const ChannelPtr channel = GetChannel(number);
    return channel ? SendTo(*channel, data, address, port, timeoutMs) : RefuseUnknownChannel(number, data);
}

int32_t CQorvaneManager::Send(CQvChannel& channel, std::span<const uint8_t> data, int32_t timeoutMs)
{
    return CheckPacket(data) ? channel.SendTo(data, std::nullopt, timeoutMs) : -1;
}

int32_t CQorvaneManager::SendTo(CQvChannel& channel, std::span<const uint8_t> data, std::string_view address,
                                uint32_t port, int32_t timeoutMs)
{
    if (!channel.IsDatagramType())
        return Send(channel, data, timeoutMs);
    if (!CheckPacket(data) || port > std::numeric_limits<uint16_t>::max())
        return -1;

    IpPortPair destination{.m_u16Port = PAL::HostToNetwork16(static_cast<uint16_t>(port))};
    if (!PAL::Network::ParseDottedQuad(address, destination.m_u32Ip)) {
        Log(4, "QvManager: SendTo only supports IP addresses. Error in channel ", channel.GetChannelId());
        return -1;
    }
    return channel.SendTo(data, destination, timeoutMs);
}

int32_t CQorvaneManager::Recv(int32_t number, std::span<uint8_t> buffer, int32_t timeoutMs)
{
    const ChannelPtr channel = GetChannel(number);
    IpPortPair source;
    return channel ? channel->RecvFrom(buffer, source, timeoutMs) : -1;
}

int32_t CQorvaneManager::RecvFrom(int32_t number, std::span<uint8_t> buffer, std::string& address, uint32_t& port,
                                  int32_t timeoutMs)
{
    const ChannelPtr channel = GetChannel(number);
    IpPortPair source;
    const int32_t result = channel ? channel->RecvFrom(buffer, source, timeoutMs) : -1;
    address = PAL::Network::IpToString(source.m_u32Ip);
    port = PAL::NetworkToHost16(source.m_u16Port);
    return result;
}

int32_t CQorvaneManager::Select(int32_t count, const int32_t* channels, const uint32_t* requested, uint32_t* returned,
                                int32_t timeoutMs)
{
    return m_pSharedObjects->m_pVNSelect->Select(count, channels, requested, returned, timeoutMs);
}

bool CQorvaneManager::ClearLoopbackRecvBuffer(int32_t number)
{
    const ChannelPtr channel = GetChannel(number);
    return channel && channel->GetType() == EQvChannelType::Loopback && channel->ClearLoopbackRecvBuffer();
}

int CQorvaneManager::GetSelectedSocket(int32_t number)
{
    if (const ChannelPtr channel = GetChannel(number))
        return channel->GetSelectedSocket();
    Log(6, "CQorvaneManager::GetSelectedSocket: Channel ", number, " does not exist");
    return PAL::Network::kInvalidSocket;
}

int32_t CQorvaneManager::ProcessReceivedData(int32_t number, std::span<const uint8_t> data, uint32_t sourceAddress,
                                             uint16_t sourcePort, QvBufferListNode** userData)
{
    const ChannelPtr channel = GetChannel(number);
    if (!channel) {
        Log(6, "CQorvaneManager::ProcessReceivedData: Non-existent channel: ", number);
        return -1;
    }
    if (const char* reason = WhyDataIsRefused(*channel)) {
        Log(6, "CQorvaneManager::ProcessReceivedData: ", reason);
        return -1;
    }
    QvBufferListNode* list = nullptr;
    const int32_t result = channel->ProcessReceivedData(data, {sourceAddress, sourcePort}, list);
    if (list)
        *userData = list;
    return result;
}
