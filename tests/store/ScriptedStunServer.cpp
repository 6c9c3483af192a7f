#include "tests/store/ScriptedStunServer.h"

namespace test {
namespace {

constexpr uint16_t kDnsLookup = 0x300A;
constexpr uint16_t kDnsName = 0x004D;
constexpr uint16_t kDnsAddresses = 0x004E;
constexpr uint16_t kAuthenticationLifetime = 0x8053;
constexpr size_t kHeaderSize = 20;
const Address kForgedAddress = {"192.0.2.66", 6666};

// Each entry has the layout of a STUN address attribute.
StunPacket LookupAnswer(const StunPacket& request, const std::vector<Address>& addresses)
{
    std::string entries;
    for (const Address& address : addresses)
        entries += *StunPacket(0).AddAddress(kDnsAddresses, address).Get(kDnsAddresses);
    return request.Success().Add(kDnsName, request.Get(kDnsName).value_or("")).Add(kDnsAddresses, entries);
}

StunPacket Forgery(const StunPacket& request)
{
    if (request.type == kDnsLookup)
        return LookupAnswer(request, {kForgedAddress});
    return request.Success().AddXorAddress(stun::kXorMappedAddress, kForgedAddress);
}

StunPacket WithOtherId(StunPacket packet)
{
    packet.id.back() ^= 1;
    return packet;
}

} // namespace

ScriptedStunServer::ScriptedStunServer(Network& network, StunScript script)
    : m_script(std::move(script)), m_stranger(network.Servers(), kUdpPort + 1, kSpareIp),
      m_listener(network.Servers(), kTcpPort, kSpareIp),
      m_first(network.Servers(), kUdpPort, kSpareIp,
              [this](const Datagram& in) { return OnDatagram(in, m_first.socket); }),
      m_other(network.Servers(), kUdpPort, kUncertifiedIp,
              [this](const Datagram& in) { return OnDatagram(in, m_other.socket); }),
      m_tcpLoop([this] { return ServeOneConnection(); })
{}

std::string ScriptedStunServer::OnDatagram(const Datagram& datagram, const UdpSocket& socket)
{
    const std::optional<StunPacket> request = StunPacket::Parse(datagram.data);
    if (!request)
        return "";
    if (m_script.forgeFirst) {
        m_stranger.SendTo(Forgery(*request).Bytes(), datagram.from);
        socket.SendTo(Forgery(WithOtherId(*request)).Bytes(), datagram.from);
    }
    return request->type == kDnsLookup ? AnswerLookup(*request) : AnswerBinding(*request, datagram.from);
}

bool ScriptedStunServer::ServeOneConnection()
{
    std::optional<TcpStream> stream = m_listener.Accept(Loop::kSlice);
    const std::string header = stream ? stream->ReceiveExactly(kHeaderSize, 2s) : "";
    if (header.size() < kHeaderSize)
        return true; // nobody, or a probe that only connects
    const StunPacket request = StunPacket::Parse(header + stream->ReceiveExactly(ReadNumber(header, 2, 2))).value();
    const std::string answer =
        (m_script.forgeFirst ? Forgery(WithOtherId(request)).Bytes() : "") + AnswerLookup(request);

    // In two pieces, as a network may deliver it.
    const size_t cut = answer.size() - 5;
    stream->Send(answer.substr(0, cut));
    std::this_thread::sleep_for(Loop::kSlice);
    stream->Send(answer.substr(cut));
    stream->Receive(2s);
    return true;
}

std::string ScriptedStunServer::AnswerBinding(const StunPacket& request, const Address& from)
{
    const std::lock_guard lock(m_mutex);
    const size_t index = std::find(m_transactions.begin(), m_transactions.end(), request.id) - m_transactions.begin();
    if (index == m_transactions.size())
        m_transactions.push_back(request.id);
    const int port = index < m_script.ports.size() ? m_script.ports[index] : kOwnPort;
    if (port == kSilence)
        return "";

    StunPacket answer = request.Success();
    answer.AddXorAddress(stun::kXorMappedAddress,
                         {kMappedIp, port == kOwnPort ? from.port : static_cast<uint16_t>(port)});
    answer.AddNumber(kAuthenticationLifetime, m_script.authenticationLifetimeMs);
    if (m_script.namesOtherAddress)
        answer.AddAddress(stun::kOtherAddress, {kUncertifiedIp, kUdpPort});
    return answer.Bytes();
}

std::string ScriptedStunServer::AnswerLookup(const StunPacket& request) const
{
    const auto known = m_script.names.find(request.Get(kDnsName).value_or(""));
    return (known == m_script.names.end() ? request.Error(404) : LookupAnswer(request, known->second)).Bytes();
}

} // namespace test
