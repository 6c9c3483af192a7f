/*
 * Keeps an event mask for each channel number and lets callers sleep until a channel they name has
 * an event they asked for. Select scans the masks once; if nothing matches, it lists a record on
 * its own stack and sleeps without the mutex. A thread that sets new bits writes the result
 * straight into the listed caller's arrays and wakes it, so the sleeper need not scan again.
 * Masks, records and pooled events share one mutex, and a record has to leave the list before
 * Select returns.
 */
#include "engine/VNSelect.h"

#include "Sources/pal/Event.h"

#include <algorithm>
#include <span>

namespace {

constexpr int32_t kLongestWaitMs = 60000;
// With no channel to wait for, an endless wait could never end.
constexpr int32_t kWaitWithoutChannelsMs = 100;

// With a channel in the list, -1 stays endless and 90000 becomes 60000. Without one, 50 stays 50,
// while -1 and 90000 become 100.
int32_t LimitWait(int32_t timeoutMs, std::span<const int32_t> channels)
{
    if (std::any_of(channels.begin(), channels.end(), [](int32_t channel) { return channel >= 0; }))
        return std::min(timeoutMs, kLongestWaitMs);
    return timeoutMs >= 0 && timeoutMs <= kLongestWaitMs ? timeoutMs : kWaitWithoutChannelsMs;
}

} // namespace

// One running Select, on its caller's stack. It is read and written under the mutex.
struct VNSelect::Waiter {
    std::span<const int32_t> channels;
    const uint32_t* requested;
    uint32_t* returned;
    int32_t readyCount = 0;
    std::unique_ptr<PAL::Event> wakeUp;

    void Report(size_t entry, uint32_t events)
    {
        const uint32_t matched = (requested[entry] | EQvSelectClosed) & events;
        if (matched == 0)
            return;
        // The count is of entries, not bits: readable, then closed, on one entry leaves it at 1
        // and the result at EQvSelectClosed alone.
        if (returned[entry] == 0)
            ++readyCount;
        returned[entry] |= matched;
        if (returned[entry] & EQvSelectClosed)
            returned[entry] = EQvSelectClosed;
    }
};

// Defined here, where PAL::Event is complete, because the pool owns events that the header only
// declares.
VNSelect::VNSelect() = default;
VNSelect::~VNSelect() = default;

void VNSelect::SetEvents(int32_t channel, uint32_t events)
{
    PAL::Critical_Section lock(m_Mutex);
    if (m_bClosing || channel < 0)
        return;
    uint32_t& mask = GrowToHold(channel);
    // Only a bit that was clear can wake anyone: a caller wanting one already set has had its
    // answer from the scan or an earlier report.
    if (events & ~mask)
        WakeSelectors(channel, events);
    mask = events;
}

void VNSelect::AddEvents(int32_t channel, uint32_t events)
{
    PAL::Critical_Section lock(m_Mutex);
    if (m_bClosing || channel < 0 || events == 0)
        return;
    uint32_t& mask = GrowToHold(channel);
    if (events & ~mask)
        WakeSelectors(channel, events);
    mask |= events;
}

void VNSelect::ClearEvents(int32_t channel, uint32_t events)
{
    PAL::Critical_Section lock(m_Mutex);
    if (!m_bClosing && Holds(channel))
        m_vMasks[channel] &= ~events;
}

void VNSelect::RemoveFd(int32_t channel)
{
    PAL::Critical_Section lock(m_Mutex);
    if (m_bClosing || MaskOf(channel) == EQvSelectClosed)
        return;
    m_vMasks[channel] = EQvSelectClosed;
    WakeSelectors(channel, EQvSelectClosed);
}

uint32_t VNSelect::GetEvents(int32_t channel) const
{
    PAL::Critical_Section lock(m_Mutex);
    return MaskOf(channel);
}

int32_t VNSelect::Select(int32_t count, const int32_t* channels, const uint32_t* requested, uint32_t* returned,
                         int32_t timeoutMs)
{
    const auto size = static_cast<size_t>(std::max(count, 0));
    // Cleared first because Report takes a zero entry as not yet counted.
    if (returned)
        std::fill_n(returned, size, 0);
    if (size > 0 && (!channels || !requested || !returned))
        return -1;

    Waiter waiter{{channels, size}, requested, returned};
    {
        // Scanning and enlisting under one lock leaves no gap in which a change could be missed.
        PAL::Critical_Section lock(m_Mutex);
        if (m_bClosing)
            return -1;
        Scan(waiter);
        if (waiter.readyCount > 0 || timeoutMs == 0)
            return waiter.readyCount;
        Enlist(waiter);
    }
    waiter.wakeUp->Wait(LimitWait(timeoutMs, waiter.channels));

    PAL::Critical_Section lock(m_Mutex);
    Delist(waiter);
    // Read under the lock again, so an event that arrived just as the wait timed out still counts.
    return m_bClosing ? -1 : waiter.readyCount;
}

void VNSelect::Shutdown()
{
    PAL::Critical_Section lock(m_Mutex);
    m_bClosing = true;
    for (const Waiter* waiter : m_vWaiters)
        waiter->wakeUp->Set();
}

bool VNSelect::Holds(int32_t channel) const
{
    return channel >= 0 && static_cast<size_t>(channel) < m_vMasks.size();
}

uint32_t& VNSelect::GrowToHold(int32_t channel)
{
    if (!Holds(channel)) {
        // Skipped numbers count as closed: with two masks held, channel 5 fills 2 to 4 with
        // EQvSelectClosed and starts itself at 0.
        m_vMasks.resize(channel, EQvSelectClosed);
        m_vMasks.push_back(0);
    }
    return m_vMasks[channel];
}

uint32_t VNSelect::MaskOf(int32_t channel) const
{
    if (!Holds(channel) || (m_vMasks[channel] & EQvSelectClosed))
        return EQvSelectClosed;
    return m_vMasks[channel];
}

void VNSelect::Scan(Waiter& waiter) const
{
    for (size_t entry = 0; entry < waiter.channels.size(); ++entry)
        if (waiter.channels[entry] >= 0)
            waiter.Report(entry, MaskOf(waiter.channels[entry]));
}

void VNSelect::WakeSelectors(int32_t channel, uint32_t events)
{
    for (Waiter* waiter : m_vWaiters) {
        const bool wasWoken = waiter->readyCount > 0;
        for (size_t entry = 0; entry < waiter->channels.size(); ++entry)
            if (waiter->channels[entry] == channel)
                waiter->Report(entry, events);
        if (!wasWoken && waiter->readyCount > 0)
            waiter->wakeUp->Set();
    }
}

void VNSelect::Enlist(Waiter& waiter)
{
    if (m_vEventPool.empty()) {
        waiter.wakeUp = std::make_unique<PAL::Event>();
    } else {
        waiter.wakeUp = std::move(m_vEventPool.back());
        m_vEventPool.pop_back();
    }
    m_vWaiters.push_back(&waiter);
}

void VNSelect::Delist(Waiter& waiter)
{
    std::erase(m_vWaiters, &waiter);
    // Once off the list, the event can no longer be set by another thread, so the next user gets
    // it from the pool unset.
    waiter.wakeUp->Reset();
    m_vEventPool.push_back(std::move(waiter.wakeUp));
}
