/*
 * Supplies the client side and a scripted server side for relay tests. RelayClient wraps a real
 * socket: incoming bytes go through Feed, which sorts them into deliveries and STUN messages that
 * tests take out one at a time. ScriptedAllocation plays the server by hand, completing an
 * allocation in its constructor and then reading what the client sends in strict order. A test
 * must therefore consume each expected packet before it looks for the next.
 */
#include "tests/stun/RelayClient.h"

#include <future>

namespace test {

using namespace stun;

IpPortPair ToPair(const Address& address)
{
    IpPortPair pair{0, PAL::HostToNetwork16(address.port)};
    PAL::Network::ParseDottedQuad(address.ip, pair.m_u32Ip);
    return pair;
}

Address ToAddress(IpPortPair pair)
{
    return {PAL::Network::IpToString(pair.m_u32Ip), PAL::NetworkToHost16(pair.m_u16Port)};
}

std::string Text(std::span<const uint8_t> bytes)
{
    return {bytes.begin(), bytes.end()};
}

StunPacket Decode(std::span<const uint8_t> bytes)
{
    // Bytes that do not parse make value() throw, which ends the test at once.
    return StunPacket::Parse(Text(bytes)).value();
}

std::string TurnKey()
{
    return LongTermKey(kTurnUser, kTurnRealm, kTurnPassword);
}

std::string ChannelData(uint16_t channel, const std::string& data)
{
    // The length field holds the unpadded size. Negating the unsigned size gives the padding: for
    // 5 bytes, -5 % 4 is 3, filling up to 8.
    return BigEndian16(channel) + BigEndian16(data.size()) + data + std::string(-data.size() % 4, '\0');
}

std::string DataIndication(const Address& peer, const std::string& data)
{
    return StunPacket(kDataIndication).AddXorAddress(kXorPeerAddress, peer).Add(kData, data).Bytes();
}

StunPacket AllocateSuccess(const StunPacket& request)
{
    return request.Success()
        .AddNumber(kLifetime, 600)
        .AddXorAddress(kXorRelayedAddress, {"192.0.2.1", 50000})
        .AddXorAddress(kXorMappedAddress, {"192.0.2.2", 40000});
}

void PrintTo(const Delivery& delivery, std::ostream* out)
{
    *out << testing::PrintToString(delivery.data.substr(0, 40)) << " from " << delivery.from.ToString();
}

RelayClient::RelayClient(const Host& host, Transport transport, const Address& server)
    : socket(host.Run([&] {
          return ESocket::CreateAndBind(transport == Transport::Udp, ToPair({host.Ip()}).m_u32Ip, 0, 0, false);
      }))
{
    socket->SetTurnServerAddrPort(ToPair(server));
    socket->SetTurnCredentials(kTurnUser, kTurnPassword, "", "");
}

void RelayClient::SetTimers(int rto, int rc, int rm, int ti)
{
    // The timers are part of the server address object, so it is rebuilt around the current
    // server.
    socket->SetTurnServer(CStunServerAddress(socket->GetTurnServer(), rto, rc, rm, ti));
}

int RelayClient::Relay(const std::string& data, const Address& peer, TurnSendOptions options)
{
    return socket->TurnSendTo(AsBytes(data), ToPair(peer), options);
}

ESplitResult RelayClient::Feed(std::string_view bytes, const Address& from)
{
    IncomingData incoming;
    const ESplitResult result = socket->ProcessIncomingData(AsBytes(bytes), ToPair(from), incoming);
    // A plain datagram is recorded with its direct sender, while relayed data is recorded with the
    // peer named in its wrapping.
    if (result == ESplitPlainDatagram)
        delivered.push_back({std::string(bytes), from});
    for (const UserDataRecord& record : incoming.userData)
        delivered.push_back({Text(record.data), ToAddress(record.source)});
    messages.insert(messages.end(), incoming.stunMessages.begin(), incoming.stunMessages.end());
    return result;
}

void RelayClient::Pump()
{
    socket->SendBufferedData();
    std::vector<uint8_t> buffer(65536);
    IpPortPair source;
    for (int count; (count = socket->RawRecvFrom(buffer, source)) > 0;)
        Feed(PAL::AsText(std::span(buffer).first(count)), ToAddress(source));
}

bool RelayClient::PumpUntil(const std::function<bool()>& condition)
{
    // Pumping comes first in each round, so the condition sees what has just arrived.
    return WaitUntil([&] {
        Pump();
        return condition();
    });
}

Delivery RelayClient::NextDelivery()
{
    // On timeout a placeholder is returned, so a comparison in the test fails with readable text.
    if (!PumpUntil([this] { return !delivered.empty(); }))
        return {"(nothing arrived)"};
    const Delivery first = delivered.front();
    delivered.erase(delivered.begin());
    return first;
}

std::shared_ptr<CBaseStunMessage> RelayClient::NextMessage(uint32_t type)
{
    // The search is repeated each time because pumping can grow the vector and invalidate
    // iterators. Messages of other types stay queued.
    const auto find = [&] {
        return std::find_if(messages.begin(), messages.end(), [=](const auto& p) { return p->GetType() == type; });
    };
    if (!PumpUntil([&] { return find() != messages.end(); }))
        throw std::runtime_error("no message of type " + std::to_string(type));
    auto pMessage = *find();
    messages.erase(find());
    return pMessage;
}

ScriptedAllocation::ScriptedAllocation(Transport transport)
    : address(transport == Transport::Udp ? udp.Local() : listener.Local()),
      client(Host::Loopback(), transport, address)
{
    client->SetTurnCredentials(kTurnUser, kTurnPassword, "n0", kTurnRealm);
    // Receive takes the next packet as it comes, so a repeated request would be mistaken for a new
    // one. Long waits and single attempts prevent that.
    client.SetTimers(20000, 1, 1, 20000);
    // TurnAllocate waits for an answer that this thread has to send, so it runs on another one.
    auto result = std::async(std::launch::async, [this] { return client->TurnAllocate(TurnAllocateOptions{}); });
    if (transport == Transport::Tcp)
        stream.emplace(listener.Accept().value());
    const std::string answer = AllocateSuccess(Receive(kAllocate)).Sign(TurnKey()).Bytes();
    if (stream)
        stream->Send(answer);
    else
        udp.SendTo(answer, client.Local());
    EXPECT_EQ(result.get(), ETurnAllocateSuccess);
}

std::string ScriptedAllocation::ReceiveBytes()
{
    if (!stream)
        return udp.Receive().value().data;
    const std::string header = stream->ReceiveExactly(4);
    const size_t length = ReadNumber(header, 2, 2);
    // On a stream, channel data is padded to a multiple of 4, so a length of 5 means reading 8. A
    // STUN header has 20 bytes, of which 4 are already read, hence length + 16.
    return header + stream->ReceiveExactly(header[0] & 0x40 ? (length + 3) / 4 * 4 : length + 16);
}

StunPacket ScriptedAllocation::Receive(uint16_t expectedType)
{
    const StunPacket packet = StunPacket::Parse(ReceiveBytes()).value();
    EXPECT_EQ(packet.type, expectedType);
    return packet;
}

// Packets keep their order on loopback, so whatever the client sent comes before this marker.
bool ScriptedAllocation::IsSilent()
{
    // If something else was waiting, that packet is consumed and the marker stays unread, so the
    // next receive would return it.
    const std::string marker = ChannelData(0x7FFF, "mark");
    client->SendToRawWithBuffering(AsBytes(marker), ToPair(address));
    return ReceiveBytes() == marker;
}

ESplitResult ScriptedAllocation::Challenge(const StunPacket& request, const std::string& nonce)
{
    // The error is fed straight into the client without crossing the network, so it takes effect
    // before this returns.
    return client.Feed(request.Error(438).Add(kRealm, kTurnRealm).Add(kNonce, nonce).Bytes(), address);
}

uint16_t ScriptedAllocation::BindChannel(const Address& peer)
{
    // The first send to a peer without a channel produces a bind request and then an indication
    // with the data. Both are read here, so later receives start clean.
    client.Relay("first", peer);
    const StunPacket request = Receive(kChannelBind);
    Receive(kSendIndication);
    Answer(request.Success());
    client.messages.clear();
    // The channel number sits in the upper half of the 32-bit value, so 0x40000000 yields 0x4000.
    return static_cast<uint16_t>(request.GetNumber(kChannelNumber).value() >> 16);
}

} // namespace test
