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
    EXPECT_TRUE(WaitUntilSteady([&] {
        return ReadFile("/proc/self/task/" + std::to_string(thread) + "/stat").find(") S ") != std::string::npos;
    })) << "the call did not block";
    return result;
}

template <typename Result>
bool Ends(const std::future<Result>& call, Millis timeout = kPatience)
{
    return call.wait_for(timeout) == std::future_status::ready;
}

} // namespace test
