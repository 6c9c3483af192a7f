/*
 * Drives two ends of a call through offer, answer, connectivity checks and media. A Party creates
 * its channels and a session over them; Negotiate passes the SDP between two parties, Establish
 * also waits for their events, and MediaFlows then sends packets over each channel pair both ways.
 * Negotiate has to come before any waiting, as it starts the checks. The SDP texts travel in the
 * assertion results, so a later failure can show what was agreed.
 */
#include "tests/support/Call.h"

#include "tests/support/StunPacket.h"

#include <sstream>

namespace test {

using testing::AssertionFailure;
using testing::AssertionResult;
using testing::AssertionSuccess;

Party::Party(Engine& owner, const std::vector<Medium>& media) : engine(owner)
{
    // Media are separated by semicolons and each name is followed by its channel numbers: audio on
    // 1 and 2 with video on 3 gives "audio 1 2;video 3".
    std::string description;
    for (const Medium& medium : media) {
        auto& numbers = channels.emplace_back();
        numbers.push_back(engine.Create(medium.type, medium.udpPort, medium.udpPort, medium.tcpPort));
        if (medium.withRtcp)
            numbers.push_back(engine.Create("rtcp", kQvAnyPort, kQvAnyPort, medium.tcpPort == 0 ? 0 : kQvAnyPort));
        description += (description.empty() ? "" : ";") + medium.name;
        for (const int32_t number : numbers)
            description += " " + std::to_string(number);
    }
    session = engine->CreateSession(engine.Store(), Text(description), 0);
    if (session <= 0)
        throw std::runtime_error("CreateSession refused " + description);
}

std::string Party::Offer()
{
    const SdpSessionInfo* record = engine->MakeOffer(session);
    return TextOf(record, EQvEventOfferSDPAvailable);
}

std::string Party::Answer(const std::string& offer, const std::string& peerId)
{
    const SdpSessionInfo* record = engine->MakeAnswer(session, Text(offer), Text(peerId));
    return TextOf(record, EQvEventAnswerSDPAvailable);
}

// In a non-blocking store the record passed in is not used. Events are read and dropped until the
// wanted one comes or Recv gives nothing for 60 seconds, and the SDP is then fetched from the
// session. A null record becomes an empty string, which callers take as failure.
std::string Party::TextOf(const SdpSessionInfo* record, int32_t readyEvent)
{
    if (!engine.IsBlocking()) {
        int32_t code = 0;
        while (code != readyEvent && engine->Recv(session, &code, sizeof code, 60000) > 0) {
        }
        record = engine->GetSessionSDP(session);
    }
    std::string sdp = record ? record->sdp : "";
    // The ICE passwords in the text are handed to the engine as secrets.
    for (const std::string& password : SdpValues(sdp, "a=ice-pwd:"))
        engine.KeepSecret(password);
    return sdp;
}

bool Party::Accept(const std::string& answer, bool isFinal, const std::string& peerId)
{
    return engine->ProcessAnswer(session, Text(answer), isFinal, Text(peerId));
}

bool Party::WaitFor(int32_t event, Millis timeout, size_t count) const
{
    return engine.WaitForEvent(event, session, timeout, count);
}

uint32_t Party::ConnectionType() const
{
    return engine->GetSessionProperty(session, EQvSessionPropertyConnectionType);
}

std::vector<std::string> SdpValues(const std::string& sdp, std::string_view prefix)
{
    std::vector<std::string> values;
    std::istringstream lines(sdp);
    for (std::string line; std::getline(lines, line);) {
        // SDP lines end in CR LF and getline removes only the LF, so the CR would otherwise stay
        // in the value.
        if (line.ends_with('\r'))
            line.pop_back();
        if (line.starts_with(prefix))
            values.push_back(line.substr(prefix.size()));
    }
    return values;
}

// 0x80 0x00 is RTP version 2 with payload type 0; the rest of the header and the payload are
// random. The size must be at least 4, or the subtraction wraps around.
std::string RtpPacket(uint16_t sequence, size_t size)
{
    return FromHex("80 00") + BigEndian16(sequence) + RandomBytes(size - 4, sequence + 1);
}

// A receiver report without report blocks. RTCP counts its length in 32-bit words less one, so 1
// means 8 bytes, and the changing source makes each packet recognisable.
std::string RtcpPacket()
{
    static std::atomic<uint32_t> source;
    return FromHex("80 c9 00 01") + BigEndian32(++source);
}

AssertionResult Negotiate(Party& offerer, Party& answerer)
{
    const std::string offer = offerer.Offer();
    if (offer.empty())
        return AssertionFailure() << "no offer";
    const std::string answer = answerer.Answer(offer);
    if (answer.empty())
        return AssertionFailure() << "no answer to\n" << offer;
    answerer.engine->MarkSuccessAnswerSent(answerer.session);
    if (!offerer.Accept(answer))
        return AssertionFailure() << "refused the answer\n" << answer;
    // Success carries both SDP texts as well, for Establish to quote if the checks fail later.
    return AssertionSuccess() << offer << "\n" << answer;
}

AssertionResult Establish(Party& offerer, Party& answerer, Millis timeout)
{
    AssertionResult negotiated = Negotiate(offerer, answerer);
    if (!negotiated)
        return negotiated;
    // The timeout applies to each party's checks in turn, not to the two together.
    for (const Party* party : {&offerer, &answerer})
        if (!party->WaitFor(EQvEventICECheckCompleted, timeout) || !party->WaitFor(EQvEventConnectionTypeAvailable))
            return AssertionFailure() << (party == &offerer ? "the offerer" : "the answerer") << " did not complete\n"
                                      << negotiated.message();
    return negotiated;
}

// The packet should differ from earlier ones, because a late copy of an equal packet would count
// as delivery. Each round sends once and then reads until 500 ms pass with nothing received. A
// closed receiving channel ends the attempts early.
AssertionResult Delivers(Engine& from, int32_t fromChannel, Engine& to, int32_t toChannel, const std::string& packet)
{
    int32_t sent = 0;
    for (const auto start = Clock::now(); Since(start) < kPatience;) {
        sent = from.Send(fromChannel, packet);
        // Start packets and earlier repeats may be queued ahead of it.
        while (const auto received = to.Receive(toChannel, 500ms))
            if (received->data.find(packet) != std::string::npos)
                return AssertionSuccess();
        if (to.Select(toChannel, EQvSelectReadable, 0ms) == EQvSelectClosed)
            break;
    }
    return AssertionFailure() << "channel " << fromChannel << " on " << from.GetHost().Ip()
                              << " does not reach channel " << toChannel << "; Send gave " << sent;
}

AssertionResult MediaFlows(Party& first, Party& second)
{
    // Shared by all calls in the process, so that no stale RTP packet is taken for a new one until
    // the 16-bit number wraps.
    static std::atomic<uint16_t> sequence;
    for (const auto& [from, to] : {std::pair{&first, &second}, {&second, &first}})
        for (size_t medium = 0; medium < first.channels.size(); ++medium)
            for (size_t component = 0; component < first.channels[medium].size(); ++component) {
                // The first party's layout sets the loops. If the other has fewer channels, at()
                // throws instead of reading past the end.
                AssertionResult result = Delivers(from->engine, from->channels[medium][component], to->engine,
                                                  to->channels.at(medium).at(component),
                                                  component == 0 ? RtpPacket(++sequence) : RtcpPacket());
                if (!result)
                    return result;
            }
    return AssertionSuccess();
}

} // namespace test
