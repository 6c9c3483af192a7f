#include "api/QorvaneInternal.h"

#include "Sources/log/Log.h"
#include "channel/QvChannel.h"
#include "engine/QorvaneManager.h"

namespace {

// Empty for a null pointer, and for a length that is negative or would be as a result.
template <typename Byte, typename Pointer, typename Length>
std::span<Byte> ToSpan(Pointer bytes, Length length)
{
    if (!bytes || static_cast<int32_t>(length) < 0)
        return {};
    return {static_cast<Byte*>(bytes), static_cast<size_t>(length)};
}

} // namespace

template <typename Sender>
int32_t CQorvaneInternal::SendOn(int32_t number, const char* operation, uint32_t length, uint32_t timeoutMs,
                                 Sender send)
{
    const auto manager = m_Manager.Acquire();
    const auto channel = manager ? manager->GetChannel(number) : nullptr;
    if (!channel) {
        if (m_SendFailures.NoteFailure(number))
            Log(10, operation, " called from app. ", operation, " failed for Channel ", number,
                " no serverstore found");
        return -1;
    }
    if (channel->IsClosed()) {
        if (m_SendFailures.NoteFailure(number))
            Log(10, "Failed to send data. Channel ", number, " is invalid");
        return -1;
    }

    m_SendFailures.NoteSend(number);
    // The send may run a handler that deletes this object, so no member is touched after it.
    const int32_t result = send(*channel, channel->IsBlocking() ? static_cast<int32_t>(timeoutMs) : 0);
    Log(10, operation, " called from app. Channel ", number, ", inputLength: ", static_cast<int32_t>(length),
        ", returning: ", result);
    return result;
}

int32_t CQorvaneInternal::Send(int32_t channel, const void* data, uint32_t length, uint32_t timeoutMs)
{
    return SendOn(channel, "Send", length, timeoutMs, [&](CQvChannel& target, int32_t waitMs) {
        return CQorvaneManager::Send(target, ToSpan<const uint8_t>(data, length), waitMs);
    });
}

int32_t CQorvaneInternal::SendTo(int32_t channel, const void* data, uint32_t length, const CountedString* address,
                                 uint32_t port, uint32_t timeoutMs)
{
    return SendOn(channel, "SendTo", length, timeoutMs, [&](CQvChannel& target, int32_t waitMs) {
        return CQorvaneManager::SendTo(target, ToSpan<const uint8_t>(data, length), address->View(), port, waitMs);
    });
}

int32_t CQorvaneInternal::Recv(int32_t channel, void* buffer, int32_t length, uint32_t timeoutMs)
{
    const auto manager = m_Manager.Acquire();
    const int32_t result =
        manager ? manager->Recv(channel, ToSpan<uint8_t>(buffer, length), static_cast<int32_t>(timeoutMs)) : -1;
    Log(10, "Recv called from app. Channel ", channel, ", returning: ", result);
    return result;
}

int32_t CQorvaneInternal::RecvFrom(int32_t channel, void* buffer, int32_t length, CountedString** from, uint32_t* port,
                                   uint32_t timeoutMs)
{
    int32_t result = -1;
    if (const auto manager = m_Manager.Acquire()) {
        std::string address;
        result = manager->RecvFrom(channel, ToSpan<uint8_t>(buffer, length), address, *port,
                                   static_cast<int32_t>(timeoutMs));
        *from = new CountedString(address);
    }
    Log(10, "RecvFrom called from app. Channel ", channel, ", returning: ", result);
    return result;
}

int32_t CQorvaneInternal::Select(int32_t count, const int32_t* channels, const uint32_t* requested, uint32_t* returned,
                                 int32_t timeoutMs)
{
    const auto manager = m_Manager.Acquire();
    return manager ? manager->Select(count, channels, requested, returned, timeoutMs) : -1;
}

bool CQorvaneInternal::ClearLoopbackRecvBuffer(int32_t channel)
{
    const ApiTrace trace("QV_ClearLoopbackRecvBuffer", 8);
    const auto manager = m_Manager.Acquire();
    return manager && manager->ClearLoopbackRecvBuffer(channel);
}

int CQorvaneInternal::GetSelectedSocket(int32_t channel)
{
    const ApiTrace trace("QV_GetSelectedSocket", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? manager->GetSelectedSocket(channel) : -1;
}

int32_t CQorvaneInternal::ProcessReceivedData(int32_t channel, const void* data, uint32_t length,
                                              uint32_t sourceAddress, uint16_t sourcePort, QvBufferListNode** userData)
{
    const auto manager = m_Manager.Acquire();
    if (!manager)
        return -1;
    return manager->ProcessReceivedData(channel, ToSpan<const uint8_t>(data, length), sourceAddress, sourcePort,
                                        userData);
}
