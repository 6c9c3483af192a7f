#include "store/QVWUtil.h"

#include <gtest/gtest.h>

namespace test {
namespace {

TEST(ServerList, EntriesComeBackInNormalFormOrNotAtAll)
{
    const std::pair<const char*, const char*> cases[] = {
        {"PUBLIC Host 3478 UDP 500 7 16;", "public Host 3478 udp;"},
        {" ;\t;public host 3478 udp 250", "public host 3478 udp 250 7 16;"},
        {"public host 3478 udp 250 x;", "public host 3478 udp 250;"},
        {"public host 3478 udp -5;", "public host 3478 udp;"},
        {"public host 443 tls 20000;", "public host 443 tls 20000;"},
        {"public host 443 tls 39500;", "public host 443 tls;"},
        {"stun \"host\" 80x tcp # 5;", "stun host 80 tcp;"},
        {"public host 0 tcp;", "public host 0 tcp;"},
        {"public host 00 tcp;", ""},
        {"public host -1 udp;", ""},
        {"public host 65536 udp;", ""},
        {"public host 4294970774 udp;", ""},
        {"public host 3478 sctp;", ""},
        {"public host 3478; udp", ""},
        {" ;\n; ", ""},
    };
    for (const auto& [written, normal] : cases)
        EXPECT_EQ(GetServer(written, 0), normal) << written;
}

TEST(ServerList, AnIllFormedEntryKeepsItsPlaceAndHidesNoOther)
{
    const std::string list = "local a 1 udp;;\n nonsense; UPnP b 2 tcp 7";
    EXPECT_EQ(GetServerCount(list), 3);
    EXPECT_EQ(GetServer(list, 2), "upnp b 2 tcp 7;");
    for (const int index : {-1, 1, 3})
        EXPECT_EQ(GetServer(list, index), "");
    EXPECT_EQ(FindServerByLabel(list, "Upnp"), "upnp b 2 tcp 7;");
    EXPECT_EQ(FindServerByLabel(list, "relay"), "");
    EXPECT_EQ(MergeServerLists(list, "local a 1 udp"), "local a 1 udp;upnp b 2 tcp 7;local a 1 udp;");
    EXPECT_EQ(ParseServerEntry(GetServer(list, 2)).value().label, EQvServerLabel::UPnP);
    EXPECT_FALSE(ParseServerEntry("stun a 1 udp;"));
}

TEST(ServerList, AFieldCannotAddFieldsOrEntries)
{
    EXPECT_EQ(ComposeServer(" Relay x", ";h;public evil 1 udp", 5, "TCP 9"), "relay h 5 TCP;");
    EXPECT_EQ(SetServerHost("public a 1 udp 250;", "b 2 tcp;"), "public b 1 udp;");
    EXPECT_EQ(SetServerPort("public a 1 udp;", 65536), "");
    EXPECT_EQ(SetServerLabel("nonsense", "local"), "");
    EXPECT_EQ(MakeServerEntry(EQvServerLabel{7}, "a", 1, EQvServerTransport::Udp), "");
    EXPECT_EQ(MakeServerEntry(EQvServerLabel::Public, "a", 1, EQvServerTransport{0}), "");
}

} // namespace
} // namespace test
