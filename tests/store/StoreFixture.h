// What the tests of a store have in common: a network, and the store's findings as an application can read them.
#pragma once

#include "tests/support/Engine.h"

#include <gmock/gmock.h>

namespace test {

constexpr QvFirewallDetectionParams kProbesOnly = {.DetectUPnP = 0, .CheckTurnCredentials = 0};

class StoreFixture : public testing::Test {
protected:
    /// Entries whose timers give up within a second.
    static std::string SilentUdp() { return ServerEntry(kSilentIp, 3478, "udp", "100 2 2"); }
    static std::string SilentTcp() { return ServerEntry(kSilentIp, 3478, "tcp", "300"); }

    /// "nat1 tcp1": the UDP and TCP types that the log last named.
    static std::string Types(const Engine& engine) { return LastType(engine, "UDP") + " " + LastType(engine, "TCP"); }

    Network network;

private:
    static std::string LastType(const Engine& engine, const std::string& transport)
    {
        const std::string lead = transport + " Firewall type detected: ";
        std::string type;
        for (const std::string& line : engine.log.All())
            if (const size_t at = line.find(lead); at != std::string::npos)
                type = line.substr(at + lead.size());
        return type;
    }
};

} // namespace test
