#include "store/UPnPManager.h"

#include "Sources/log/Log.h"
#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/PALnetwork.h"

namespace {

constexpr int kMaxFailedMappings = 3;

const char* ProtocolName(bool udp)
{
    return udp ? "UDP" : "TCP";
}

} // namespace

UPnPManager::UPnPManager(const PAL::AbortSignalPtr& storeAbort)
    : m_pAbort(storeAbort), m_pFirstDiscoveryDone(PAL::AbortSignal::Create({storeAbort})), m_device(storeAbort)
{}

void UPnPManager::Start(PAL::WorkerGroup& workers, std::function<void()> onGatewayFound)
{
    PAL::Critical_Section lock(m_mutex);
    m_pThread = workers.Start([self = shared_from_this(), onFound = std::move(onGatewayFound)] {
        while (self->WaitForRequest()) {
            if (self->Discover())
                onFound();
            self->m_pFirstDiscoveryDone->Raise();
        }
    });
}

void UPnPManager::WakeThread()
{
    PAL::Critical_Section lock(m_mutex);
    m_requestMade.NotifyAll();
}

PAL::WorkerPtr UPnPManager::GetThread() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_pThread;
}

void UPnPManager::StartDiscovery()
{
    PAL::Critical_Section lock(m_mutex);
    m_bDiscoveryRequested = true;
    m_requestMade.NotifyAll();
}

bool UPnPManager::WaitForRequest()
{
    PAL::Critical_Section lock(m_mutex);
    while (!m_bDiscoveryRequested && !m_pAbort->IsRaised())
        m_requestMade.Wait(lock);
    m_bDiscoveryRequested = false;
    return !m_pAbort->IsRaised();
}

bool UPnPManager::Discover()
{
    const std::optional<SsdpReply> device = m_device.Discover();
    if (!device) {
        Log(1, "UPnPManager: Failed to discover valid UPnP device");
        SetExternalAddress(0);
        return false;
    }
    m_device.GetDeviceDescription(*device);

    std::string text;
    uint32_t address = 0;
    if (m_device.GetExternalIPAddress(text) && !PAL::Network::ParseDottedQuad(text, address))
        return false;
    // A gateway whose outside link is down reports 0.0.0.0.
    SetExternalAddress(address);
    if (address == 0) {
        Log(1, "UPnPManager: Failed to retrieve external address from the UPnP device");
        return false;
    }
    Log(1, "UPnPManager: Detected valid IGD with external address ", text);
    return true;
}

bool UPnPManager::WaitForDiscovery(int timeoutMs, const PAL::AbortSignalPtr& abort)
{
    // A handler of the gateway's event runs on the discovery thread, which cannot finish while it waits.
    if (const PAL::WorkerPtr thread = GetThread(); thread && !thread->IsCurrent())
        PAL::AbortSignal::Create({m_pFirstDiscoveryDone, abort})->Sleep(timeoutMs);
    return GetExternalAddress() != 0;
}

bool UPnPManager::AddPortMapping(const IpPort& local, IpPort& external, bool udp)
{
    const uint32_t externalAddress = GetExternalAddress();
    if (externalAddress == 0)
        return false;
    if (m_device.AddPortMapping(local, PAL::NetworkToHost16(local.m_u16Port), PAL::NetworkToHost16(external.m_u16Port),
                                ProtocolName(udp))) {
        external.SetIp(externalAddress);
        return true;
    }

    Log(4, "UPnPManager: Failed to add port mapping using the UPnP device");
    PAL::Critical_Section lock(m_mutex);
    if (++m_iFailureCount >= kMaxFailedMappings) {
        m_u32ExternalAddress = 0;
        Log(4, "UPnPManager: Failed to add port mapping 3 times. Stop trying UPnP");
    }
    return false;
}

// Also after UPnP was given up: the mappings made until then never expire.
bool UPnPManager::DeletePortMapping(uint16_t externalPort, bool udp)
{
    return m_device.DeletePortMapping(PAL::NetworkToHost16(externalPort), ProtocolName(udp));
}

void UPnPManager::SetExternalAddress(uint32_t address)
{
    PAL::Critical_Section lock(m_mutex);
    m_u32ExternalAddress = address;
}

uint32_t UPnPManager::GetExternalAddress() const
{
    PAL::Critical_Section lock(m_mutex);
    return m_u32ExternalAddress;
}
