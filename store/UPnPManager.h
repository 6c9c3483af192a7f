// Whether a store has a usable UPnP gateway, and port mappings on it. Gives up on a gateway that keeps refusing.
// Shared by the store and its own discovery thread; any thread may call it. Its mutex is a leaf.
#pragma once

#include "Sources/pal/WorkerGroup.h"
#include "store/UPnPDevice.h"

#include <functional>

class UPnPManager : public std::enable_shared_from_this<UPnPManager> {
public:
    explicit UPnPManager(const PAL::AbortSignalPtr& storeAbort);

    // `onGatewayFound` runs on the discovery thread after each successful discovery.
    void Start(PAL::WorkerGroup& workers, std::function<void()> onGatewayFound);
    // Lets the idle thread see that the store's signal has been raised, and end.
    void WakeThread();
    // Null when it was not started.
    PAL::WorkerPtr GetThread() const;

    // Requests that arrive during a discovery cause one more.
    void StartDiscovery();
    // Waits for the end of the first discovery only, then tells whether a gateway is usable.
    bool WaitForDiscovery(int timeoutMs, const PAL::AbortSignalPtr& abort = nullptr);

    // On success `external` takes the gateway's outside address. Ports are in network order.
    bool AddPortMapping(const IpPort& local, IpPort& external, bool udp);
    bool DeletePortMapping(uint16_t externalPort, bool udp);

private:
    bool WaitForRequest();
    bool Discover();
    void SetExternalAddress(uint32_t address);
    uint32_t GetExternalAddress() const;

    const PAL::AbortSignalPtr m_pAbort;
    // A signal, so that a waiter can combine it with its own abort.
    const PAL::AbortSignalPtr m_pFirstDiscoveryDone;
    UPnPDevice m_device;

    mutable PAL::Mutex m_mutex;
    PAL::Condition m_requestMade;
    bool m_bDiscoveryRequested = false;
    PAL::WorkerPtr m_pThread;
    uint32_t m_u32ExternalAddress = 0; // 0 while no gateway is usable
    int m_iFailureCount = 0;
};
