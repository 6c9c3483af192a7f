// A store's life, its name lookups and its UPnP operations.
#include "store/QvServerInfoManager.h"

#include "Sources/pal/Callout.h"
#include "engine/QorvaneManager.h"
#include "engine/QvSharedObjects.h"
#include "store/DetectFirewall.h"
#include "store/QvDnsService.h"
#include "store/UPnPManager.h"

CQvServerInfoManager::CQvServerInfoManager(int storeId, int mode, bool blocking,
                                           std::shared_ptr<CQvSharedObjects> sharedObjects)
    : m_iStoreId(storeId), m_iMode(mode), m_bBlocking(blocking), m_pSharedObjects(std::move(sharedObjects)),
      m_pServerInfo(std::make_shared<CQvServerInfo>(mode == EQvStoreModeMsOcs)),
      m_pDnsService(std::make_unique<CQvDnsService>(*this, *m_pServerInfo, *m_pProxyInfo)),
      m_pUPnPManager(std::make_shared<UPnPManager>(m_pAbort)),
      m_pDetector(std::make_unique<CDetectFirewall>(*m_pServerInfo, *m_pProxyInfo, *m_pUPnPManager,
                                                    *m_pSharedObjects->m_pNetworkInterfaces, *this, m_pAbort))
{
    m_pDetectionDone->Raise();
}

CQvServerInfoManager::~CQvServerInfoManager() = default;

void CQvServerInfoManager::Start()
{
    m_pUPnPManager->Start(*m_pSharedObjects->m_pWorkers,
                          [self = shared_from_this()] { self->PostEvent(EQvEventUPnPDeviceDetected); });
    AdoptSystemProxy();
    StartDetectionThread();
}

void CQvServerInfoManager::SetDnsChannel(int channel)
{
    if (channel == -1)
        return Log(4, "ServerInfoManager: Failed to create DNS channel");
    Log(9, "FD of DNS channel ", channel);
    m_bHasDnsChannel = true;
    ResolveProxy();
}

void CQvServerInfoManager::Abort()
{
    m_pAbort->Raise();
    m_pUPnPManager->WakeThread();
    PAL::Critical_Section lock(m_requestMutex);
    m_requestMade.NotifyAll();
}

void CQvServerInfoManager::Close()
{
    Abort();
    if (!PAL::MayWaitForEngineThreads())
        return;
    for (const PAL::WorkerPtr& thread : {GetDetectionThread(), m_pUPnPManager->GetThread()}) {
        if (thread)
            thread->Wait();
    }
}

// What an aborted operation found is not worth reporting.
void CQvServerInfoManager::PostEvent(EQvEvent event) const
{
    if (!m_pAbort->IsRaised())
        m_pSharedObjects->m_pManager->SendEvent(event, 0, m_iStoreId);
}

PAL::AbortSignalPtr CQvServerInfoManager::AbortedWithStore(const PAL::AbortSignalPtr& abort) const
{
    return abort ? PAL::AbortSignal::Create({m_pAbort, abort}) : m_pAbort;
}

int CQvServerInfoManager::LookupIPv4Addresses(const std::string& host, std::vector<uint32_t>& addresses,
                                              const PAL::AbortSignalPtr& abort)
{
    return m_pDnsService->LookupIPv4Addresses(host, addresses, AbortedWithStore(abort));
}

uint32_t CQvServerInfoManager::LookupIPv4Address(const std::string& host, const PAL::AbortSignalPtr& abort)
{
    return m_pDnsService->LookupIPv4Address(host, AbortedWithStore(abort));
}

int CQvServerInfoManager::LookupDnsSrv(const std::string& name, std::vector<IpPortPair>& records,
                                       const PAL::AbortSignalPtr& abort)
{
    return m_pDnsService->LookupDnsSrv(name, records, AbortedWithStore(abort));
}

uint32_t CQvServerInfoManager::LookupOnDnsChannel(int channel, const std::string& host)
{
    return LookupOnSignal(m_pSharedObjects->m_pManager->GetDnsChannelSignal(channel), host);
}

uint32_t CQvServerInfoManager::LookupOnSignal(const PAL::AbortSignalPtr& channelSignal, const std::string& host)
{
    Log(6, "ServerInfo: DNS lookup on ", host);
    return channelSignal ? LookupIPv4Address(host, channelSignal) : 0;
}

bool CQvServerInfoManager::WaitForUPnPDevice(int timeoutMs, const PAL::AbortSignalPtr& abort)
{
    return m_pUPnPManager->WaitForDiscovery(timeoutMs, abort);
}

bool CQvServerInfoManager::AddUPnPPortMapping(const IpPort& local, IpPort& external, bool udp)
{
    return m_pUPnPManager->AddPortMapping(local, external, udp);
}

bool CQvServerInfoManager::DeleteUPnPPortMapping(uint16_t externalPort, bool udp)
{
    return m_pUPnPManager->DeletePortMapping(externalPort, udp);
}
