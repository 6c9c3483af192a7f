// What both examples do once a call stands: one side echoes, the other sends RTP packets and times their return.
#pragma once

#include <qorvane/Qorvane.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

inline const char* ConnectionName(CQorvaneInterface& engine, int32_t session)
{
    constexpr std::array kNames = {"Unknown", "P2P", "UDP Relay", "TCP Relay", "TLS Relay", "HTTP Relay", "Failed"};
    const uint32_t type = engine.GetSessionProperty(session, EQvSessionPropertyConnectionType);
    return type < kNames.size() ? kNames[type] : "Unknown";
}

/// A receive handler runs on the engine's thread, and may send from there.
class Echo : public IQvRecvHandler {
public:
    void Attach(CQorvaneInterface& engine, int32_t channel)
    {
        m_engine = &engine;
        engine.SetRecvHandler(channel, this);
    }

    void OnReceive(int32_t channel, const uint8_t* data, uint32_t length, const CountedString*, uint16_t,
                   uintptr_t) override
    {
        m_engine->Send(channel, data, length, 0);
    }

private:
    CQorvaneInterface* m_engine = nullptr;
};

/// Sends a second of audio packets, prints the loss and the median round trip, and tells whether any came back.
inline bool MeasureEcho(CQorvaneInterface& engine, int32_t channel)
{
    using Clock = std::chrono::steady_clock;
    using Packet = std::array<uint8_t, 172>;
    constexpr int kPackets = 50;
    constexpr std::chrono::milliseconds kInterval(20), kLastWait(1000);
    constexpr uint8_t kRtpVersion2 = 0x80;
    constexpr size_t kSequenceByte = 3;
    const auto rtpPacket = [](int sequence) { return Packet{kRtpVersion2, 0, 0, static_cast<uint8_t>(sequence)}; };

    std::vector<Clock::time_point> sentAt;
    std::vector<double> roundTripsMs;
    const auto receiveUntil = [&](Clock::time_point deadline) {
        while (roundTripsMs.size() < kPackets && Clock::now() < deadline) {
            // Recv never waits on an "rtp" channel, so Select does.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            const uint32_t wanted = EQvSelectReadable;
            uint32_t ready = 0;
            engine.Select(1, &channel, &wanted, &ready, std::max<int32_t>(static_cast<int32_t>(left.count()), 0));
            if (ready != EQvSelectReadable)
                return;
            Packet packet{};
            const int32_t size = engine.Recv(channel, packet.data(), packet.size(), 0);
            const uint8_t sequence = packet[kSequenceByte];
            if (size == static_cast<int32_t>(packet.size()) && sequence < sentAt.size() &&
                packet == rtpPacket(sequence))
                roundTripsMs.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - sentAt[sequence]).count());
        }
    };

    for (int sequence = 0; sequence < kPackets; ++sequence) {
        const Packet packet = rtpPacket(sequence);
        sentAt.push_back(Clock::now());
        engine.Send(channel, packet.data(), packet.size(), 0);
        receiveUntil(sentAt.back() + kInterval);
    }
    receiveUntil(Clock::now() + kLastWait);

    std::printf("loss: %zu of %d packets\n", kPackets - roundTripsMs.size(), kPackets);
    if (roundTripsMs.empty())
        return false;
    std::sort(roundTripsMs.begin(), roundTripsMs.end());
    std::printf("median round trip: %.3f ms\n", roundTripsMs[roundTripsMs.size() / 2]);
    return true;
}
