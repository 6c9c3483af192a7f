#include "api/QorvaneInternal.h"

#include "Sources/log/Log.h"
#include "engine/QorvaneManager.h"

int32_t CQorvaneInternal::Create(int32_t store, const CountedString* type, int32_t udpHostPort,
                                 int32_t udpServerConnectionPort, int32_t tcpPort)
{
    const ApiTrace trace("QV_Create", 2);
    const auto manager = m_Manager.Acquire();
    return manager ? manager->Create(store, type->ToString(), udpHostPort, udpServerConnectionPort, tcpPort) : -1;
}

bool CQorvaneInternal::Close(int32_t channel)
{
    const ApiTrace trace("QV_Close", 2);
    const auto manager = m_Manager.Acquire();
    return manager && manager->Close(channel);
}

bool CQorvaneInternal::Connect(int32_t channel, const CountedString* peer)
{
    const ApiTrace trace("QV_Connect", 2);
    Log(10, "@CQorvaneInternal::Connect() # Channel ", channel);
    const auto manager = m_Manager.Acquire();
    if (!peer->buffer || !manager)
        return false;
    if (manager->IsBlockingModeEnabled(manager->GetServerStoreIdOfChannel(channel)))
        return manager->Connect(channel, peer->ToString());
    return manager->ConnectAsync(channel, peer->ToString());
}

uint32_t CQorvaneInternal::GetLastError(int32_t channel)
{
    const ApiTrace trace("QV_GetLastError", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? manager->GetLastError(channel) : EQvErrorNoEngine;
}

bool CQorvaneInternal::IsChannelClosed(int32_t channel)
{
    const auto manager = m_Manager.Acquire();
    return !manager || manager->IsChannelClosed(channel);
}

bool CQorvaneInternal::ChannelExists(int32_t channel)
{
    const ApiTrace trace("QV_ChannelExists", 8);
    const auto manager = m_Manager.Acquire();
    return manager && manager->IsChannelNumberInUse(channel);
}

CountedString* CQorvaneInternal::GetLocalAddressBase(int32_t channel)
{
    const ApiTrace trace("QV_GetLocalAddress", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetLocalAddressBase(channel)) : nullptr;
}

CountedString* CQorvaneInternal::GetLocalAddress(int32_t channel)
{
    const ApiTrace trace("QV_GetLocalAddress", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetLocalAddress(channel)) : nullptr;
}

CountedString* CQorvaneInternal::GetRemoteAddress(int32_t channel)
{
    const ApiTrace trace("QV_GetRemoteAddress", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetRemoteAddress(channel)) : nullptr;
}

CountedString* CQorvaneInternal::GetRemoteInfo(int32_t channel)
{
    const ApiTrace trace("QV_GetRemoteInfo", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetRemoteInfo(channel)) : nullptr;
}

bool CQorvaneInternal::SetChannelOption(int32_t channel, int32_t option, intptr_t value)
{
    const ApiTrace trace("QV_SetChannelOption", 8);
    const auto manager = m_Manager.Acquire();
    return manager && manager->SetChannelOption(channel, option, value);
}

int32_t CQorvaneInternal::GetChannelOption(int32_t channel, int32_t option)
{
    const ApiTrace trace("QV_GetChannelOption", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? manager->GetChannelOption(channel, option) : -1;
}

int32_t CQorvaneInternal::GetAllocatedBandwidth(int32_t channel)
{
    const ApiTrace trace("QV_GetAllocatedBandwidth", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? manager->GetAllocatedBandwidth(channel) : -1;
}

CountedString* CQorvaneInternal::GetReservationId(int32_t channel)
{
    const ApiTrace trace("QV_GetReservationId", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? new CountedString(manager->GetReservationId(channel)) : nullptr;
}

bool CQorvaneInternal::SetRecvHandler(int32_t channel, IQvRecvHandler* handler)
{
    const ApiTrace trace("QV_SetRecvHandler", 8);
    const auto manager = m_Manager.Acquire();
    return manager && manager->SetRecvHandler(channel, handler);
}

void CQorvaneInternal::SetChannelValue(QvLocalPortCallback callback, int32_t channel)
{
    if (const auto manager = m_Manager.Acquire())
        manager->SetChannelValue(callback, channel);
}

int32_t CQorvaneInternal::SetSendCallback(int32_t channel, QvSendCallback callback)
{
    const ApiTrace trace("QV_GetSessionSDP", 8);
    const auto manager = m_Manager.Acquire();
    return manager ? manager->SetSendCallback(channel, callback) : -1;
}
