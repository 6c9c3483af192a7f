// What a channel does with the STUN and TURN messages that its sockets have split off. A TURN message gets here only
// when it came from the socket's own server, and the socket has applied it already. No lock is held.
#include "Sources/relay/ESocket.h"
#include "channel/QvChannel.h"
#include "ice/IceCheckCandidatePair.h"

#include <cstdio>

namespace {

// ProcessIceMessage needs a case for each type added here: its default handles whatever is left as
// the answer to a binding request, so a forgotten case would go unnoticed.
bool IsForIceComponent(uint32_t type)
{
    return type == EStunBindingRequest || type == EStunBindingResponse || type == EStunBindingErrorResponse ||
           type == EStunConnectionBindResponse || type == EStunConnectionBindErrorResponse ||
           type == EStunConnectionAttemptIndication;
}

const char* IceMessageName(uint32_t type)
{
    switch (type) {
    case EStunBindingRequest: return "STUN Binding Request";
    case EStunBindingResponse: return "STUN Binding Response";
    default: return "STUN Binding Error Response";
    }
}

std::string FormatType(uint32_t type)
{
    // Sized for the widest 32-bit value. %04X sets a minimum width, not a limit: 0x17 becomes
    // "0x0017", and a value above 0xFFFF prints up to eight digits and still fits with its
    // terminator.
    char text[sizeof("0xFFFFFFFF")];
    std::snprintf(text, sizeof(text), "0x%04X", type);
    return text;
}

constexpr const char* kInbound = "<<<<<<<<<<<<<<<<<<<<<<<<<<< Received ";

} // namespace

void CQvChannel::ProcessTurnMessages(const IncomingData& incoming, const SocketPtr& socket, IpPortPair source)
{
    // One read can yield several messages. The closed state is tested before each, so once the
    // channel is closed the rest are dropped. `source` is the sender of the whole read.
    for (const std::shared_ptr<CBaseStunMessage>& message : incoming.stunMessages)
        if (!IsClosed())
            ProcessTurnMessage(*message, socket, socket->IsFromTurnServer(source));
}

void CQvChannel::ProcessTurnMessage(const CBaseStunMessage& message, const SocketPtr& socket, bool fromRelay)
{
    const uint32_t type = message.GetType();
    // Stays null for a type that needs no component, while an ICE type without one returns below.
    // The null test after the lookup is therefore enough to choose the handler.
    ComponentPtr component;
    if (IsForIceComponent(type)) {
        component = GetComponentRemoteInfoManager(message);
        if (!component) {
            Log(5,
                "WARNING @ CQvChannel::ProcessTurnMessage() # Could not find remote info manager for ICE component "
                "to handle this ",
                IceMessageName(type));
            return;
        }
        Log(6, "@ CQvChannel::ProcessTurnMessage() # Remote info manager for ICE component found.");
    }
    Log(6, "CQvChannel::ProcessTurnMessage with message type ", type);
    if (component)
        ProcessIceMessage(*component, message, socket, fromRelay);
    else
        ProcessServerMessage(message, socket);
}

void CQvChannel::ProcessIceMessage(IceComponentRemoteInfoManager& component, const CBaseStunMessage& message,
                                   const SocketPtr& socket, bool fromRelay)
{
    const bool overUdp = !socket->IsStream();
    const IpPortPair source = message.GetSourceAddrPort();
    // A callable, so the address string is built only if Log invokes it. It holds `socket` by
    // reference and must not outlive this call.
    const auto localAddress = [&socket] { return socket->GetLocalAddrPortString(); };

    switch (message.GetType()) {
    case EStunBindingRequest:
        component.ProcessStunBindingRequest(message, source, overUdp, fromRelay, nullptr, socket);
        // In MS-OCS mode both components of a medium share one TCP connection.
        if (IsMsOcsMode() && !overUdp && GetMediaStream()) {
            // The lookup matched the request to a single component, so the RTCP one is given it
            // too. When the match was already the RTCP component, the pointer test keeps it from
            // handling the same request twice.
            const ComponentPtr second = component.GetComponentRemoteInfoManagerById(kRtcpComponentId);
            if (second && second.get() != &component) {
                Log(6, "Try ProcessStunBindingRequest for second component");
                second->ProcessStunBindingRequest(message, source, overUdp, fromRelay, nullptr, socket);
            }
        }
        break;
    case EStunConnectionBindResponse:
        // Success and error both end the wait, so the timeout is cancelled before the component
        // acts on the outcome.
        CancelConnectionBindTimeout();
        component.ProcessConnectionBindResponse(message, socket);
        break;
    case EStunConnectionBindErrorResponse:
        CancelConnectionBindTimeout();
        ::Log(9, "Received Connection Bind Error response from socket ", localAddress);
        component.ProcessConnectionBindErrorResponse(message, socket);
        break;
    case EStunConnectionAttemptIndication:
        ::Log(9, "Received Connection Attempt Indication from socket ", localAddress);
        component.ProcessConnectionAttemptIndication(message, socket);
        break;
    // Binding success and error responses both end here; the component has to tell them apart from
    // the message.
    default: component.ProcessStunBindingResponse(message, source, overUdp, fromRelay);
    }
}

void CQvChannel::ProcessServerMessage(const CBaseStunMessage& message, const SocketPtr& socket)
{
    const uint32_t type = message.GetType();
    switch (type) {
    case EStunBindingIndication: return Log(7, "Received binding indication keepalive");
    case EStunAllocateResponse:
    case EStunRefreshResponse:
        Log(7, kInbound, type == EStunAllocateResponse ? "Allocate Response" : "Refresh Response");
        // A granted allocation and a granted refresh both lead to the next refresh, so the chain
        // goes on for as long as the server agrees.
        return ScheduleTurnRefresh(socket);
    case EStunAllocateErrorResponse:
    case EStunRefreshErrorResponse:
        Log(4, kInbound, type == EStunAllocateErrorResponse ? "Allocate Error Response" : "Refresh Error Response");
        return ProcessRefreshError(message, socket);
    case EStunCreatePermissionResponse:
        Log(7, "Received Create Permission Response");
        return OnPermissionGranted(socket);
    case EStunCreatePermissionErrorResponse:
        UpdateRealmNonceOnStaleNonce(message);
        return Log(7, "Received Create Permission Error Response");
    case EStunChannelBindResponse: return Log(7, "Received Channel Bind Response");
    case EStunChannelBindErrorResponse:
        UpdateRealmNonceOnStaleNonce(message);
        return Log(7, "Received Channel Bind Error Response");
    case EStunSetActiveDestinationResponse: return Log(7, "Received Set Active Destination Response");
    case EStunSetActiveDestinationErrorResponse: return Log(7, "Received Set Active Destination Error Response");
    case EStunConnectStatusIndication:
        Log(7, "Received Connect Status Indication");
        return ProcessConnectStatus(message, socket);
    case EStunConnectTcpResponse: CancelConnectTcpTimeout(); return ProcessConnectResponse(message, socket);
    case EStunConnectTcpErrorResponse: CancelConnectTcpTimeout(); return ProcessConnectError(message, socket);
    default: return Log(5, "Discard STUN message: ", [type] { return FormatType(type); });
    }
}

// Decides whether a refusal is final. On 401 or 438 the wait for an answer goes on; on any other
// code, such as 486, it stops.
void CQvChannel::ProcessRefreshError(const CBaseStunMessage& response, const SocketPtr& socket)
{
    UpdateRealmNonceOnStaleNonce(response);
    // The socket has answered a challenge with a new request, which can get lost like the first.
    uint32_t code = 0;
    // The result is not tested: if no code is set, the initial 0 matches neither constant and the
    // wait ends as for a final refusal.
    response.GetError(code);
    if (code != EStunStaleNonce && code != EStunUnauthorized)
        StopAwaitingRefreshAnswer(socket);
}
