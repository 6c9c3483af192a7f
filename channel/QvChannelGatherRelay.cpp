// A channel's one relayed UDP candidate, from a TURN server reached over UDP, else TCP, else TLS.
// After a detection one socket tries each in turn; without one, every interface tries at once.
#include "channel/QvChannel.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/WorkerGroup.h"
#include "Sources/relay/ESocket.h"
#include "store/QvPortRanges.h"
#include "store/QvServerInfoManager.h"

#include <algorithm>

namespace {

constexpr const char* kSequentialLog = "@ CQvChannel::GatherUdpRelayCandidate() # ";
constexpr const char* kParallelLog = "@ CQvChannel::GatherUdpRelayCandidateWithoutNetworkDetection() # ";

// How the log spells the way to the server.
struct Spelling {
    const char* title;
    const char* capitals;
};

Spelling Spell(ETurnTransport transport)
{
    if (transport == ETurnTransport::UdpOverUdp)
        return {"Udp", "UDP"};
    return transport == ETurnTransport::UdpOverTcp ? Spelling{"Tcp", "TCP"} : Spelling{"Tls", "TLS"};
}

// The place for the first socket of a race that gets its allocation.
class WinnerSlot {
public:
    WinnerSlot(const CQvChannel& channel, ETurnTransport transport)
        : m_Channel(channel), m_pTitle(Spell(transport).title)
    {}

    bool CanUpdateSocket()
    {
        const bool first = !m_bTaken.exchange(true);
        m_Channel.Log(10, "@ CQvChannel::CanUpdate", m_pTitle, "Socket() ", first ? "setting" : "already setted",
                      " selected", m_pTitle, "ESocket ...");
        return first;
    }

private:
    const CQvChannel& m_Channel;
    const char* const m_pTitle;
    std::atomic<bool> m_bTaken{false};
};

bool Contains(const CSockInfo::SocketList& sockets, const std::shared_ptr<ESocket>& socket)
{
    return std::find(sockets.begin(), sockets.end(), socket) != sockets.end();
}

} // namespace

bool CQvChannel::WantsUdpRelay() const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_Options.UseTurn() && m_pSockInfo->m_bActivateUdpRelay;
}

bool CQvChannel::GatherUdpRelayCandidate(uint32_t& preference)
{
    if (!WantsUdpRelay())
        return false;

    const EQvFirewallType firewall = GetUdpFirewallType();
    Log(6, kSequentialLog, "Trying via UDP socket m_eUdpFirewallType == ", firewall);
    SocketPtr socket = GetUdpRelaySocket();
    if (firewall != EQvFirewallUnknown && firewall != EQvFirewallBlocked && socket &&
        AllocateUdpRelay(socket, ETurnTransport::UdpOverUdp, kSequentialLog))
        return AddUdpRelayCandidate(socket, ETurnTransport::UdpOverUdp, preference, kSequentialLog);

    if (IsMsOcsMode() || GetTcpRelaySocketCount() > 0)
        return false;
    Log(9, kSequentialLog, "Creating TCP socket to allocate UDP relay port");
    if (GatherUdpRelayCandidateOverStream(ETurnTransport::UdpOverTcp, preference))
        return true;
    if (GetTurnServers(ETurnTransport::UdpOverTls).empty())
        return false;
    Log(9, kSequentialLog, "Trying TLS relay...");
    return GatherUdpRelayCandidateOverStream(ETurnTransport::UdpOverTls, preference);
}

bool CQvChannel::GatherUdpRelayCandidateOverStream(ETurnTransport transport, uint32_t& preference)
{
    // The channel's TCP candidates may want the same port.
    SocketPtr socket = MakeSharedTcpSocket(CQvServerInfoManager::GetBestInterfaceForTurn(), m_Ports.iTcpPort);
    if (!socket) {
        Log(4, kSequentialLog, "TCP socket create and bind failed");
        return false;
    }
    return AllocateUdpRelay(socket, transport, kSequentialLog) &&
           AddUdpRelayCandidate(socket, transport, preference, kSequentialLog);
}

bool CQvChannel::GatherUdpRelayCandidateWithoutNetworkDetection(uint32_t& preference)
{
    if (!WantsUdpRelay())
        return false;

    const auto runPhase = [&](ETurnTransport transport) {
        const Spelling spelling = Spell(transport);
        if (GetTurnServers(transport).empty()) {
            Log(6, kParallelLog, "No ", spelling.capitals, " TURN Server is configured");
            return false;
        }
        const bool won = transport == ETurnTransport::UdpOverUdp
                             ? RaceForUdpRelay(MakeUdpRelayContenders(), transport, preference)
                             : RaceStreamsForUdpRelay(transport, preference);
        Log(6, kParallelLog, won ? "Successfull" : "Fail to", " gather Udp over ", spelling.title,
            " Relay Candidates...");
        return won;
    };

    const EQvFirewallType firewall = GetUdpFirewallType();
    Log(6, kParallelLog, "Trying via UDP socket m_eUdpFirewallType == ", firewall);
    if (firewall != EQvFirewallBlocked && runPhase(ETurnTransport::UdpOverUdp))
        return true;
    if (IsMsOcsMode())
        return false;
    Log(9, kParallelLog, "Creating TCP socket to allocate UDP relay port");
    if (runPhase(ETurnTransport::UdpOverTcp))
        return true;
    Log(9, kParallelLog, "Trying TLS relay...");
    return runPhase(ETurnTransport::UdpOverTls);
}

CQvChannel::SocketList CQvChannel::MakeUdpRelayContenders()
{
    const int32_t fixedPort = m_Ports.iUdpServerConnectionPort;
    // Where the channel holds the fixed port already, a second socket could not have it.
    const auto findHolder = [&](uint32_t address) -> SocketPtr {
        PAL::Critical_Section lock(m_pMutex);
        for (const SocketPtr& socket : m_pSockInfo->m_vSocketArray) {
            const IpPortPair local = socket->GetLocalAddrPort();
            if (!socket->IsStream() && PAL::NetworkToHost16(local.m_u16Port) == fixedPort &&
                (local.m_u32Ip == address || local.m_u32Ip == PAL::Network::kAnyAddress))
                return socket;
        }
        return nullptr;
    };

    SocketList sockets;
    for (const uint32_t address : GetInterfaceAddresses()) {
        SocketPtr socket = fixedPort > 0 ? findHolder(address) : nullptr;
        if (!socket)
            socket = MakeUdpSocket(address, fixedPort);
        if (!socket)
            Log(4, kParallelLog, "UDP relay connection socket bind failed");
        else if (!Contains(sockets, socket))
            sockets.push_back(socket);
    }
    return sockets;
}

bool CQvChannel::RaceStreamsForUdpRelay(ETurnTransport transport, uint32_t& preference)
{
    const auto race = [&](const std::vector<uint32_t>& addresses, const char* bindFailure) {
        SocketList sockets;
        for (const uint32_t address : addresses)
            if (const SocketPtr socket = MakeTcpSocket(address, QvPortRanges::GetInternalTcp()))
                sockets.push_back(socket);
            else
                Log(4, kParallelLog, bindFailure);
        return RaceForUdpRelay(sockets, transport, preference);
    };
    // The system may know a route that none of the listed interfaces has.
    return race(GetInterfaceAddresses(), "TCP socket create and bind failed") ||
           race({PAL::Network::kAnyAddress}, "TCP socket (INADDR_ANY) create and bind failed");
}

bool CQvChannel::RaceForUdpRelay(const SocketList& sockets, ETurnTransport transport, uint32_t& preference)
{
    const std::string gatherer = JoinText("@ CQvChannel::GatherUdpOver", Spell(transport).title, "RelayCandidate");
    const std::string logPrefix = gatherer + "() # ";
    WinnerSlot slot(*this, transport);
    bool won = false;

    const auto contend = [&](SocketPtr socket) {
        if (!AllocateUdpRelay(socket, transport, logPrefix))
            return false;
        if (!slot.CanUpdateSocket()) {
            ReleaseLosingAllocation(socket);
            return false;
        }
        won = AddUdpRelayCandidate(socket, transport, preference, logPrefix);
        if (won && !socket->IsStream())
            Log(6, logPrefix, "Successfull gather Udp Relay Candidate...");
        return won;
    };

    std::vector<std::function<void()>> threads;
    for (const SocketPtr& socket : sockets) {
        threads.emplace_back([&, socket] {
            const bool gathered = contend(socket);
            Log(10, gatherer, "sThread() ", gathered ? "successfully" : "fail to", " Gather Relay candidate ...");
        });
    }
    PAL::RunInParallel(std::move(threads));
    return won;
}

bool CQvChannel::AllocateUdpRelay(SocketPtr& socket, ETurnTransport transport, const std::string& logPrefix)
{
    if (socket->IsTurnAllocated())
        return false;
    if (transport == ETurnTransport::UdpOverUdp)
        socket->m_bEdgeLess = m_Relay.edgeless.load();
    if (transport == ETurnTransport::UdpOverTcp) {
        Log(9, "Will be using ", ChooseProxyForTurn(*socket) ? "HTTP" : "TCP", " TURN (TCP-UDP)");
        Log(6, logPrefix, "TCP socket local port (Creation time): ", PAL::NetworkToHost16(socket->GetLocalPort()));
    }

    const std::vector<CStunServerAddress> servers = GetTurnServers(transport);
    if (servers.empty())
        Log(6, logPrefix, " No ", Spell(transport).capitals, " TURN Server is configured");
    else if (GetTurnPorts(socket, transport, servers.front()))
        return true;

    if (transport == ETurnTransport::UdpOverUdp) {
        const bool refused = IsBandwidthManagementEnabled() && socket->GetBwReservationState().siteAddressForbidden;
        Log(6, logPrefix, "Gathering of UDP relayed candidates failed",
            refused ? " due to insufficient bandwidth." : ".");
    } else if (transport == ETurnTransport::UdpOverTcp) {
        Log(6, logPrefix, " Turn port could not be allocated");
    } else {
        Log(4, logPrefix, "TLS Relay port allocation error");
    }
    return false;
}

bool CQvChannel::AddUdpRelayCandidate(const SocketPtr& socket, ETurnTransport transport, uint32_t& preference,
                                      const std::string& logPrefix)
{
    PAL::Critical_Section lock(m_pMutex);
    if (IsClosed())
        return false;

    const IpPort relayed(socket->GetRelayedAddrPort());
    m_pSockInfo->m_LocalAddresses.udp.relay = relayed;
    Log(6, logPrefix, "Relay [", Spell(transport).capitals, "-UDP] info: ", relayed);

    IpPort related;
    if (socket->IsStream()) {
        Log(6, logPrefix, "TCP socket local port (after GetTurnPorts): ", PAL::NetworkToHost16(socket->GetLocalPort()));
        m_pSockInfo->m_vTcpRelaySocket.insert(m_pSockInfo->m_vTcpRelaySocket.begin(), socket);
        m_Relay.overTls = transport == ETurnTransport::UdpOverTls;
    } else {
        related.Set(socket->GetMappedAddr(), socket->GetMappedPort());
        const SocketPtr replaced = std::exchange(m_pSockInfo->m_pUdpRelaySocket, socket);
        if (replaced && replaced != socket && !Contains(m_pSockInfo->m_vUdpHostSocket, replaced))
            DiscardSocket(replaced);
    }
    AddUdpCandidate(relayed, ECandidateType::Relay, preference, related, socket);
    return true;
}

void CQvChannel::ReleaseLosingAllocation(const SocketPtr& socket)
{
    PAL::Critical_Section lock(m_pMutex);
    Cancel(EQvChannelItem::EItemUdpTurnRefresh, socket.get());
    m_pSockInfo->ReleaseTurnAllocation(socket);
    if (!Contains(m_pSockInfo->m_vUdpHostSocket, socket))
        DiscardSocket(socket);
}
