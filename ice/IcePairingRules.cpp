#include "ice/IcePairingRules.h"

#include "Sources/pal/PALnetwork.h"
#include "Sources/relay/ESocket.h"
#include "channel/ChannelInterface.h"

namespace {

using enum ECandidateType;
using enum ECandidateTransport;
using CheckSocket = std::optional<std::shared_ptr<ESocket>>;

// When a host socket has the same mapping, or a UPnP one, the host candidate's checks cover this candidate.
CheckSocket ChooseReflexiveSocket(const ChannelInterface& channel, EQvFirewallType udpFirewallType)
{
    const auto socket = channel.GetUdpRelaySocket();
    for (size_t i = 0; socket && i < channel.GetUdpHostSocketCount(); ++i) {
        if (channel.GetUdpHostSocket(i) == socket || udpFirewallType == EQvFirewallNatUPnP)
            return std::nullopt;
    }
    return socket;
}

// A UDP relay can be reached over TCP too, so the channel's first TCP relay socket may hold another allocation than
// this candidate's.
std::shared_ptr<ESocket> ChooseRelaySocket(const CCandidate& local, const ChannelInterface& channel)
{
    for (const auto& socket : {local.GetSocket(), local.IsUdp() ? channel.GetUdpRelaySocket() : nullptr}) {
        if (socket && socket->IsTurnAllocated())
            return socket;
    }
    return channel.GetFirstTcpRelaySocket();
}

bool HasPredictablePorts(EQvFirewallType type)
{
    return type == EQvFirewallNatPortPreserving || type == EQvFirewallNatCone || type == EQvFirewallNatStepOne ||
           type == EQvFirewallNatStepTwo;
}

bool IsOutOfRelayReach(const CCandidate& local, const CCandidate& remote)
{
    return local.IsRelay() && !PAL::Network::IsPrivateAddress(local.GetAddrPort().m_u32Ip) &&
           PAL::Network::IsPrivateAddress(remote.GetAddrPort().m_u32Ip);
}

} // namespace

CheckSocket IcePairingRules::ChooseCheckSocket(const CCandidate& local, const ChannelInterface& channel) const
{
    const ECandidateType type = local.GetType();
    switch (local.GetTransport()) {
    case Udp:
        if (type == ServerReflexive)
            return ChooseReflexiveSocket(channel, udpFirewallType);
        if (type == Relay)
            return ChooseRelaySocket(local, channel);
        return type == Host ? CheckSocket(local.GetSocket()) : std::nullopt;
    case TcpSimultaneousOpen: return type == Relay ? std::nullopt : CheckSocket(local.GetSocket());
    case TcpActive:
        if (type == Relay)
            return ChooseRelaySocket(local, channel);
        return type == ServerReflexive && msOcs ? std::nullopt : CheckSocket(local.GetSocket());
    case TcpPassive: break;
    }
    return std::nullopt;
}

bool IcePairingRules::ShouldPair(const CCandidate& local, const CCandidate& remote) const
{
    const ECandidateType localType = local.GetType();
    const ECandidateType remoteType = remote.GetType();
    switch (remote.GetTransport()) {
    case Udp: {
        // The controlled side behind such a NAT leaves the first move between two NATs to the peer.
        const bool leftToPeer = !controller && HasPredictablePorts(udpFirewallType) &&
                                (localType == Host || localType == ServerReflexive) && remoteType == ServerReflexive;
        return local.IsUdp() && !leftToPeer && !IsOutOfRelayReach(local, remote);
    }
    case TcpSimultaneousOpen: return local.GetTransport() == TcpSimultaneousOpen && localType == remoteType;
    case TcpPassive: {
        const bool leftToOfferer = !offer && localType == Host && remoteType == Host;
        const bool mixedKinds =
            (localType == Host && remoteType != Host) || (localType == ServerReflexive && remoteType == Host);
        return local.GetTransport() == TcpActive && !leftToOfferer && !IsOutOfRelayReach(local, remote) &&
               (msOcs || !mixedKinds);
    }
    case TcpActive:
        return msOcs && local.GetTransport() == TcpActive && localType == Relay && remoteType == ServerReflexive;
    }
    return false;
}
