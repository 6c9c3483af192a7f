// The order of candidates and the rules that pair them, which calls between two engines could get wrong alike.
#include "ice/IceCandidateList.h"
#include "ice/IceCheckCandidatePair.h"
#include "ice/IcePairingRules.h"

#include "Sources/pal/ByteOrder.h"

#include <gmock/gmock.h>

namespace test {
namespace {

using enum ECandidateType;
using enum ECandidateTransport;

constexpr uint32_t kPublicIp = PAL::MakeIpv4(198, 51, 100, 1);

// The port and the remaining constructor arguments are the same for each candidate, so two of them
// differ only in transport, type, address and priority.
CandidatePtr Candidate(ECandidateTransport transport, ECandidateType type, uint32_t ip = kPublicIp,
                       uint32_t priority = 1)
{
    return std::make_shared<CCandidate>(IpPort(ip, 1), 1, "1", transport, priority, type, IpPort(), false, nullptr);
}

TEST(IcePairing, EqualPrioritiesAreLoweredAndDuplicatesRefused)
{
    std::vector<CandidatePtr> list;
    const auto insert = [&](uint32_t ip, uint32_t priority) {
        return InsertCandidate(list, Candidate(Udp, Host, ip, priority));
    };
    // The `&&` chain fixes the order of insertion, on which the order expected below depends, and
    // stops at the first refusal.
    EXPECT_TRUE(insert(1, 100) && insert(2, 100) && insert(3, 100) && insert(4, 0) && insert(5, 0));
    // Address 1 is already listed at 100, so the same address with the same priority is refused.
    // With 101 it counts as another entry and goes to the front.
    EXPECT_FALSE(insert(1, 100));
    EXPECT_TRUE(insert(1, 101));

    std::vector<std::pair<uint32_t, uint32_t>> order;
    for (const CandidatePtr& candidate : list)
        order.emplace_back(candidate->GetAddrPort().m_u32Ip, candidate->GetPriority());
    // Addresses 2 and 3 both came with 100, tied with address 1 and were lowered to 99. Address 3
    // then landed in front of 2 and was not lowered again, so equal priorities can remain. A
    // priority of 0 has nothing below it, so 4 and 5 keep it and stay in order of arrival.
    EXPECT_EQ(order, (decltype(order){{1, 101}, {1, 100}, {3, 99}, {2, 99}, {4, 0}, {5, 0}}));
}

TEST(IcePairing, PairPriorityIsTheSameOnBothSides)
{
    const auto priority = [](uint32_t local, uint32_t remote, bool controlling) {
        return CIceCheckCandidatePair(Candidate(Udp, Host, 1, local), Candidate(Udp, Host, 2, remote), nullptr, {},
                                      controlling)
            .GetPriority();
    };
    // The smaller priority fills the high 32 bits, and the low half is twice the larger, plus one
    // if the controlling side's is larger. Here that is 3 and 2 * 5 + 1 = 0xB. The controlled side
    // swaps the roles of local and remote and so gets the same number.
    EXPECT_EQ(priority(5, 3, true), 0x3'0000000Bu);
    EXPECT_EQ(priority(3, 5, false), 0x3'0000000Bu);
    EXPECT_EQ(priority(3, 5, true), 0x3'0000000Au);
    // Twice 0x7EFFFFFF is 0xFDFFFFFE, which still fits the low half without a carry into the high
    // one. The priorities are equal, so nothing is added.
    EXPECT_EQ(priority(0x7EFFFFFF, 0x7EFFFFFF, true), 0x7EFFFFFF'FDFFFFFEu);
}

TEST(IcePairing, OnlyPairsThatCanWorkAreMade)
{
    const IcePairingRules offerer{.offer = true, .controller = true, .udpFirewallType = EQvFirewallNatCone};
    const IcePairingRules answerer{.udpFirewallType = EQvFirewallNatCone};
    const IcePairingRules randomNatAnswerer{.udpFirewallType = EQvFirewallNatRandom};
    const IcePairingRules msOcs{.msOcs = true};
    // Neighbouring cases mostly change one thing, such as the role, the firewall type or the MS
    // mode, so that a failure points to the rule concerned. The local candidate comes before the
    // remote one, and for TCP the direction matters.
    const struct {
        const char* story;
        const IcePairingRules& rules;
        CandidatePtr local;
        CandidatePtr remote;
        bool paired;
    } cases[] = {
        {"UDP and TCP", offerer, Candidate(TcpActive, Host), Candidate(Udp, Host), false},
        {"controller to a NAT", offerer, Candidate(Udp, Host), Candidate(Udp, ServerReflexive), true},
        {"controlled cone to a NAT", answerer, Candidate(Udp, Host), Candidate(Udp, ServerReflexive), false},
        {"controlled symmetric to a NAT", randomNatAnswerer, Candidate(Udp, Host), Candidate(Udp, ServerReflexive),
         true},
        {"relay to 10/8", offerer, Candidate(Udp, Relay), Candidate(Udp, Host, PAL::MakeIpv4(10, 0, 0, 5)), false},
        {"relay to 172.16/12", offerer, Candidate(Udp, Relay), Candidate(Udp, Host, PAL::MakeIpv4(172, 16, 0, 5)),
         true},
        {"offerer dials a host", offerer, Candidate(TcpActive, Host), Candidate(TcpPassive, Host), true},
        {"answerer dials a host", answerer, Candidate(TcpActive, Host), Candidate(TcpPassive, Host), false},
        {"host dials a relay", offerer, Candidate(TcpActive, Host), Candidate(TcpPassive, Relay), false},
        {"MS host dials a relay", msOcs, Candidate(TcpActive, Host), Candidate(TcpPassive, Relay), true},
        {"reflexive dials a host", offerer, Candidate(TcpActive, ServerReflexive), Candidate(TcpPassive, Host), false},
        {"active to active", offerer, Candidate(TcpActive, Relay), Candidate(TcpActive, ServerReflexive), false},
        {"MS active to active", msOcs, Candidate(TcpActive, Relay), Candidate(TcpActive, ServerReflexive), true},
        {"simultaneous open", answerer, Candidate(TcpSimultaneousOpen, Host), Candidate(TcpSimultaneousOpen, Host),
         true},
        {"simultaneous open of two kinds", answerer, Candidate(TcpSimultaneousOpen, Host),
         Candidate(TcpSimultaneousOpen, ServerReflexive), false},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(entry.rules.ShouldPair(*entry.local, *entry.remote), entry.paired) << entry.story;
}

} // namespace
} // namespace test
