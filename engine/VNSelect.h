// A select over channel numbers. Channels report their EQvSelectEvent bits here, and Select, Recv and a blocking Send
// wait for them. The shared objects own it; any thread may call it, and its mutex is a leaf.
#pragma once

#include "Sources/pal/Lock.h"

#include <qorvane/Types.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace PAL {
class Event;
}

class VNSelect {
public:
    VNSelect();
    ~VNSelect();

    // Replaces the mask, which also registers the channel unless `events` has EQvSelectClosed.
    void SetEvents(int32_t channel, uint32_t events);
    // A removed channel stays removed.
    void AddEvents(int32_t channel, uint32_t events);
    void ClearEvents(int32_t channel, uint32_t events);
    void RemoveFd(int32_t channel);
    // Exactly EQvSelectClosed for an unknown or removed channel.
    uint32_t GetEvents(int32_t channel) const;

    // The number of ready entries, 0 on time-out, -1 for a missing array or after Shutdown. A negative time-out has no
    // limit; any other is cut to a minute.
    int32_t Select(int32_t count, const int32_t* channels, const uint32_t* requested, uint32_t* returned,
                   int32_t timeoutMs);

    // Ends every Select, now and later, with -1, and freezes the masks.
    void Shutdown();

private:
    struct Waiter;

    bool Holds(int32_t channel) const;
    uint32_t& GrowToHold(int32_t channel);
    uint32_t MaskOf(int32_t channel) const;
    void Scan(Waiter& waiter) const;
    void WakeSelectors(int32_t channel, uint32_t events);
    void Enlist(Waiter& waiter);
    void Delist(Waiter& waiter);

    mutable PAL::Mutex m_Mutex;
    bool m_bClosing = false;
    std::vector<uint32_t> m_vMasks; // by channel number
    std::vector<Waiter*> m_vWaiters;
    std::vector<std::unique_ptr<PAL::Event>> m_vEventPool;
};
