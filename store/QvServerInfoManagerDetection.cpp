// A store's detection thread, the requests and waits that drive it, and what it found.
#include "store/QvServerInfoManager.h"

#include "Sources/log/NameTables.h"
#include "engine/QvNetworkInterfaces.h"
#include "engine/QvSharedObjects.h"
#include "store/DetectFirewall.h"
#include "store/UPnPManager.h"

void CQvServerInfoManager::StartDetectionThread()
{
    PAL::Critical_Section lock(m_requestMutex);
    m_pDetectionThread =
        m_pSharedObjects->m_pWorkers->Start([self = shared_from_this()] { self->DetectionThreadImpl(); });
    Log(1, "ServerInfo: Firewall detection thread ", m_pDetectionThread ? "started successfully" : "failed");
}

PAL::WorkerPtr CQvServerInfoManager::GetDetectionThread() const
{
    PAL::Critical_Section lock(m_requestMutex);
    return m_pDetectionThread;
}

void CQvServerInfoManager::DetectionThreadImpl()
{
    while (WaitForDetectionRequest()) {
        DetectFirewall(/*udp=*/true, /*tcp=*/true);
        // A name that failed earlier may resolve now, if only because STUN-DNS has a path.
        if (ResolveServersWithDnsError(/*stun=*/true, /*turn=*/true))
            DetectFirewall(GetUdpFirewallType() == EQvFirewallUnknown, GetTcpFirewallType() == EQvFirewallUnknown);
        if (m_pAbort->IsRaised())
            return;
        PostEvent(EQvEventFirewallDetected);
        Log(3, "Sending firewall detected event ", LookUpName(FirewallTypeNames, GetFirewallType()));
        FinishDetectionRequest();
    }
}

bool CQvServerInfoManager::WaitForDetectionRequest()
{
    PAL::Critical_Section lock(m_requestMutex);
    while (!m_bDetectionRequested && !m_pAbort->IsRaised())
        m_requestMade.Wait(lock);
    m_bDetectionRequested = false;
    return !m_pAbort->IsRaised();
}

void CQvServerInfoManager::FinishDetectionRequest()
{
    PAL::Critical_Section lock(m_requestMutex);
    if (!m_bDetectionRequested)
        m_pDetectionDone->Raise();
}

bool CQvServerInfoManager::DetectConnectivity(const QvFirewallDetectionParams* newParams)
{
    if (newParams) {
        PAL::Critical_Section lock(m_requestMutex);
        m_detectionParams = *newParams;
    }
    const QvFirewallDetectionParams params = GetDetectionParams();
    Log(6, "QvFirewallDetectionParams", newParams ? "(new)" : "", ": DetectUdp: ", params.DetectUdp,
        ", DetectTcp: ", params.DetectTcp, ", DetectProxy: ", params.DetectProxy, ", DetectUPnP: ", params.DetectUPnP,
        ", CheckTurnCredentials: ", params.CheckTurnCredentials,
        ", UPnPDeviceDiscoveryTimeout: ", params.UPnPDeviceDiscoveryTimeout);
    m_pSharedObjects->m_pNetworkInterfaces->LogFirstInterfaceAddress();

    ClearBestInterfaceForTurn();
    RestartFirewallDetection();
    if (params.DetectUPnP)
        m_pUPnPManager->StartDiscovery();
    return true;
}

void CQvServerInfoManager::RestartFirewallDetection()
{
    PAL::Critical_Section lock(m_requestMutex);
    if (m_pDetectionDone->IsRaised())
        m_pDetectionDone = PAL::AbortSignal::Create({m_pAbort});
    m_bDetectionRequested = true;
    m_requestMade.NotifyAll();
}

int CQvServerInfoManager::WaitForDetectConnectivity(int timeoutMs)
{
    return WaitForFirewallDetection(timeoutMs) ? EQvDetectionFinished : EQvDetectionTimedOut;
}

bool CQvServerInfoManager::WaitForFirewallDetection(int timeoutMs, const PAL::AbortSignalPtr& abort)
{
    PAL::AbortSignalPtr done;
    {
        PAL::Critical_Section lock(m_requestMutex);
        // A handler of the run's events is on the detection thread, where the run is over and no other can start.
        if (m_pDetectionThread && m_pDetectionThread->IsCurrent())
            return !m_bDetectionRequested;
        done = m_pDetectionDone;
    }
    PAL::AbortSignal::Create({done, abort})->Sleep(timeoutMs);
    return done->IsRaised();
}

QvFirewallDetectionParams CQvServerInfoManager::GetDetectionParams() const
{
    PAL::Critical_Section lock(m_requestMutex);
    return m_detectionParams;
}

void CQvServerInfoManager::DetectFirewall(bool udp, bool tcp)
{
    if (!udp && !tcp)
        return;
    PAL::Critical_Section lock(m_detectionRunMutex);
    // A reset forgets both transports.
    if (ResetDetectorIfSettingsChanged())
        udp = tcp = true;

    QvFirewallDetectionParams params = GetDetectionParams();
    if (!udp)
        params.DetectUdp = params.DetectUPnP = 0;
    if (!tcp)
        params.DetectTcp = params.DetectProxy = 0;
    m_pDetector->DetectFirewall(params);
    if (m_pAbort->IsRaised())
        return;
    if (udp)
        Log(6, "ServerInfo: UDP Firewall type detected: ", GetFirewallTypeName(GetUdpFirewallType()));
    if (tcp)
        Log(6, "ServerInfo: TCP Firewall type detected: ", GetFirewallTypeName(GetTcpFirewallType()));

    const bool found = FindBestInterfaceForTurn(params.CheckTurnCredentials != 0);
    Log(6, "DetectFirewall() # Best interface for TURN ", found ? "found" : "NOT found");
}

void CQvServerInfoManager::DetectFirewall(bool udp, bool tcp, const PAL::AbortSignalPtr& abort)
{
    const PAL::AbortSignalPtr ended = PAL::AbortSignal::Create({m_pAbort, abort});
    const auto run = [self = shared_from_this(), udp, tcp, ended] {
        self->DetectFirewall(udp, tcp);
        ended->Raise();
    };
    if (m_pSharedObjects->m_pWorkers->Start(run))
        ended->Sleep(PAL::kWaitForever);
}

bool CQvServerInfoManager::ResetDetectorIfSettingsChanged()
{
    const bool serversChanged = m_pServerInfo->TakeChanged();
    const bool proxyChanged = m_pProxyInfo->TakeChanged();
    if (!serversChanged && !proxyChanged)
        return false;
    Log(6, "Resetting Detect Firewall object state");
    m_pDetector->ResetState();
    ::Log(9, "Detecting firewall for settings: ", *m_pServerInfo);
    return true;
}

EQvFirewallType CQvServerInfoManager::GetUdpFirewallType() const
{
    return m_pDetector->GetFindings().udpType;
}

EQvFirewallType CQvServerInfoManager::GetTcpFirewallType() const
{
    return m_pDetector->GetFindings().tcpType;
}

EQvFirewallType CQvServerInfoManager::GetLastKnownUdpFirewallType() const
{
    return m_pDetector->GetFindings().lastKnownUdpType;
}

EQvFirewallType CQvServerInfoManager::GetLastKnownTcpFirewallType() const
{
    return m_pDetector->GetFindings().lastKnownTcpType;
}

EQvOverallFirewallType CQvServerInfoManager::GetFirewallType() const
{
    return m_pDetector->GetFindings().overallType;
}

bool CQvServerInfoManager::IsUdpFirewallBlocked() const
{
    return GetUdpFirewallType() == EQvFirewallBlocked;
}

bool CQvServerInfoManager::IsTcpFirewallBlocked() const
{
    return GetTcpFirewallType() == EQvFirewallBlocked;
}

uint32_t CQvServerInfoManager::GetExternalIP() const
{
    return m_pDetector->GetFindings().externalAddress;
}

bool CQvServerInfoManager::GetUdpConnectedAddr(IpPort& address) const
{
    const FirewallFindings findings = m_pDetector->GetFindings();
    address = findings.udpServer.value_or(IpPort());
    return findings.udpServer.has_value();
}

bool CQvServerInfoManager::GetTcpConnectedAddr(IpPort& address, bool& throughProxy) const
{
    const FirewallFindings findings = m_pDetector->GetFindings();
    address = findings.tcpServer.value_or(IpPort());
    throughProxy = findings.tcpThroughProxy;
    return findings.tcpServer.has_value();
}
