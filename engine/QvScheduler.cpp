/*
 * Keeps timer items in a map ordered by due time and arrival number, beside an index by client
 * address; both change under one mutex, so each index entry has its item. An item that becomes the
 * first signals the wake socket; the serving thread then reads the time to the next item and runs
 * due ones singly, calling the client after the lock is released. Scheduling takes the client's
 * own mutex before the scheduler's, so the scheduler must not call a client while holding its own.
 */
#include "engine/QvScheduler.h"

#include "Sources/log/Assert.h"
#include "Sources/pal/Clock.h"

#include <algorithm>
#include <limits>

namespace {

// The address still identifies a client in its destructor, when weak_from_this has expired and
// could no longer find its items.
uintptr_t IdOf(const CQvSchedulerClientInterface& client)
{
    return reinterpret_cast<uintptr_t>(&client);
}

} // namespace

void CQvScheduler::AddItem(int32_t delayMs, CQvSchedulerClientInterface& client, uint32_t type, uintptr_t param)
{
    const int64_t dueMs = PAL::GetTimeMs() + std::max(delayMs, 0);
    bool isFirst = false;
    {
        PAL::Critical_Section lock(m_Mutex);
        // The arrival number makes each key unique, so neither emplace meets a duplicate. Two
        // items due at 500 get {500, 0} and {500, 1}; the second sorts behind and wakes nobody.
        const Position position{dueMs, m_u64ItemsAdded++};
        m_mapItems.emplace(position, QvSchedulerItem{client.weak_from_this(), IdOf(client), type, param});
        m_setPositionsByClient.emplace(IdOf(client), position);
        isFirst = m_mapItems.begin()->first == position;
    }
    // Only a new first item makes the serving thread's current time-out too long.
    if (isFirst)
        Wake();
}

void CQvScheduler::RemoveItems(const CQvSchedulerClientInterface& client)
{
    RemoveMatching(client, std::nullopt, std::nullopt);
}

void CQvScheduler::RemoveItemsByParam(const CQvSchedulerClientInterface& client, uintptr_t param)
{
    RemoveMatching(client, std::nullopt, param);
}

void CQvScheduler::RemoveItem(const CQvSchedulerClientInterface& client, uint32_t type, uintptr_t param)
{
    RemoveMatching(client, type, param);
}

void CQvScheduler::RemoveMatching(const CQvSchedulerClientInterface& client, std::optional<uint32_t> type,
                                  std::optional<uintptr_t> param)
{
    constexpr Position kEarliest{std::numeric_limits<int64_t>::min(), 0};

    PAL::Critical_Section lock(m_Mutex);
    // This bound sorts before any real position of the client, so the walk starts at its earliest
    // item and ends at the first entry of another client.
    auto entry = m_setPositionsByClient.lower_bound({IdOf(client), kEarliest});
    while (entry != m_setPositionsByClient.end() && entry->first == IdOf(client)) {
        const auto item = m_mapItems.find(entry->second);
        if ((!type || *type == item->second.type) && (!param || *param == item->second.param)) {
            m_mapItems.erase(item);
            entry = m_setPositionsByClient.erase(entry);
        } else {
            ++entry;
        }
    }
}

size_t CQvScheduler::GetItemCount() const
{
    PAL::Critical_Section lock(m_Mutex);
    return m_mapItems.size();
}

int32_t CQvScheduler::GetTimeToNextItem() const
{
    PAL::Critical_Section lock(m_Mutex);
    if (m_mapItems.empty())
        return kNoItem;
    const int64_t dueMs = m_mapItems.begin()->first.first;
    // An overdue item gives a negative difference, cut to 0 so that it cannot be taken for
    // kNoItem. Delays are int32_t and the clock is monotonic, so the result fits.
    return static_cast<int32_t>(std::max<int64_t>(dueMs - PAL::GetTimeMs(), 0));
}

std::optional<CQvScheduler::QvSchedulerItem> CQvScheduler::PopNextItem()
{
    // Tested under the lock that unlinks: the item a caller saw as due may have been cancelled since.
    PAL::Critical_Section lock(m_Mutex);
    // An empty queue gives kNoItem, which is not 0 either, so begin() below is a real item. The
    // call locks m_Mutex a second time, which needs a recursive mutex.
    if (GetTimeToNextItem() != 0)
        return std::nullopt;
    auto first = m_mapItems.extract(m_mapItems.begin());
    m_setPositionsByClient.erase({first.mapped().clientId, first.key()});
    return std::move(first.mapped());
}

bool CQvScheduler::RunNextItem()
{
    const auto item = PopNextItem();
    if (!item)
        return false;
    // An expired client is skipped, yet the result is still true, so the caller goes on to the
    // next item.
    if (const auto client = item->client.lock())
        client->OnScheduledItemReady(item->type, item->param);
    return true;
}

int CQvScheduler::GetWakeSocket() const
{
    return m_WakeEvent.GetSocket();
}

void CQvScheduler::Wake()
{
    m_WakeEvent.Set();
}

void CQvScheduler::ClearWake()
{
    m_WakeEvent.Reset();
}

CQvSchedulerClientInterface::CQvSchedulerClientInterface(const CQvSchedulerClientInterface& other)
    : std::enable_shared_from_this<CQvSchedulerClientInterface>(), m_pScheduler(other.GetScheduler())
{}

CQvSchedulerClientInterface::~CQvSchedulerClientInterface()
{
    QV_ASSERT(m_bCleanedUp);
    RemoveAllScheduledItems();
}

void CQvSchedulerClientInterface::SetScheduler(std::shared_ptr<CQvScheduler> scheduler)
{
    PAL::Critical_Section lock(m_ClientMutex);
    m_pScheduler.swap(scheduler);
}

std::shared_ptr<CQvScheduler> CQvSchedulerClientInterface::GetScheduler() const
{
    PAL::Critical_Section lock(m_ClientMutex);
    return m_pScheduler;
}

void CQvSchedulerClientInterface::ScheduleItem(int32_t delayMs, uint32_t type, uintptr_t param)
{
    // Held throughout, so that no item slips in behind a CleanUp.
    PAL::Critical_Section lock(m_ClientMutex);
    if (m_pScheduler)
        m_pScheduler->AddItem(delayMs, *this, type, param);
}

void CQvSchedulerClientInterface::RemoveScheduledItem(uint32_t type, uintptr_t param)
{
    if (const auto scheduler = GetScheduler())
        scheduler->RemoveItem(*this, type, param);
}

void CQvSchedulerClientInterface::RemoveScheduledItemsByParam(uintptr_t param)
{
    if (const auto scheduler = GetScheduler())
        scheduler->RemoveItemsByParam(*this, param);
}

void CQvSchedulerClientInterface::RemoveAllScheduledItems()
{
    if (const auto scheduler = GetScheduler())
        scheduler->RemoveItems(*this);
}

// An item added before the swap is found by the removal, and a ScheduleItem after it sees no
// scheduler, so none is left behind. A second call finds null and removes nothing.
void CQvSchedulerClientInterface::CleanUp()
{
    std::shared_ptr<CQvScheduler> scheduler;
    {
        PAL::Critical_Section lock(m_ClientMutex);
        scheduler.swap(m_pScheduler);
        m_bCleanedUp = true;
    }
    if (scheduler)
        scheduler->RemoveItems(*this);
}
