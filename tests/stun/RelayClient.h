// An ESocket with the reading and flushing that a channel would do for it, and a TURN server whose every answer the
// test writes itself. Everything runs on the test's thread.
#pragma once

#include "Sources/pal/ByteOrder.h"
#include "Sources/relay/ESocket.h"
#include "tests/support/Servers.h"
#include "tests/support/StunPacket.h"

#include <gmock/gmock.h>

namespace test {

using PAL::AsBytes;

IpPortPair ToPair(const Address& address);
Address ToAddress(IpPortPair pair);
std::string Text(std::span<const uint8_t> bytes);
/// What the library built, read by the tests' own parser.
StunPacket Decode(std::span<const uint8_t> bytes);
std::string TurnKey();
std::string ChannelData(uint16_t channel, const std::string& data);
std::string DataIndication(const Address& peer, const std::string& data);

struct Delivery {
    std::string data;
    Address from;

    bool operator==(const Delivery&) const = default;
};
void PrintTo(const Delivery& delivery, std::ostream* out);

enum class Transport {
    Udp,
    Tcp,
};

class RelayClient {
public:
    /// With the test network's TURN credentials.
    RelayClient(const Host& host, Transport transport, const Address& server);

    ESocket* operator->() const { return socket.get(); }
    Address Local() const { return ToAddress(socket->GetLocalAddrPort()); }
    Address Relayed() const { return ToAddress(socket->GetRelayedAddrPort()); }
    void SetTimers(int rto, int rc, int rm, int ti);
    int Relay(const std::string& data, const Address& peer, TurnSendOptions options = {.throughRelay = true});

    /// As if the bytes had been read from the socket.
    ESplitResult Feed(std::string_view bytes, const Address& from);
    void Pump();
    [[nodiscard]] bool PumpUntil(const std::function<bool()>& condition);
    /// Pumps until there is one.
    Delivery NextDelivery();
    std::shared_ptr<CBaseStunMessage> NextMessage(uint32_t type);

    const std::shared_ptr<ESocket> socket;
    std::vector<Delivery> delivered;
    std::vector<std::shared_ptr<CBaseStunMessage>> messages;
};

/// A client on loopback that holds an allocation, with nonce "n0", on a server that only the test speaks for.
class ScriptedAllocation {
public:
    explicit ScriptedAllocation(Transport transport = Transport::Udp);

    /// The next thing that the client sent.
    std::string ReceiveBytes();
    StunPacket Receive(uint16_t expectedType);
    bool IsSilent();
    ESplitResult Answer(StunPacket answer) { return client.Feed(answer.Sign(TurnKey()).Bytes(), address); }
    ESplitResult Challenge(const StunPacket& request, const std::string& nonce);
    /// Sends once to the peer, and grants the channel that this asks for.
    uint16_t BindChannel(const Address& peer);

    const UdpSocket udp{Host::Loopback()};
    const TcpListener listener{Host::Loopback()};
    std::optional<TcpStream> stream;
    const Address address;
    RelayClient client;
};

StunPacket AllocateSuccess(const StunPacket& request);

} // namespace test
