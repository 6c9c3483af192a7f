// Which candidates an SDP names, and which of them is the default. No network can produce all these mixtures.
#include "Sources/pal/ByteOrder.h"
#include "Sources/text/TextUtil.h"
#include "session/CandidateLines.h"
#include "session/DefaultCandidate.h"

#include <gmock/gmock.h>

#include <map>

namespace test {
namespace {

// Candidates are written as words such as "srflx/udp", best first. "@2" puts one on a second address, and "!" forbids
// it. The word is its foundation.
ComponentCandidates MakeComponent(uint16_t componentId, const std::string& words)
{
    static const std::map<std::string, ECandidateType> kTypes = {{"host", ECandidateType::Host},
                                                                 {"srflx", ECandidateType::ServerReflexive},
                                                                 {"prflx", ECandidateType::PeerReflexive},
                                                                 {"relay", ECandidateType::Relay}};
    static const std::map<std::string, ECandidateTransport> kTransports = {
        {"udp", ECandidateTransport::Udp},
        {"act", ECandidateTransport::TcpActive},
        {"pass", ECandidateTransport::TcpPassive},
        {"so", ECandidateTransport::TcpSimultaneousOpen}};

    ComponentCandidates component;
    std::vector<CandidatePtr> forbidden;
    for (const std::string& word : SplitString(words, " ")) {
        const std::vector<std::string> parts = SplitString(word, "/@!");
        const IpPort address(PAL::MakeIpv4(192, 0, 2, parts.size() > 2 ? 2 : 1),
                             PAL::HostToNetwork16(static_cast<uint16_t>(1 + component.candidates.size())));
        component.candidates.push_back(std::make_shared<CCandidate>(
            address, componentId, word, kTransports.at(parts[1]), 1, kTypes.at(parts[0]), IpPort(), false, nullptr));
        if (word.ends_with('!'))
            forbidden.push_back(component.candidates.back());
    }
    component.isForbidden = [forbidden](const CandidatePtr& candidate) {
        return std::count(forbidden.begin(), forbidden.end(), candidate) > 0;
    };
    return component;
}

std::string WordOf(const CandidatePtr& candidate)
{
    return candidate ? candidate->GetFoundation() : "none";
}

constexpr const char* kAllUdp = "host/udp srflx/udp relay/udp";
constexpr const char* kAllTcp = "host/pass host/act srflx/act relay/act";
const std::string kAll = std::string(kAllUdp) + " " + kAllTcp;

TEST(DefaultCandidate, OrdinaryRuleTakesTheAddressMostLikelyToWork)
{
    const struct {
        const char* name;
        std::string rtp;
        std::string rtcp;
        DefaultCandidateSettings settings;
        const char* chosen;
    } kCases[] = {
        {"no firewall", kAll, kAll, {.udpFirewall = EQvFirewallNone}, "host/udp"},
        {"behind a NAT", kAll, kAll, {.udpFirewall = EQvFirewallNatCone}, "srflx/udp"},
        {"STUN off", kAll, kAll, {.useServerReflexive = false}, "relay/udp"},
        {"RTCP has no mapping", kAll, "host/udp relay/udp", {}, "relay/udp"},
        {"RTCP has only a host", kAll, "host/udp", {}, "host/udp"},
        {"IBM store", kAll, kAll, {.ibmStore = true, .udpFirewall = EQvFirewallNone}, "relay/udp"},
        {"IBM store, TURN off", kAll, kAll, {.useTurn = false, .ibmStore = true}, "srflx/udp"},
        {"IBM store, both off",
         kAll,
         kAll,
         {.useServerReflexive = false, .useTurn = false, .ibmStore = true},
         "host/udp"},
        {"TCP host only", "host/pass host/act", "", {}, "host/act"},
        {"TCP ignores RTCP", kAllTcp, "", {}, "srflx/act"},
        {"TCP, STUN off", kAllTcp, "", {.useServerReflexive = false}, "relay/act"},
        {"TCP, no firewall", kAllTcp, "", {.tcpFirewall = EQvFirewallNone}, "host/act"},
        {"nothing may be used", kAllUdp, kAllUdp, {.useServerReflexive = false, .useTurn = false}, "none"},
    };
    for (const auto& each : kCases) {
        const ComponentCandidates rtcp = MakeComponent(2, each.rtcp);
        EXPECT_EQ(WordOf(ChooseDefaultCandidateForNonOcsMode(MakeComponent(1, each.rtp), &rtcp, each.settings)),
                  each.chosen)
            << each.name;
    }
}

TEST(DefaultCandidate, AnIbmPeerGetsTheUdpRelayOrNothing)
{
    const ComponentCandidates all = MakeComponent(1, kAll);
    const ComponentCandidates withoutRelay = MakeComponent(2, "host/udp srflx/udp relay/act");
    EXPECT_EQ(WordOf(ChooseDefaultCandidateForIbmMode(all, nullptr, true)), "relay/udp");
    EXPECT_EQ(WordOf(ChooseDefaultCandidateForIbmMode(all, nullptr, false)), "none");
    EXPECT_EQ(WordOf(ChooseDefaultCandidateForIbmMode(all, &withoutRelay, true)), "none");
}

TEST(DefaultCandidate, MsOcsRuleFollowsThePreferencesThatTheEdgeServerAllows)
{
    using Codes = std::vector<uint32_t>;
    const struct {
        const char* name;
        std::string candidates;
        bool withUdp;
        CandidatePreferenceOrder order;
        const char* chosen;
    } kCases[] = {
        {"TCP by default", kAll, false, {}, "host/act"},
        {"UDP when asked", kAll, true, {}, "host/udp"},
        {"TCP skips UDP codes", kAll, false, Codes{0, 3, 5}, "srflx/act"},
        {"UDP skips the TCP host", kAll, true, Codes{5, 2}, "relay/udp"},
        {"unknown codes", kAll, true, Codes{6, 0xFFFFFFFF, 4}, "relay/act"},
        {"forbidden preference", "host/udp! srflx/udp relay/udp!", true, Codes{2}, "srflx/udp"},
        {"relay before mapping", "host/act! srflx/act relay/act", false, {}, "relay/act"},
        {"all forbidden, UDP", "host/udp! relay/udp! host/act", true, {}, "host/udp!"},
        {"all forbidden, TCP", "host/udp host/act! relay/act!", false, Codes{}, "host/act!"},
        {"no TCP at all", kAllUdp, false, {}, "none"},
    };
    for (const auto& each : kCases)
        EXPECT_EQ(WordOf(ChooseDefaultCandidateForOcsMode(MakeComponent(1, each.candidates), each.withUdp, each.order)),
                  each.chosen)
            << each.name;
}

// Each line as foundation/component/position, where the position counts the component's words from 1.
std::string Summarise(const CandidateLines& lines)
{
    std::string summary;
    for (const std::string& value : lines.GetValues()) {
        const std::vector<std::string> fields = SplitString(value, " ");
        summary += (summary.empty() ? "" : " ") + fields.at(0) + "/" + fields.at(1) + "/" + fields.at(5);
    }
    return summary;
}

TEST(CandidateLines, RtpAndRtcpCandidatesAreWrittenInNumberedPairs)
{
    const struct {
        const char* name;
        const char* rtp;
        const char* rtcp;
        bool msOcs;
        const char* lines;
    } kCases[] = {
        {"relays come before mappings", kAllUdp, kAllUdp, false, "1/1/1 1/2/1 2/1/3 2/2/3 3/1/2 3/2/2"},
        {"hosts pair by address", "host/udp host/udp@2", "host/udp@2", false, "1/1/2 1/2/1"},
        {"one partner serves two", "host/udp host/udp", "host/udp", false, "1/1/1 1/2/1 2/1/2 2/2/1"},
        {"only the best mapping", "srflx/udp@2 srflx/udp", "srflx/udp", false, "1/1/1 1/2/1"},
        {"no partner", "relay/udp prflx/udp", "srflx/udp prflx/udp", false, ""},
        {"a forbidden pair takes no number", "relay/udp srflx/udp", "relay/udp! srflx/udp", false, "1/1/2 1/2/2"},
        {"TCP", "srflx/pass host/so host/act", "srflx/pass host/so host/act", false,
         "1/1/3 1/2/3 2/1/2 2/2/2 3/1/1 3/2/1"},
        {"TCP for MS-ICE2", "srflx/pass host/so host/act", "srflx/pass host/so host/act", true, "1/1/3 1/2/3"},
    };
    for (const auto& each : kCases) {
        CandidateLines lines;
        lines.AddAllLocalCandidatesToSdp(MakeComponent(1, each.rtp), MakeComponent(2, each.rtcp), each.msOcs);
        EXPECT_EQ(Summarise(lines), each.lines) << each.name;
    }
}

TEST(CandidateLines, ALoneComponentKeepsItsOrderAndFoundations)
{
    CandidateLines lines;
    lines.AddAllLocalCandidatesToSdp(MakeComponent(1, "host/udp prflx/udp srflx/udp! relay/udp"));
    EXPECT_EQ(Summarise(lines), "host/udp/1/1 relay/udp/1/4");
}

} // namespace
} // namespace test
