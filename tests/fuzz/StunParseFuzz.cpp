// Any bytes through the STUN parser and every reader of a parsed message, in both dialects.
#include "Sources/relay/StunBindingClient.h"
#include "stun/StunDnsMessage.h"
#include "stun/TurnClient.h"

#include <cstdlib>

namespace {

// Runs the input through the data indication reader and the STUN parser, once for each dialect,
// and lets the client code read whatever parses. Such a message goes to the DNS answer reader, to
// the TURN client's response parsers and to the binding client, which takes it both as a response
// and as a request to answer. What the readers return is mostly dropped; the aborts guard lengths,
// those of a payload, of a parsed message and of a generated response.
void ReadAsTurnAnswer(const CBaseStunMessage& message, bool msOcs)
{
    // A check's site answers are read only under that check's transaction id.
    CTurnClient client;
    CBaseStunMessage answer;
    client.GenerateAllocateRequest(answer, {.msOcs = true}, {}, true, std::nullopt);
    // Changing the type turns the request into an answer that keeps the request's transaction id,
    // while the type and three attributes come from the input.
    answer.SetType(message.GetType());
    for (const uint32_t type : {EStunLifetime, EStunLocalSiteAnswer, EStunRemoteRelaySiteAnswer})
        answer.SetAttribute(type, message.GetAttributeBytes(type));

    TurnAllocation allocation;
    TurnChallenge challenge;
    BwCheckResult check;
    BwReservationId id;
    BwLimits limits;
    uint32_t status = 0;
    IpPortPair peer;
    // Only this call gets the rebuilt answer; the others read the input's own message. The
    // allocation is not reset between the calls.
    client.ParseBwReservationCheckResponse(answer, allocation, check);
    client.ParseAllocateResponse(message, msOcs, allocation);
    client.ParseMSTURNAllocateErrorResponse(message, challenge);
    client.ParseMSTURNAllocateResponse(message, allocation, check);
    client.ParseAllocateCommitResponse(message, allocation, id);
    client.ParseAllocateUpdateResponse(message, allocation, limits);
    client.ParseConnectStatusIndication(message, status, peer);
}

void ReadAsBinding(const CBaseStunMessage& message, bool msIce2)
{
    CStunBindingClient agent;
    agent.m_bMsIce2 = msIce2;
    agent.SetIceMode(true);
    agent.SetLocalUsernamePassword("evtj", "VOgYmcXo6WrTqBz/QlBxDz");
    agent.SetUsernamePassword("h6vY", "VOgYmcXo6WrTqBz/QlBxDz");
    StunBindingResult result;
    agent.ParseIceResponse(message, result);

    CBaseStunMessage response;
    const auto answer = agent.GenerateResponseToIceRequest(message, {1, 2}, response, {"MCID:fuzz 1", "12345678"});
    // No answer at all is allowed. One that is given must be read back to its last byte: if Parse
    // took 96 of 100 bytes, this would abort.
    if (!answer.bytes.empty() && response.Parse(answer.bytes) != std::ssize(answer.bytes))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t size)
{
    const std::span bytes(pData, size);
    for (const bool msOcs : {false, true}) {
        std::span<const uint8_t> payload;
        IpPortPair peer;
        // This reads the raw bytes, whether or not Parse accepts them below. A payload may end
        // exactly where the input ends, but not one byte later.
        if (CTurnClient::ParseDataIndication(bytes, msOcs, payload, peer) &&
            payload.data() + payload.size() > pData + size)
            std::abort();

        CBaseStunMessage message;
        message.SetMsOcsMode(msOcs);
        const int length = message.Parse(bytes);
        // The signed size matters: against size(), a negative length would convert to a huge
        // number and abort, instead of being skipped below.
        if (length > std::ssize(bytes))
            std::abort();
        if (length <= 0)
            continue;
        StunDnsAnswer answer;
        CStunDnsMessage::ParseDnsLookupResponse(message, answer);
        ReadAsTurnAnswer(message, msOcs);
        ReadAsBinding(message, msOcs);
    }
    return 0;
}
