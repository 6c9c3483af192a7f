// The search for the local interface from which the TURN server answers, which also tries the credentials.
#include "store/QvServerInfoManager.h"

#include "Sources/relay/ESocket.h"
#include "engine/QvNetworkInterfaces.h"
#include "engine/QvSharedObjects.h"
#include "store/DetectFirewall.h"

namespace {

constexpr uint32_t kTestLifetimeSeconds = 200;
constexpr uint32_t kTestBandwidth = 100;

std::atomic<uint32_t> g_bestInterfaceForTurn = 0;

// A refusal shows as well as a success that the server can be reached.
bool IsAnswerOfTurnServer(TurnAllocateResult result, bool usingToken)
{
    switch (result) {
    case ETurnAllocateSuccess:
    case ETurnAllocateAuthenticationError:
    case ETurnAllocateChallenged:
    case ETurnAllocateAdmissionRefused:
    case ETurnAllocateAlternateServer:
    case ETurnAllocateInvalidTransport:
    case ETurnAllocateMismatch:
    case ETurnAllocateUnsupportedTransport: return true;
    case ETurnAllocateTokenRefused: return usingToken;
    default: return false;
    }
}

} // namespace

uint32_t CQvServerInfoManager::GetBestInterfaceForTurn()
{
    return g_bestInterfaceForTurn;
}

void CQvServerInfoManager::SetBestInterfaceForTurn(uint32_t address)
{
    m_u32BestInterfaceForTurn = address;
    g_bestInterfaceForTurn = address;
}

void CQvServerInfoManager::ClearBestInterfaceForTurn()
{
    SetBestInterfaceForTurn(0);
}

bool CQvServerInfoManager::FindBestInterfaceForTurn(bool checkCredentials)
{
    const std::vector<uint32_t> interfaces = m_pSharedObjects->m_pNetworkInterfaces->GetInterfaceAddresses();
    if (interfaces.empty()) {
        Log(4, "No network interface found!");
        return false;
    }
    const FirewallFindings findings = m_pDetector->GetFindings();
    const uint32_t probedInterface = findings.udpInterface != 0 ? findings.udpInterface : findings.tcpInterface;
    if (m_u32BestInterfaceForTurn == 0)
        SetBestInterfaceForTurn(IsMsOcsMode() ? interfaces.front() : probedInterface);
    // MS-OCS mode has no probes, so only the server can decide between several interfaces.
    if (!checkCredentials && (!IsMsOcsMode() || interfaces.size() == 1))
        return true;

    QvServerEntry turn = m_pServerInfo->GetTurnServerEntry();
    if (turn.udpAddresses.empty() && turn.tcpAddresses.empty()) {
        Log(4, "No TURN servers configured");
        return false;
    }
    // Of the UDP servers only the first is ever used.
    turn.udpAddresses.resize(std::min<size_t>(turn.udpAddresses.size(), 1));

    const bool udpMayWork = findings.overallType <= EQvOverallFirewallNat;
    bool attempted = false;
    for (const bool udp : {true, false}) {
        const std::vector<CStunServerAddress>& servers = udp ? turn.udpAddresses : turn.tcpAddresses;
        if (servers.empty() || (!IsMsOcsMode() && udp != udpMayWork))
            continue;
        attempted = true;
        for (const uint32_t localAddress : interfaces) {
            if (ReachTurnServerFrom(localAddress, servers, udp, checkCredentials)) {
                SetBestInterfaceForTurn(localAddress);
                return true;
            }
        }
    }
    ReportTurnServerUnreachable(attempted);
    return false;
}

bool CQvServerInfoManager::ReachTurnServerFrom(uint32_t localAddress, const std::vector<CStunServerAddress>& servers,
                                               bool udp, bool checkCredentials)
{
    for (const CStunServerAddress& server : servers) {
        if (m_pAbort->IsRaised())
            return false;
        // A socket each: a stream stays connected to the server that it was first used for.
        const std::shared_ptr<ESocket> socket = CreateTurnTestSocket(localAddress, udp);
        if (!socket) {
            Log(4, "Failed to bind socket on interface: ", static_cast<int32_t>(localAddress));
            return false;
        }
        if (ConnectToTurnServer(server, *socket, checkCredentials))
            return true;
    }
    return false;
}

std::shared_ptr<ESocket> CQvServerInfoManager::CreateTurnTestSocket(uint32_t localAddress, bool udp) const
{
    const QvPortRange range = udp ? QvPortRanges::GetInternalUdp() : QvPortRanges::GetInternalTcp();
    std::shared_ptr<ESocket> socket =
        ESocket::CreateAndBind(udp, localAddress, range.bottom, range.top, /*reuseAddress=*/false);
    if (!socket)
        return nullptr;
    socket->SetAbortSignal(m_pAbort);
    socket->m_bMsOcsMode = IsMsOcsMode();
    socket->SetUdpRelay(udp);
    if (!IsMsOcsMode() && GetFirewallType() == EQvOverallFirewallProxyOnly)
        m_pProxyInfo->ApplyTo(*socket);
    socket->SetTurnCredentials(GetTURNUsername(), GetTURNPassword(), /*nonce=*/"", GetRealm());
    socket->m_bTurnAuthToBeEnforced = m_pServerInfo->IsAuthenticationEnforced();
    if (m_pServerInfo->HasTurnAuthenticationToken())
        socket->SetTurnAuthenticationToken(GetTurnAuthenticationToken());
    return socket;
}

bool CQvServerInfoManager::ConnectToTurnServer(const CStunServerAddress& server, ESocket& socket, bool checkCredentials)
{
    const IpPortPair local = socket.GetLocalAddrPort();
    Log(6, "Trying to reach TURN server ", server, " from: ", local);
    if (IsMsOcsMode())
        Log(6, "@ CQvServerInfoManager::ConnectToTurnServer() # Bandwidth management disabled.");

    socket.SetTurnServer(server);
    const TurnAllocateResult result = socket.TurnAllocate(TurnAllocateOptions{
        .lifetime = kTestLifetimeSeconds, .bandwidth = kTestBandwidth, .checkCredentials = checkCredentials});
    const bool reachable = IsAnswerOfTurnServer(result, socket.IsUsingAuthToken());
    Log(6, reachable ? "TURN server reachable from: " : "TURN server not reachable from: ", local);
    if (reachable)
        ActOnTurnAnswer(result, !socket.IsStream());
    return reachable;
}

void CQvServerInfoManager::ActOnTurnAnswer(int result, bool udp)
{
    if (IsMsOcsMode()) {
        m_pDetector->SetUdpFirewallType(udp ? EQvFirewallNatPortPreserving : EQvFirewallBlocked);
        m_pDetector->SetTcpFirewallType(udp ? EQvFirewallUnknown : EQvFirewallTcpPort443);
    }
    switch (result) {
    case ETurnAllocateTokenRefused: return PostEvent(EQvEventTurnUnauthorized);
    case ETurnAllocateAuthenticationError:
    case ETurnAllocateChallenged: return PostEvent(EQvEventTurnAuthenticationFailed);
    case ETurnAllocateAdmissionRefused:
        m_bEdgeless = true;
        return Log(6, "@ ConnectToTurnServer : Environment is EDGE-less.");
    }
}

void CQvServerInfoManager::ReportTurnServerUnreachable(bool attempted)
{
    if (IsMsOcsMode()) {
        m_pDetector->SetUdpFirewallType(EQvFirewallBlocked);
        m_pDetector->SetTcpFirewallType(EQvFirewallBlocked);
    }
    if (attempted) {
        PostEvent(EQvEventTurnServerUnreachable);
        Log(6, "TURN server not reachable from any interface. Please verify connectivity and credentials.");
    }
}
