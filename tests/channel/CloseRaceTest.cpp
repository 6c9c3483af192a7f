// Close at any moment of a channel's work. The sanitizers are the main judge.
#include "tests/channel/ChannelSupport.h"

namespace test {
namespace {

// Closes sixty channels in turn while a sender, a reader and the no-data timer work on each, over
// udp, tcp and tls by rotation. Close has to end the unlimited waits in both threads, or joining
// them at the end of the round would hang. Afterwards the descriptor count must fall back to its
// first value.
TEST(CloseRace, SendersReadersAndTimersLeaveNothingBehind)
{
    const Host& host = Host::Loopback();
    Engine engine(host, {.captureLog = false});
    const UdpServer udpEcho(host);
    const size_t descriptorsBefore = CountSettledDescriptors();
    {
        const TcpEcho tcpEcho(host);
        const TcpEcho tlsEcho(host, 0, "", &TrustedCertificate());
        const std::pair<const char*, Address> kPeers[] = {
            {"udp", udpEcho.Local()}, {"tcp", tcpEcho.Local()}, {"tls", tlsEcho.Local()}};
        const std::string packet = RtpPacket(1, 1200);

        for (int round = 0; round < 60; ++round) {
            const auto& [type, peer] = kPeers[round % 3];
            // The no-data timer, and with it the fallback, fires at about the time of the close.
            const int32_t channel = ConnectTo(engine, type, peer, 1 + round % 7);
            // The handler holds its own reference, so even a late run would find the flag alive.
            const auto closed = std::make_shared<std::atomic<bool>>();
            if (round % 2 == 0)
                engine.OnReceive(channel, [closed](int32_t, const Datagram&, uintptr_t) {
                    EXPECT_FALSE(*closed) << "a handler ran after Close had returned";
                });
            const std::jthread sender([&] {
                std::this_thread::sleep_for(Millis(round % 5));
                while (engine->Send(channel, packet.data(), packet.size(), kQvWaitForever) > 0) {
                }
            });
            const std::jthread reader([&] {
                char buffer[500];
                while (engine->Recv(channel, buffer, sizeof buffer, kQvWaitForever) > 0) {
                }
            });
            // The delays repeat every 5, 7 and 11 rounds, so no combination recurs. In round 8 the
            // sender waits 3 ms, the timer 2 ms and the close 8 ms.
            std::this_thread::sleep_for(Millis(round % 11));
            EXPECT_TRUE(engine->Close(channel));
            *closed = true;
        }
    }
    EXPECT_TRUE(WaitUntil([&] { return CountOpenDescriptors() <= descriptorsBefore; }));
}

} // namespace
} // namespace test
