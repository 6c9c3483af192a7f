#include "engine/QvScheduler.h"

#include "Sources/pal/Clock.h"
#include "Sources/pal/PALnetwork.h"

#include <gmock/gmock.h>

namespace test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Item = std::pair<uint32_t, uintptr_t>;

// Far enough that only AdvanceClock gets there.
constexpr int32_t kHourMs = 3600000;

struct Client : CQvSchedulerClientInterface {
    ~Client() override { CleanUp(); }

    void OnScheduledItemReady(uint32_t type, uintptr_t param) override
    {
        if (reaction)
            reaction();
        items.emplace_back(type, param);
    }

    std::function<void()> reaction;
    std::vector<Item> items;
};

class Scheduler : public testing::Test {
protected:
    std::shared_ptr<Client> NewClient()
    {
        auto made = std::make_shared<Client>();
        made->SetScheduler(scheduler);
        return made;
    }

    void RunDueItems()
    {
        while (scheduler->RunNextItem()) {
        }
    }

    bool IsWoken(int timeoutMs) const
    {
        return PAL::Network::WaitForRead(scheduler->GetWakeSocket(), timeoutMs) == PAL::Network::kWaitReady;
    }

    const std::shared_ptr<CQvScheduler> scheduler = std::make_shared<CQvScheduler>();
    std::shared_ptr<Client> client = NewClient();
};

TEST_F(Scheduler, RunsItemsByDueTimeThenArrivalAndNeverEarly)
{
    constexpr uintptr_t kWide = 0x1234'5678'9abc;
    EXPECT_EQ(scheduler->GetTimeToNextItem(), CQvScheduler::kNoItem);
    client->ScheduleItem(2 * kHourMs, 1, kWide);
    client->ScheduleItem(kHourMs, 2);
    client->ScheduleItem(0, 3);
    client->ScheduleItem(-5000, 4);
    client->ScheduleItem(0, 5);

    EXPECT_EQ(scheduler->GetTimeToNextItem(), 0);
    RunDueItems();
    EXPECT_THAT(std::exchange(client->items, {}), ElementsAre(Item{3, 0}, Item{4, 0}, Item{5, 0}));
    EXPECT_NEAR(scheduler->GetTimeToNextItem(), kHourMs - 30000, 30000);

    PAL::AdvanceClock(3 * kHourMs);
    EXPECT_EQ(scheduler->GetTimeToNextItem(), 0);
    RunDueItems();
    EXPECT_THAT(client->items, ElementsAre(Item{2, 0}, Item{1, kWide}));
}

TEST_F(Scheduler, CancelsOnlyTheMatchingItemsOfOneClient)
{
    const auto other = NewClient();
    for (const auto& each : {client, other})
        for (const Item& item : {Item{1, 7}, Item{1, 7}, Item{1, 8}, Item{2, 7}, Item{2, 9}, Item{3, 9}})
            each->ScheduleItem(0, item.first, item.second);

    client->RemoveScheduledItem(1, 7);
    client->RemoveScheduledItemsByParam(9);
    EXPECT_EQ(scheduler->GetItemCount(), 8u);
    other->RemoveAllScheduledItems();
    RunDueItems();
    EXPECT_THAT(client->items, ElementsAre(Item{1, 8}, Item{2, 7}));
    EXPECT_THAT(other->items, IsEmpty());

    client->ScheduleItem(0, 1);
    client->CleanUp();
    client->ScheduleItem(0, 2);
    EXPECT_EQ(scheduler->GetItemCount(), 0u);
}

TEST_F(Scheduler, KeepsAClientAliveThroughItsCallback)
{
    const std::weak_ptr<Client> watched = client;
    bool aliveAfterLastOwnerLetGo = false;
    client->reaction = [&] {
        client->ScheduleItem(kHourMs, 2);
        client.reset();
        aliveAfterLastOwnerLetGo = !watched.expired();
    };
    client->ScheduleItem(0, 1);

    RunDueItems();
    EXPECT_TRUE(aliveAfterLastOwnerLetGo);
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(scheduler->GetItemCount(), 0u);
}

TEST_F(Scheduler, WakesItsThreadOnlyForANewFirstItem)
{
    client->ScheduleItem(2 * kHourMs, 1);
    ASSERT_TRUE(IsWoken(15000));
    scheduler->ClearWake();

    client->ScheduleItem(3 * kHourMs, 2);
    EXPECT_FALSE(IsWoken(0));
    client->ScheduleItem(kHourMs, 3);
    EXPECT_TRUE(IsWoken(15000));
}

} // namespace
} // namespace test
