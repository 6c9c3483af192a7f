// The engine's table of channels: creates them by type name, numbers them, finds them and closes them.
// The manager owns it. Any thread may call it; its mutex is a leaf, and no channel is closed or destroyed under it.
#pragma once

#include "Sources/pal/Lock.h"
#include "channel/ChannelTypes.h"
#include "channel/QvChannelOptions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CQvChannel;
class CQvHttpProxyInfo;
class CQvServerInfo;
class CQvSharedObjects;

// Told before and after each creation and each close. The first two are called with the table locked.
class IChannelEvent {
public:
    virtual ~IChannelEvent() = default;
    virtual void OnChannelCreating(int32_t /*channel*/) {}
    virtual void OnChannelCreated(int32_t /*channel*/) {}
    virtual void OnChannelClosing(int32_t /*channel*/) {}
    virtual void OnChannelClosed(int32_t /*channel*/) {}
    // The channel is closed and the table is about to let go of it: the moment to wait for the serving threads.
    virtual void OnChannelReleasing(int32_t /*channel*/) {}
    virtual void OnChannelReleased(int32_t /*channel*/) {}
};

class CQvChannelMap {
public:
    using ChannelPtr = std::shared_ptr<CQvChannel>;

    static constexpr int32_t MAX_CHANNELS = 7005; // exclusive bound of the channel numbers
    static constexpr int32_t kCreateFailed = -1;
    static constexpr int32_t kBindFailed = -2;

    explicit CQvChannelMap(std::shared_ptr<CQvSharedObjects> sharedObjects);
    ~CQvChannelMap();

    // Before the first channel is created. The listener outlives the table's last close.
    void SetListener(IChannelEvent* listener) { m_pListener = listener; }

    // The new channel's number, kCreateFailed or kBindFailed. A store has at most one "event" channel: asking again
    // gives the number of the first.
    int32_t Create(const std::string& typeName, bool blocking, int32_t storeMode,
                   std::shared_ptr<CQvServerInfo> serverInfo, std::shared_ptr<CQvHttpProxyInfo> proxyInfo,
                   int32_t storeId, const QvChannelPorts& ports);
    bool Close(int32_t number);
    void CloseAll();
    void CloseChannelsOfStore(int32_t storeId);

    // Empty when no channel has that number.
    ChannelPtr GetChannel(int32_t number) const;
    std::vector<ChannelPtr> GetAllChannels() const;
    bool IsChannelOpen(int32_t number) const { return GetChannel(number) != nullptr; }
    // Number 0 addresses the default options, and reads as allocated.
    bool IsAllocated(int32_t number) const { return number == 0 || IsChannelOpen(number); }
    bool IsFree(int32_t number) const { return !IsAllocated(number); }

    ChannelPtr GetEventChannel(int32_t storeId) const;
    // The event channels, in ascending order of their store ids.
    size_t GetEventChannelCount() const;
    ChannelPtr GetEventChannelByIndex(size_t index) const;

    bool SetDefaultChannelOption(int32_t option, intptr_t value) { return m_DefaultOptions.SetOption(option, value); }
    const QvChannelOptions& GetDefaultOptions() const { return m_DefaultOptions; }

private:
    struct Slot {
        ChannelPtr channel;
        bool taken = false; // outlasts `channel` until its close has finished, which still uses the number
    };

    int32_t Publish(const ChannelPtr& channel);
    int32_t GetFreeChannelNumber() const;
    ChannelPtr Withdraw(int32_t number);
    void CloseOnBehalfOfOwner(int32_t number);
    void Notify(void (IChannelEvent::*event)(int32_t), int32_t number) const;

    const std::shared_ptr<CQvSharedObjects> m_pSharedObjects;
    IChannelEvent* m_pListener = nullptr;
    QvChannelOptions m_DefaultOptions;

    const std::shared_ptr<PAL::Mutex> m_pChannelMapMutex = std::make_shared<PAL::Mutex>();
    std::vector<Slot> m_vSlots; // by number
    int32_t m_iLastAssigned = 0;
    std::map<int32_t, ChannelPtr> m_mapEventChannels; // by store id
};
