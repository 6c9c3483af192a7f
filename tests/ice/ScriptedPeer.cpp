#include "tests/ice/ScriptedPeer.h"

namespace test {

std::string CandidateLine(const Address& address, uint32_t priority, const std::string& transport,
                          const std::string& kind, int component)
{
    return "a=candidate:" + std::to_string(priority % 1000) + " " + std::to_string(component) + " " + transport + " " +
           std::to_string(priority) + " " + address.ip + " " + std::to_string(address.port) + " typ " + kind + "\r\n";
}

ScriptedPeer::ScriptedPeer(const Host& host, std::string name)
    : socket(host), userFrag(std::move(name)), password("password+of+the+scripted+" + userFrag)
{}

std::string ScriptedPeer::Sdp(const std::string& moreLines, uint32_t priority) const
{
    const Address local = socket.Local();
    return "v=0\r\nc=IN IP4 " + local.ip + "\r\nm=audio " + std::to_string(local.port) +
           " RTP/AVP 0\r\na=ice-ufrag:" + userFrag + "\r\na=ice-pwd:" + password + "\r\n" +
           CandidateLine(local, priority) + moreLines;
}

Address DefaultAddress(const std::string& sdp)
{
    return {SdpValues(sdp, "c=IN IP4 ").at(0), static_cast<uint16_t>(std::stoi(SdpValues(sdp, "m=audio ").at(0)))};
}

void ScriptedPeer::Read(const std::string& engineSdp)
{
    engineUserFrag = SdpValues(engineSdp, "a=ice-ufrag:").at(0);
    enginePassword = SdpValues(engineSdp, "a=ice-pwd:").at(0);
    engineAddress = DefaultAddress(engineSdp);
}

StunPacket ScriptedPeer::NewCheck(stun::Attribute role, const std::string& tieBreaker) const
{
    return StunPacket(stun::kBinding)
        .Add(stun::kUsername, engineUserFrag + ":" + userFrag)
        .AddNumber(stun::kPriority, 0x6E0001FF)
        .Add(role, tieBreaker);
}

std::optional<ScriptedPeer::Check> ScriptedPeer::Await(const std::function<bool(const StunPacket&)>& match,
                                                       Millis timeout) const
{
    const auto start = Clock::now();
    while (const auto datagram = socket.Receive(std::max(0ms, timeout - Since(start)))) {
        const auto packet = StunPacket::Parse(datagram->data);
        if (packet && match(*packet))
            return Check{*packet, datagram->from};
    }
    return std::nullopt;
}

std::optional<StunPacket> ScriptedPeer::Ask(const StunPacket& request, Millis timeout) const
{
    socket.SendTo(request.Bytes(), engineAddress);
    return Await([&](const StunPacket& packet) { return packet.id == request.id; }, timeout);
}

bool ScriptedPeer::Nominate() const
{
    const auto response = Ask(Signed(NewCheck(stun::kIceControlling).Add(stun::kUseCandidate)));
    return response && response->type == stun::Success(stun::kBinding);
}

// A request without credentials is refused and changes nothing.
bool ScriptedPeer::Synchronise() const
{
    return Ask(StunPacket(stun::kBinding)).has_value();
}

std::optional<ScriptedPeer::Check> ScriptedPeer::NextCheck(Millis timeout) const
{
    return Await([](const StunPacket& packet) { return packet.type == stun::kBinding; }, timeout);
}

std::optional<ScriptedPeer::Check> ScriptedPeer::NextNomination() const
{
    auto check = NextCheck();
    for (; check && !check->Has(stun::kUseCandidate); check = NextCheck())
        Answer(*check);
    return check;
}

StunPacket ScriptedPeer::SuccessFor(const Check& check)
{
    return check.Success().AddXorAddress(stun::kXorMappedAddress, check.from);
}

bool ScriptedPeer::AnswerUntilComplete(const Party& party, size_t count) const
{
    return WaitUntil([&] {
        while (const auto check = NextCheck(0ms))
            Answer(*check);
        return party.WaitFor(EQvEventICECheckCompleted, 0ms, count);
    });
}

bool ScriptedPeer::GetsMediaFrom(Party& party) const
{
    const std::string packet = RtpPacket(7);
    party.engine.Send(party.Main(), packet);
    auto datagram = socket.Receive();
    while (datagram && datagram->data != packet)
        datagram = socket.Receive();
    return datagram.has_value();
}

} // namespace test
