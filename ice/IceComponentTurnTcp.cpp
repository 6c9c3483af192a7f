// The data connections of checks that run over a TCP relay (RFC 6062).
#include "ice/IceComponent.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/relay/ESocket.h"
#include "stun/StunMessage.h"

namespace {

bool NamesUnknownAttribute(const CBaseStunMessage& response, uint32_t attribute)
{
    const std::span<const uint8_t> list = response.GetAttributeBytes(EStunUnknownAttributes);
    for (size_t i = 0; i + 1 < list.size(); i += 2) {
        if (PAL::ReadBigEndian16(&list[i]) == attribute)
            return true;
    }
    return false;
}

TurnAllocateResult ClassifyConnectionBindError(const CBaseStunMessage& response)
{
    uint32_t code = 0;
    std::string reason;
    if (!response.GetError(code, reason)) {
        Log(6, "ERROR @ ESocket::RequestConnectionBind() Failed to get error code from Connection bind error response");
        return ETurnAllocateFailed;
    }
    switch (code) {
    case EStunTryAlternate:
    case EStunUnauthorized:
    case EStunStaleNonce: return ETurnAllocateSuccess;
    case EStunStaleCredentials:
    case EStunIntegrityCheckFailure:
    case EStunMissingUsername:
    case EStunUnknownUsername: Log(6, "Authentication error for TURN."); return ETurnAllocateAuthenticationError;
    case EStunAdmissionRefused:
        Log(6, "Error @RequestAllocation: CAC policy available, ", reason);
        return ETurnAllocateAdmissionRefused;
    }
    if (code == EStunUnknownAttribute && NamesUnknownAttribute(response, EStunDontFragment))
        Log(4, "EStunDontFragment unknown to server?");
    else
        Log(4, "ERROR @ ESocket::RequestAllocation() # Unexpected response from TURN. Error code: ", code,
            ", reason: ", reason);
    return ETurnAllocateFailed;
}

} // namespace

void IceComponent::ProcessConnectionBindResponse(const CBaseStunMessage&, const SocketPtr& dataSocket)
{
    PAL::Critical_Section lock(m_pContext->pMutex);
    const auto media = GetLiveMedia();
    Log(9, "Received Connection bind response from socket: ", dataSocket->GetLocalAddrPortString());
    if (!media || !dataSocket->IsStream() || !dataSocket->IsTcpRelayDataBound())
        return;
    const IceCheckPtr check = m_pChannel->FindPendingConnectCheck(dataSocket);
    if (!check)
        return Log(9, "Check not found. May be stopped for Connection Bind timeout");
    m_pChannel->RemovePendingConnectCheck(dataSocket);
    if (check->GetState() == EIceCheckState::Failed)
        return Log(9, "Already abandoned the check for Connection Bind timeout \r\n", Describe(*check));

    Log(9, "Setting socket ", dataSocket->GetLocalAddrPortString(), " as data socket for Ice check pair ",
        Describe(*check));
    check->SetDataSocket(dataSocket);
    if (check->GetStoredState() == EIceCheckState::Frozen) {
        LogIce(9, "Frozen, moving to Waiting -\r\n", Describe(*check));
        check->MoveFromFrozenToWaitingState();
    }
    StartCheckNow(check);
}

// The socket has already repeated a request that a fresh nonce could mend, so every error is final.
int32_t IceComponent::ProcessConnectionBindErrorResponse(const CBaseStunMessage& response, const SocketPtr& dataSocket)
{
    if (const IceCheckPtr check = m_pChannel->FindPendingConnectCheck(dataSocket)) {
        m_pChannel->RemovePendingConnectCheck(dataSocket);
        check->StopCheck();
    }
    return ClassifyConnectionBindError(response);
}

int32_t IceComponent::ProcessConnectionAttemptIndication(const CBaseStunMessage& indication,
                                                         const SocketPtr& controlSocket)
{
    if (controlSocket->IsUdpRelay() || !controlSocket->IsStream())
        return -1;
    Log(9, "@CIceComponent::ProcessConnectionAttemptIndication### from ", controlSocket->GetLocalAddrPortString());
    // The ICE mutex is not held while the channel connects.
    if (const IceCheckPtr check = FindOrMakeCheckForConnection(indication, controlSocket))
        m_pChannel->OpenTcpRelayDataConnection(indication, controlSocket, check);
    return -1;
}

IceCheckPtr IceComponent::FindOrMakeCheckForConnection(const CBaseStunMessage& indication,
                                                       const SocketPtr& controlSocket)
{
    PAL::Critical_Section lock(m_pContext->pMutex);
    IpPortPair peer{};
    if (m_bClosed || !indication.GetXorAddressAttribute(EStunXorPeerAddress, peer))
        return nullptr;
    const IceCheckPtr check = FindRemoteCandidate(peer, ECandidateTransport::TcpActive)
                                  ? FindCheckForKnownPeer(peer, controlSocket)
                                  : MakeCheckForUnknownPeer(indication, peer, controlSocket);
    if (check)
        check->MarkAwaitingDataConnection();
    return check;
}

IceCheckPtr IceComponent::FindCheckForKnownPeer(IpPortPair peer, const SocketPtr& controlSocket) const
{
    for (const IpPortPair local : {controlSocket->GetLocalAddrPort(), controlSocket->GetRelayedAddrPort()}) {
        const IceCheckPtr check = m_pCheckList ? m_pCheckList->FindCheckByAddresses(local, peer) : nullptr;
        Log(9, "@CIceComponent::ProcessConnectionAttemptIndication### ", check ? "" : "No ",
            "Check found for Local address ", local, " Peer address: ", peer);
        if (check)
            return check;
    }
    return nullptr;
}

// A check on a data connection counts as sent from an active candidate to a passive one, whoever connected.
IceCheckPtr IceComponent::MakeCheckForUnknownPeer(const CBaseStunMessage& indication, IpPortPair peer,
                                                  const SocketPtr& controlSocket)
{
    Log(9, "@Indication Found From Unknown Remote Candidate");
    uint32_t priority = 0;
    if (!indication.GetUInt32Attribute(EStunPriority, priority)) {
        priority = GetDefaultPeerReflexivePriority();
        LogIce(6, "Setting priorty for new remote candidate: ", priority);
    }
    const CandidatePtr remote = LearnRemoteCandidate(peer, ECandidateTransport::TcpPassive, priority);
    const CandidatePtr local =
        m_localInfo.GetLocalCandidate(controlSocket->GetRelayedAddrPort(), ECandidateTransport::TcpActive);
    if (!local || !m_pCheckList)
        return nullptr;
    const IceCheckPtr check = MakeCheck(local, remote, controlSocket);
    m_pCheckList->AddCheck(check);
    return check;
}

void IceComponent::StopChecksWithOverdueDataConnection()
{
    if (!m_pCheckList)
        return;
    for (const IceCheckPtr& check : m_pCheckList->GetChecks())
        check->StopIfDataConnectionIsOverdue();
}
