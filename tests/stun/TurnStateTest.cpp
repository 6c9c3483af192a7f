/*
 * Checks the state that a TURN client keeps about its allocation: nonce, lifetime, permissions and
 * channels. Each test starts from a fresh scripted allocation, lets the client send, reads the
 * request at the server's end and feeds back an answer, a refusal or a forgery. Time passes only
 * where a test moves the library's clock with AdvanceClock, so minutes of refreshing run at once.
 * The order of Receive calls matters, since each takes the next thing the client sent.
 */
#include "Sources/pal/Clock.h"
#include "tests/stun/RelayClient.h"

#include <future>
#include <utility>

namespace test {
namespace {

using namespace stun;
using PAL::AdvanceClock;

const Address kPeer{"192.0.2.50", 7000};
const Address kStranger{"192.0.2.66", 6666};

class Allocated : public testing::Test, public ScriptedAllocation {
protected:
    // Only the IP is passed on, because a TURN permission covers every port of an address.
    bool AddPermission(const Address& peer = kPeer) { return client->AddTurnPermission(ToPair(peer).m_u32Ip); }
};

TEST_F(Allocated, OnlyTheServersOwnAnswersChangeAnything)
{
    const uint16_t channel = BindChannel(kPeer);
    ASSERT_EQ(client->TurnRefresh(600), 0);
    const StunPacket refresh = Receive(kRefresh);
    // The first of these has the right id and the right key, so when it comes from the stranger
    // only its source address gives it away.
    const auto attacks = [](const StunPacket& request) {
        return std::vector{request.Success().AddNumber(kLifetime, 0).Sign(TurnKey()).Bytes(),
                           request.Error(438).Add(kRealm, "evil").Add(kNonce, "evil").Bytes(),
                           StunPacket(0x0103).AddNumber(kLifetime, 0).Bytes(), StunPacket(0x010B).Bytes()};
    };
    std::vector<std::string> forgeries = attacks(refresh);
    forgeries.push_back(DataIndication(kPeer, "injected"));
    forgeries.push_back(StunPacket(0x0019).AddNumber(0x0023, 2).AddXorAddress(kXorPeerAddress, kPeer).Bytes());
    forgeries.push_back(StunPacket(0x001C).Bytes());
    for (const std::string& forgery : forgeries) {
        client.Feed(forgery, kStranger);
        // The same bytes are also wrapped as relayed data from the server's real address. What a
        // peer says through the relay must not pass for the server's own word.
        client.Feed(ChannelData(channel, forgery), address);
        client.Feed(DataIndication(kStranger, forgery), address);
    }
    // From the server's address, but not what it would send.
    for (const std::string& forgery : attacks(StunPacket(kRefresh)))
        client.Feed(forgery, address);
    // These two match the pending request's id and come from the right address. One has no
    // signature and the other is signed with a wrong key.
    client.Feed(refresh.Success().AddNumber(kLifetime, 0).Bytes(), address);
    client.Feed(refresh.Success().AddNumber(kLifetime, 0).Sign("guess").Bytes(), address);
    client.Feed(ChannelData(channel + 1, "no such channel"), address);

    EXPECT_TRUE(client.messages.empty());
    EXPECT_THAT(client.delivered, testing::IsEmpty());
    EXPECT_EQ(client->GetTurnLifetime(), 600U);
    EXPECT_EQ(client->GetTurnCredentials().nonce, "n0");
    EXPECT_FALSE(client->IsTcpRelayDataBound());
    EXPECT_TRUE(IsSilent());

    // Both answers are properly signed and fit the same request. The first ends the transaction,
    // so the lifetime stays at 300 and the 100 is ignored.
    for (const uint32_t lifetime : {300, 100})
        Answer(refresh.Success().AddNumber(kLifetime, lifetime));
    EXPECT_EQ(client->GetTurnLifetime(), 300U) << "an answer counts once";
    EXPECT_EQ(client.messages.size(), 1U);
}

TEST_F(Allocated, UserDataThatResemblesStunIsDelivered)
{
    const uint16_t channel = BindChannel(kPeer);
    // With the 4 bytes of type and length these make a 20-byte header whose cookie field is zero,
    // which is why the samples must pass as user data.
    const std::string zeros(16, '\0');
    for (const std::string& data :
         {FromHex("0000 0000") + zeros, FromHex("0001 0000") + zeros + "and more", FromHex("0103 0000") + zeros,
          FromHex("0001 0004") + zeros + "junk", ChannelData(channel, "not from the server")}) {
        EXPECT_EQ(client.Feed(data, kStranger), ESplitPlainDatagram);
        client.Feed(ChannelData(channel, data), address);
        // Each sample arrives twice: directly from the stranger, then through the channel under
        // the peer's address.
        EXPECT_EQ(std::exchange(client.delivered, {}), (std::vector<Delivery>{{data, kStranger}, {data, kPeer}}));
    }
    // The cookie takes the place of four zero bytes, so the header stays 20 bytes long. Now the
    // data counts as STUN, and its broken attribute makes it malformed instead of deliverable.
    EXPECT_EQ(client.Feed(FromHex("0001 0004 2112a442") + zeros.substr(4) + "junk", kStranger), ESplitMalformed);
    EXPECT_TRUE(client.delivered.empty() && client.messages.empty());

    client.Feed(ChannelData(channel, StunPacket(kBinding).Bytes()), address);
    EXPECT_EQ(ToAddress(client.NextMessage(EStunBindingRequest)->GetSourceAddrPort()), kPeer);
}

TEST_F(Allocated, ANewNonceRepeatsEveryRequestInFlight)
{
    AddPermission();
    client->TurnRefresh(777);
    // Both requests leave with "n0" before either is answered. The refresh must therefore be
    // repeated even though the client has already learned "n1" from the first refusal.
    const StunPacket permission = Receive(kCreatePermission), refresh = Receive(kRefresh);
    Challenge(permission, "n1");
    Answer(refresh.Error(438).Add(kRealm, kTurnRealm).Add(kNonce, "n1"));
    const StunPacket permissionAgain = Receive(kCreatePermission), refreshAgain = Receive(kRefresh);
    for (const StunPacket& request : {permissionAgain, refreshAgain}) {
        EXPECT_EQ(request.Get(kNonce), "n1");
        EXPECT_TRUE(request.IsSignedWith(TurnKey()));
    }
    EXPECT_EQ(refreshAgain.GetNumber(kLifetime), 777U);
    Answer(permissionAgain.Success());
    EXPECT_TRUE(AddPermission());

    // The refused request already carried "n1", so a repeat would be identical and could go on
    // forever.
    Challenge(refreshAgain, "n1");
    EXPECT_TRUE(IsSilent()) << "nothing new to try";

    client->SetTurnCredentials(kTurnUser, kTurnPassword, "another socket's", kTurnRealm);
    client->TurnRefresh(600);
    // One request and three repeats are received. The fourth refusal ends it, though "n5" is new.
    for (const char* nonce : {"n2", "n3", "n4", "n5"}) {
        const StunPacket request = Receive(kRefresh);
        EXPECT_NE(request.Get(kNonce), "another socket's");
        Challenge(request, nonce);
    }
    EXPECT_TRUE(IsSilent()) << "a server that never settles";
}

TEST_F(Allocated, APermissionSurvivesLostRequests)
{
    std::optional<uint32_t> timerMs;
    client->SetPermissionTimerHandler([&](uint32_t ms) { timerMs = ms; });
    EXPECT_TRUE(AddPermission());
    EXPECT_LE(timerMs.value(), 500U);
    const StunPacket first = Receive(kCreatePermission);
    // The port is sent as 0, since the permission is for the address alone.
    EXPECT_EQ(first.GetXorAddress(kXorPeerAddress), (Address{kPeer.ip, 0}));
    AdvanceClock(500);
    EXPECT_EQ(client->RrefreshTurnPermissions(), 2);
    // An unchanged id marks this as a retransmission, so an answer to either copy settles it.
    EXPECT_EQ(Receive(kCreatePermission).id, first.id);
    Answer(first.Success());

    AdvanceClock(100000);
    AddPermission(kStranger);
    Answer(Receive(kCreatePermission).Success());
    // The accepted range is 119999 to 140001 ms. With the 100000 ms already gone, the older
    // permission is renewed at most about 240 seconds after its grant.
    EXPECT_NEAR(client->GetPermissionRefreshDelayMs().value(), 130000, 10001) << "counted from the older one";
    EXPECT_EQ(client->RrefreshTurnPermissions(), 0);
    EXPECT_TRUE(IsSilent());

    // One step to the top of that range, so the renewal is due whatever delay was chosen.
    AdvanceClock(140001);
    EXPECT_EQ(client->RrefreshTurnPermissions(), 2);
    const StunPacket renewal = Receive(kCreatePermission);
    EXPECT_NE(renewal.id, first.id);
    for (int count = 3; count <= 7; ++count) {
        // The wait doubles each time: 1000 ms for count 3, 2000 for count 4, up to 16000 for count
        // 7.
        AdvanceClock(500 << (count - 2));
        EXPECT_EQ(client->RrefreshTurnPermissions(), count);
        EXPECT_EQ(Receive(kCreatePermission).id, renewal.id);
    }
    EXPECT_EQ(client->RrefreshTurnPermissions(), 7) << "still pending";
    EXPECT_TRUE(IsSilent());
    // After the last wait the attempt is given up and a new request goes out, which the next
    // Receive picks up.
    AdvanceClock(8000);
    EXPECT_EQ(client->RrefreshTurnPermissions(), 1);

    Answer(Receive(kCreatePermission).Error(403));
    EXPECT_EQ(client->RrefreshTurnPermissions(), 0) << "a refusal is final";
    EXPECT_TRUE(IsSilent());
}

TEST_F(Allocated, MediaKeepsFlowingWhileAChannelsRenewalIsLost)
{
    const uint16_t channel = BindChannel(kPeer);
    const std::string onChannel = ChannelData(channel, "media");
    const auto sendAfter = [&](int64_t ms) {
        AdvanceClock(ms);
        EXPECT_EQ(client.Relay("media", kPeer), 5);
    };
    // The steps add up against the ten minutes that a channel binding lasts: 500000 ms needs no
    // renewal, 540001 starts one, 540501 repeats it, and 600501 is past the end.
    sendAfter(500000);
    EXPECT_EQ(ReceiveBytes(), onChannel);
    sendAfter(40001);
    const StunPacket renewal = Receive(kChannelBind);
    EXPECT_EQ(ReceiveBytes(), onChannel);

    client.Feed(onChannel, address); // It proves the old binding, not the renewal.
    sendAfter(500);
    EXPECT_EQ(Receive(kChannelBind).id, renewal.id);
    EXPECT_EQ(ReceiveBytes(), onChannel);

    sendAfter(60000);
    const StunPacket last = Receive(kChannelBind);
    // Data on a lapsed channel would be dropped by the server, so it travels in a Send indication
    // until the renewal is answered.
    EXPECT_EQ(Receive(kSendIndication).Get(kData), "media") << "the server has forgotten the channel";
    Answer(last.Success());
    sendAfter(0);
    EXPECT_EQ(ReceiveBytes(), onChannel);
}

TEST_F(Allocated, ARefusedChannelIsReplacedAndDataConfirmsTheNext)
{
    client.Relay("x", kPeer);
    Answer(Receive(kChannelBind).Error(400));
    Receive(kSendIndication);
    client.Relay("x", kPeer);
    // The channel number fills the upper 16 bits of the attribute and the rest is zero, so 0x4001
    // reads as 0x40010000.
    EXPECT_EQ(Receive(kChannelBind).GetNumber(kChannelNumber), 0x40010000U);
    // The bind has not been answered yet, but data on the channel shows that the server accepted
    // it. The data is delivered and the channel becomes usable.
    client.Feed(ChannelData(0x4001, "early"), address);
    EXPECT_EQ(client.delivered, (std::vector<Delivery>{{"early", kPeer}}));
    EXPECT_EQ(client->AddTurnChannelBinding(ToPair(kPeer)), 0x4001);
}

TEST_F(Allocated, ANewAllocationStartsWithoutTheOldOnesChannels)
{
    BindChannel(kPeer);
    // TurnAllocate waits for its answer, so it runs on another thread, and the answer goes through
    // the real socket instead of Feed.
    auto result = std::async(std::launch::async, [this] { return client->TurnAllocate(TurnAllocateOptions{}); });
    udp.SendTo(AllocateSuccess(Receive(kAllocate)).Bytes(), client.Local());
    ASSERT_EQ(result.get(), ETurnAllocateSuccess);
    EXPECT_EQ(client->AddTurnChannelBinding(ToPair(kPeer)), 0);
}

TEST_F(Allocated, ClosingReleasesOnceAndReportsTheCall)
{
    client->SetLocationProfile({1, QvConnectionReport::EKindRelay, 3, 4, 5});
    client->CloseSocket();
    const StunPacket release = Receive(kRefresh);
    EXPECT_EQ(release.GetNumber(kLifetime), 0U);
    // The first four fields take one byte each and the last takes four: 1, relay as 2, 3, 4, then
    // 00000005.
    EXPECT_EQ(release.Get(0x8051), FromHex("01020304 00000005"));
    EXPECT_EQ(client.Relay("late", kPeer), -1);
    EXPECT_EQ(client->TurnRefresh(600), -1);
}

} // namespace
} // namespace test
