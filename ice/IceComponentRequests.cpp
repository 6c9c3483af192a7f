// Answering the peer's connectivity checks.
#include "ice/IceComponent.h"

#include "Sources/relay/ESocket.h"
#include "ice/IceBindingClient.h"

void IceComponent::ProcessStunBindingRequest(const CBaseStunMessage& request, IpPortPair source, bool overUdp,
                                             bool fromRelay, bool* discarded, const SocketPtr& socket)
{
    PAL::Critical_Section lock(m_pContext->pMutex);
    const auto media = GetLiveMedia();
    if (!media)
        return;
    // Both values are taken from the stream again for each request, before a response is built,
    // since the role may have changed since the last one.
    m_bOffer = m_pStream->IsOffer();
    SetController(m_pStream->IsController());
    if (m_pChannel->IsClosed())
        return LogIce(5, "Discarded incoming packet because the channel is closed");
    if (request.GetType() != EStunBindingRequest)
        return LogIce(5,
                      "WARNING  @ IceComponent::ProcessStunBindingRequest() Message type is not stunBinding Request");
    if (!socket)
        return Log(4, "ERROR @ IceComponent::ProcessStunBindingRequest() # Socket found NULL. So could not send ICE "
                      "check response.");
    LogIce(
        9, "Received STUN Binding Request",
        overUdp ? "(UDP): " : "(TCP): ", [&] { return request.GetTransactionIdHex(); },
        fromRelay ? " (from relay)" : "", " from ", source, " --> ", [&] { return socket->GetLocalAddrPortString(); });

    IncomingCheck incoming{request, source, socket, fromRelay};
    ClassifyTransports(incoming, overUdp);
    // Needs the result of ClassifyTransports, because the lookup is by address and transport. An
    // unknown source gives null and skips the test for forbidden candidates.
    incoming.pRemoteCandidate = FindRemoteCandidate(source, incoming.remoteTransport);
    // A forbidden candidate still gets an answer, one that disables the pair, but its request
    // never reaches TriggerCheck.
    if (incoming.pRemoteCandidate && m_pChannel->IsForbiddenCandidate(incoming.pRemoteCandidate, false))
        return SendResponses(incoming, BuildDisablePairResponse(incoming));
    // In this mode only requests that came through the relay are answered.
    if (!fromRelay && m_pChannel->IsIbmMode())
        return LogIce(6, "@IceComponent::ProcessStunBindingRequest() # discarding this check for IBM mode");

    const std::vector<IceCheckAnswer> responses = BuildResponses(incoming);
    // No form produced any bytes, so there is nothing to send. The caller need not pass a flag,
    // hence the null test.
    if (responses.empty()) {
        LogIce(9, "Discarding Binding Request");
        if (discarded)
            *discarded = true;
        return;
    }
    // When both forms were built, the last one, the standard form, decides.
    const IceCheckAnswer& verdict = responses.back();
    // The role changes before the response goes out and before TriggerCheck, so a check triggered
    // by this request starts after the switch.
    if (verdict.roleConflict)
        media->ChangeMyRoleTo(verdict.newRoleControlling ? IceRole::Controller : IceRole::Controlled);
    SendResponses(incoming, responses);
    if (verdict.accepted)
        TriggerCheck(incoming);
}

// The two ends mirror each other: an active socket here means a passive candidate at the peer, and
// the reverse. Simultaneous open is the same on both sides. A UDP request, or a socket of none of
// these kinds, leaves the transports as they were set on construction.
void IceComponent::ClassifyTransports(IncomingCheck& incoming, bool overUdp) const
{
    using enum ECandidateTransport;
    // The peer reaches a UDP relay by UDP, however this side reaches the server.
    if (overUdp || (incoming.fromRelay && incoming.socket->IsUdpRelay()))
        return;
    if (m_pChannel->IsActiveSocket(incoming.socket)) {
        incoming.localTransport = TcpActive;
        incoming.remoteTransport = TcpPassive;
    } else if (m_pChannel->IsSimultaneousOpenSocket(incoming.socket)) {
        incoming.localTransport = incoming.remoteTransport = TcpSimultaneousOpen;
    } else if (m_pChannel->IsPassiveSocket(incoming.socket)) {
        incoming.localTransport = TcpPassive;
        incoming.remoteTransport = TcpActive;
    }
}

// Until an MS-ICE2 peer has shown that it knows IMPLEMENTATION-VERSION, it gets each response in both forms.
std::vector<IceCheckAnswer> IceComponent::BuildResponses(const IncomingCheck& incoming)
{
    const IceCheckSettings settings = GetCheckSettings();
    const IceBindingClient client(settings, GetLocalCredentials(), m_remoteCredentials);
    std::vector<IceCheckAnswer> responses;
    const auto build = [&](EIceMessageForm form) {
        CBaseStunMessage response;
        IceCheckAnswer answer = client.GenerateResponseToIceRequest(incoming.request, incoming.source, response,
                                                                    DescribeAgent(settings, m_bController, form));
        // Anyone can compute a FINGERPRINT, so only an accepted check says anything about the peer.
        if (settings.msOcs && answer.accepted && answer.validFingerprint)
            m_bImplementationVersionEnabled = true;
        // Answers without bytes are left out, so an empty vector tells the caller to discard the
        // request.
        if (!answer.bytes.empty())
            responses.push_back(std::move(answer));
    };
    if (settings.msOcs)
        build(EIceMessageForm::Ms);
    // The first build may just have set the flag. An accepted MS-OCS request with a valid
    // fingerprint thus gets one response, while one without it gets two as long as the flag is
    // clear. Outside MS-OCS mode only the standard form is built.
    if (!settings.msOcs || !m_bImplementationVersionEnabled)
        build(EIceMessageForm::Standard);
    return responses;
}

std::vector<IceCheckAnswer> IceComponent::BuildDisablePairResponse(const IncomingCheck& incoming) const
{
    const IceBindingClient client(GetCheckSettings(), GetLocalCredentials(), m_remoteCredentials);
    CBaseStunMessage response;
    return {IceCheckAnswer{client.GenerateDisablePairResponse(incoming.request, response)}};
}

void IceComponent::SendResponses(const IncomingCheck& incoming, const std::vector<IceCheckAnswer>& responses) const
{
    Log(
        9, "Channel ", GetChannelId(), " : Sending ICE check response (",
        [&] { return incoming.request.GetTransactionIdHex(); }, ")",
        [&] { return incoming.socket->GetLocalAddrPortString(); }, " --> ", incoming.source);
    // Each response goes back the way the request came: same socket, same source, and through the
    // relay if it arrived that way. A disable-pair response may have no bytes, and is then not
    // sent.
    for (const IceCheckAnswer& response : responses) {
        if (!response.bytes.empty())
            incoming.socket->TurnSendTo(response.bytes, incoming.source,
                                        {.throughRelay = incoming.fromRelay, .frame = true});
    }
}
