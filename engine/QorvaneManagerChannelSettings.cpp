#include "engine/QorvaneManager.h"

#include "Sources/log/Log.h"
#include "channel/QvChannel.h"
#include "store/QvServerInfoManager.h"

bool CQorvaneManager::SetChannelOption(int32_t number, int32_t option, intptr_t value)
{
    Log(1, "Channel: ", number, ", Option: ", option, ", Value: ", value);
    if (number == kQvDefaultsChannel && option != EQvOptionFingerprint) {
        if (option == EQvOptionStunAuthentication)
            SetStunUsernameEnabledOnAllStores(value == 1);
        return m_ChannelMap.SetDefaultChannelOption(option, value);
    }

    const StorePtr store = GetServerStore(GetServerStoreIdOfChannel(number));
    if (!store)
        Log(4, "@CQorvaneManager::SetChannelOption()# Server store not found.");
    if (option == EQvOptionBandwidthManagement) {
        if (static_cast<int32_t>(value) >= 1 && !(store && store->IsBandwidthManagementEnabled())) {
            Log(1, "QVManager: Bandwidth management for channel ", number,
                " can not be enabled, it is globally disabled.");
            return false;
        }
        Log(1, "QVManager: Bandwidth management for channel ", number, " set to ", value);
    }
    const ChannelPtr channel = GetChannel(number);
    return channel && channel->SetOption(option, value);
}

int32_t CQorvaneManager::GetChannelOption(int32_t number, int32_t option) const
{
    if (number == kQvDefaultsChannel)
        return m_ChannelMap.GetDefaultOptions().GetOption(option);
    const ChannelPtr channel = GetChannel(number);
    return channel ? channel->GetOptions().GetOption(option) : -1;
}

bool CQorvaneManager::SetRecvHandler(int32_t number, IQvRecvHandler* handler)
{
    const ChannelPtr channel = GetChannel(number);
    return channel && channel->SetCallbackHandler(handler);
}

int32_t CQorvaneManager::SetSendCallback(int32_t number, QvSendCallback callback)
{
    const ChannelPtr channel = GetChannel(number);
    if (!channel)
        return -1;
    channel->SetSendCallback(callback);
    return 1;
}

void CQorvaneManager::SetChannelValue(QvLocalPortCallback callback, int32_t number)
{
    if (const ChannelPtr channel = GetChannel(number))
        channel->SetLocalPortCallback(callback);
}

uint32_t CQorvaneManager::GetLastError(int32_t number) const
{
    const ChannelPtr channel = GetChannel(number);
    return channel ? channel->GetLastError() : EQvErrorNoChannel;
}

std::string CQorvaneManager::GetLocalAddressBase(int32_t number) const
{
    const ChannelPtr channel = GetChannel(number);
    return channel ? channel->GetLocalAddressBase() : "";
}

std::string CQorvaneManager::GetLocalAddress(int32_t number) const
{
    const ChannelPtr channel = GetChannel(number);
    return channel ? channel->GetLocalAddress() : "";
}

std::string CQorvaneManager::GetRemoteAddress(int32_t number) const
{
    const ChannelPtr channel = GetChannel(number);
    return channel ? channel->GetRemoteAddress() : "";
}

std::string CQorvaneManager::GetRemoteInfo(int32_t number) const
{
    const ChannelPtr channel = GetChannel(number);
    return channel ? channel->GetRemoteInfo() : "";
}

int32_t CQorvaneManager::GetAllocatedBandwidth(int32_t number) const
{
    const ChannelPtr channel = GetChannel(number);
    if (!channel) {
        Log(4, "ERROR @ CQorvaneManager::GetAllocatedBandwidth() # Channel associated with the given channel ID ",
            number, " NOT FOUND.");
        return -1;
    }
    const EQvConnectionType type = channel->GetConnectionType();
    if (type == EQvConnectionUnknown || type == EQvConnectionFailed) {
        Log(4, "ERROR @ CQorvaneManager::GetAllocatedBandwidth() # Call completion type is ",
            type == EQvConnectionUnknown ? "UNKNOWN" : "FAILED", " for channel ", number);
        return -1;
    }
    const int32_t bandwidth = channel->GetOptions().GetOption(type == EQvConnectionP2P ? EQvOptionHostSendBandwidth
                                                                                       : EQvOptionRelaySendBandwidth);
    Log(6, "@ CQorvaneManager::GetAllocatedBandwidth() # For channel ", number, ", allocated BW = ", bandwidth);
    return bandwidth;
}

std::string CQorvaneManager::GetReservationId(int32_t number) const
{
    Log(1, "QVManager: Channel ", static_cast<uint32_t>(number), " ::GetReservationId() ");
    const StorePtr store = GetServerStore(GetServerStoreIdOfChannel(number));
    const ChannelPtr channel = GetChannel(number);
    if (!store)
        Log(4, "@CQorvaneManager::GetReservationId() # Server store not found.");
    else if (!store->IsBandwidthManagementEnabled())
        Log(5, "WARNING @ CQorvaneManager::GetReservationId() # BWM is disabled.");
    else if (!channel)
        Log(4, "ERROR @ CQorvaneManager::GetReservationId() # Channel ", number, " NOT found.");
    else if (!channel->GetOptions().IsBandwidthManagementEnabled())
        Log(4, "@ CQorvaneManager::GetReservationId() # For channel ", number, ", BWM found disabled.");
    else if (!channel->IsBandwidthCommitted())
        Log(4, "ERROR @ CQorvaneManager::GetReservationId() # For channel ", number, ", BW has NOT been committed.");
    else
        return channel->GetReservationId();
    return "";
}
