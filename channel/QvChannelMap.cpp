#include "channel/QvChannelMap.h"

#include "Sources/log/Log.h"
#include "Sources/text/TextUtil.h"
#include "channel/QvChannel.h"
#include "engine/QvSharedObjects.h"
#include "engine/VNSelect.h"

namespace {

EQvChannelType TypeFromName(const std::string& name, const QvChannelPorts& ports)
{
    static constexpr std::pair<std::string_view, EQvChannelType> kTypes[] = {
        {"udp", EQvChannelType::Udp},
        {"rtp", EQvChannelType::Rtp},
        {"tcp", EQvChannelType::Tcp},
        {"tls", EQvChannelType::Tls},
        {"dns", EQvChannelType::Dns},
        {"rtcp", EQvChannelType::Rtcp},
        {"data", EQvChannelType::Data},
        {"event", EQvChannelType::Event},
        {"sevent", EQvChannelType::SessionEvent},
        {"loopback", EQvChannelType::Loopback},
    };
    for (const auto& [typeName, type] : kTypes)
        if (EqualsIgnoreCase(name, typeName))
            return type;
    if (!EqualsIgnoreCase(name, "bfcp"))
        return EQvChannelType::None;
    if (ports.iUdpHostPort != 0 || ports.iUdpServerConnectionPort != 0)
        return EQvChannelType::Udp;
    return ports.iTcpPort != 0 ? EQvChannelType::Data : EQvChannelType::None;
}

} // namespace

CQvChannelMap::CQvChannelMap(std::shared_ptr<CQvSharedObjects> sharedObjects)
    : m_pSharedObjects(std::move(sharedObjects))
{}

CQvChannelMap::~CQvChannelMap()
{
    // The listener owns the table, and is half destroyed by now.
    m_pListener = nullptr;
    CloseAll();
}

int32_t CQvChannelMap::Create(const std::string& typeName, bool blocking, int32_t storeMode,
                              std::shared_ptr<CQvServerInfo> serverInfo, std::shared_ptr<CQvHttpProxyInfo> proxyInfo,
                              int32_t storeId, const QvChannelPorts& ports)
{
    const EQvChannelType type = TypeFromName(typeName, ports);
    if (type == EQvChannelType::None) {
        Log(4, "Failed to create channel of type: ", typeName);
        return kCreateFailed;
    }

    QvChannelStore store{storeId, blocking, storeMode, std::move(serverInfo), std::move(proxyInfo)};
    const auto channel =
        std::make_shared<CQvChannel>(type, typeName, std::move(store), ports, m_pSharedObjects, m_DefaultOptions);
    if (!channel->IsInProcessType() && !channel->Bind()) {
        Log(4, "Channel binding failed");
        return kBindFailed;
    }
    return Publish(channel);
}

bool CQvChannelMap::Close(int32_t number)
{
    ChannelPtr channel = Withdraw(number);
    if (!channel)
        return false;
    Notify(&IChannelEvent::OnChannelClosing, number);
    channel->Close();
    Notify(&IChannelEvent::OnChannelClosed, number);
    Notify(&IChannelEvent::OnChannelReleasing, number);
    channel.reset();
    {
        PAL::Critical_Section lock(m_pChannelMapMutex);
        m_vSlots[number].taken = false;
    }
    Notify(&IChannelEvent::OnChannelReleased, number);
    return true;
}

void CQvChannelMap::CloseAll()
{
    for (std::vector<ChannelPtr> open = GetAllChannels(); !open.empty(); open = GetAllChannels()) {
        for (; !open.empty(); open.pop_back()) {
            open.back()->Log(4, "This channel was not closed by the application.");
            CloseOnBehalfOfOwner(open.back()->GetChannelId());
        }
    }
}

void CQvChannelMap::CloseChannelsOfStore(int32_t storeId)
{
    for (const ChannelPtr& channel : GetAllChannels())
        if (channel->GetStoreId() == storeId)
            CloseOnBehalfOfOwner(channel->GetChannelId());
}

CQvChannelMap::ChannelPtr CQvChannelMap::GetChannel(int32_t number) const
{
    PAL::Critical_Section lock(m_pChannelMapMutex);
    return static_cast<size_t>(number) < m_vSlots.size() ? m_vSlots[number].channel : nullptr;
}

std::vector<CQvChannelMap::ChannelPtr> CQvChannelMap::GetAllChannels() const
{
    std::vector<ChannelPtr> channels;
    PAL::Critical_Section lock(m_pChannelMapMutex);
    for (const Slot& slot : m_vSlots)
        if (slot.channel)
            channels.push_back(slot.channel);
    return channels;
}

CQvChannelMap::ChannelPtr CQvChannelMap::GetEventChannel(int32_t storeId) const
{
    PAL::Critical_Section lock(m_pChannelMapMutex);
    const auto found = m_mapEventChannels.find(storeId);
    return found != m_mapEventChannels.end() ? found->second : nullptr;
}

size_t CQvChannelMap::GetEventChannelCount() const
{
    PAL::Critical_Section lock(m_pChannelMapMutex);
    return m_mapEventChannels.size();
}

CQvChannelMap::ChannelPtr CQvChannelMap::GetEventChannelByIndex(size_t index) const
{
    PAL::Critical_Section lock(m_pChannelMapMutex);
    return index < m_mapEventChannels.size() ? std::next(m_mapEventChannels.begin(), index)->second : nullptr;
}

// Other threads can find the channel the moment the lock is released, so it is complete by then.
int32_t CQvChannelMap::Publish(const ChannelPtr& channel)
{
    PAL::Critical_Section lock(m_pChannelMapMutex);
    const bool isEventChannel = channel->GetType() == EQvChannelType::Event;
    if (const ChannelPtr first = isEventChannel ? GetEventChannel(channel->GetStoreId()) : nullptr) {
        Log(9, "QVChannel: Event channel already created with id ", first->GetChannelId());
        return first->GetChannelId();
    }
    const int32_t number = GetFreeChannelNumber();
    if (number == kCreateFailed) {
        Log(4, "Too many channels. Failed to create channel of type: ", channel->GetTypeName());
        return kCreateFailed;
    }

    Notify(&IChannelEvent::OnChannelCreating, number);
    channel->SetChannelId(number);
    channel->SetName(JoinText("Channel ", number, " ", channel->GetTypeName()));
    m_pSharedObjects->m_pVNSelect->SetEvents(number, channel->IsInProcessType() ? uint32_t{EQvSelectWritable} : 0);
    m_vSlots.resize(std::max<size_t>(m_vSlots.size(), number + 1));
    m_vSlots[number] = {channel, true};
    m_iLastAssigned = number;
    if (isEventChannel)
        m_mapEventChannels[channel->GetStoreId()] = channel;
    Notify(&IChannelEvent::OnChannelCreated, number);
    Log(6, "Created ", channel->GetName(), " for server store ", channel->GetStoreId());
    return number;
}

// Next fit, so that a number which the application may still hold comes round again as late as possible.
int32_t CQvChannelMap::GetFreeChannelNumber() const
{
    constexpr int32_t kNumbers = MAX_CHANNELS - 1;
    for (int32_t step = 0; step < kNumbers; ++step) {
        const int32_t number = (m_iLastAssigned + step) % kNumbers + 1;
        if (static_cast<size_t>(number) >= m_vSlots.size() || !m_vSlots[number].taken)
            return number;
    }
    return kCreateFailed;
}

CQvChannelMap::ChannelPtr CQvChannelMap::Withdraw(int32_t number)
{
    PAL::Critical_Section lock(m_pChannelMapMutex);
    ChannelPtr channel = GetChannel(number);
    if (channel) {
        m_vSlots[number].channel.reset();
        if (channel->GetType() == EQvChannelType::Event)
            m_mapEventChannels.erase(channel->GetStoreId());
    }
    return channel;
}

void CQvChannelMap::CloseOnBehalfOfOwner(int32_t number)
{
    Notify(&IChannelEvent::OnChannelClosing, number);
    Close(number);
    Notify(&IChannelEvent::OnChannelClosed, number);
}

void CQvChannelMap::Notify(void (IChannelEvent::*event)(int32_t), int32_t number) const
{
    if (m_pListener != nullptr)
        (m_pListener->*event)(number);
}
