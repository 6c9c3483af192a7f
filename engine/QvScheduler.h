// The timer service: items in due order, without a thread of its own. The shared objects own the global scheduler and
// each session owns another. Any thread may add and remove items; one serving thread runs them, outside the lock.
#pragma once

#include "Sources/pal/LocalhostUdpEvent.h"
#include "Sources/pal/Lock.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

class CQvSchedulerClientInterface;

class CQvScheduler {
public:
    static constexpr int32_t kNoItem = -1;

    // A negative delay counts as 0. Items that are due at the same time run in the order in which they were added.
    void AddItem(int32_t delayMs, CQvSchedulerClientInterface& client, uint32_t type, uintptr_t param);
    void RemoveItems(const CQvSchedulerClientInterface& client);
    void RemoveItemsByParam(const CQvSchedulerClientInterface& client, uintptr_t param);
    void RemoveItem(const CQvSchedulerClientInterface& client, uint32_t type, uintptr_t param);
    size_t GetItemCount() const;

    // Milliseconds until the first item is due; 0 when it is, kNoItem when there is none.
    int32_t GetTimeToNextItem() const;
    // Runs the first item if it is due. Its client is kept alive across the callback.
    bool RunNextItem();

    // Readable once an item has become the first, or after Wake, until ClearWake.
    int GetWakeSocket() const;
    void Wake();
    void ClearWake();

private:
    // The monotonic due time, then the order of arrival.
    using Position = std::pair<int64_t, uint64_t>;

    struct QvSchedulerItem {
        std::weak_ptr<CQvSchedulerClientInterface> client;
        uintptr_t clientId;
        uint32_t type;
        uintptr_t param;
    };

    std::optional<QvSchedulerItem> PopNextItem();
    void RemoveMatching(const CQvSchedulerClientInterface& client, std::optional<uint32_t> type,
                        std::optional<uintptr_t> param);

    mutable PAL::Mutex m_Mutex;
    std::map<Position, QvSchedulerItem> m_mapItems;
    // So that a cancel visits only the items of its own client.
    std::set<std::pair<uintptr_t, Position>> m_setPositionsByClient;
    uint64_t m_u64ItemsAdded = 0;
    PAL::LocalhostUdpEvent m_WakeEvent;
};

// The base of every object with timers. Items hold their client weakly, so a client is made with make_shared and
// schedules nothing in its constructor. A callback can still arrive just after a cancel or CleanUp.
class CQvSchedulerClientInterface : public std::enable_shared_from_this<CQvSchedulerClientInterface> {
public:
    CQvSchedulerClientInterface() = default;
    // The copy has the same scheduler and no items.
    CQvSchedulerClientInterface(const CQvSchedulerClientInterface& other);
    CQvSchedulerClientInterface& operator=(const CQvSchedulerClientInterface&) = delete;
    virtual ~CQvSchedulerClientInterface();

    virtual void OnScheduledItemReady(uint32_t type, uintptr_t param) = 0;

    void SetScheduler(std::shared_ptr<CQvScheduler> scheduler);
    std::shared_ptr<CQvScheduler> GetScheduler() const;

    // These do nothing while the client has no scheduler.
    void ScheduleItem(int32_t delayMs, uint32_t type, uintptr_t param = 0);
    void RemoveScheduledItem(uint32_t type, uintptr_t param = 0);
    void RemoveScheduledItemsByParam(uintptr_t param);
    void RemoveAllScheduledItems();

    // Leaves the scheduler and cancels every item, without waiting. Every derived class calls it, when it closes or in
    // its destructor.
    void CleanUp();

private:
    mutable PAL::Mutex m_ClientMutex;
    std::shared_ptr<CQvScheduler> m_pScheduler;
    bool m_bCleanedUp = false;
};
