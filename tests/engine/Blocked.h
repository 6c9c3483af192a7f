// Runs a call on a thread of its own and returns once that thread is asleep in it.
#pragma once

#include "tests/support/Process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>

namespace test {

template <typename Call>
auto StartBlocked(Call call)
{
    std::atomic<pid_t> thread = 0;
    auto result = std::async(std::launch::async, [&thread, call] {
        thread = gettid();
        return call();
    });
    // Several times in a row, so that a brief wait for a mutex does not count.
    int asleep = 0;
    EXPECT_TRUE(WaitUntil([&] {
        const std::string state = ReadFile("/proc/self/task/" + std::to_string(thread) + "/stat");
        asleep = state.find(") S ") != std::string::npos ? asleep + 1 : 0;
        return asleep == 5;
    })) << "the call did not block";
    return result;
}

template <typename Result>
bool Ends(const std::future<Result>& call, Millis timeout = kPatience)
{
    return call.wait_for(timeout) == std::future_status::ready;
}

} // namespace test
