// A channel's life, its settings, and what it asks of the engine around it.
#include "channel/QvChannel.h"

#include "Sources/pal/Callout.h"
#include "Sources/pal/NetworkTypes.h"
#include "Sources/pal/WorkerGroup.h"
#include "engine/QorvaneManager.h"
#include "engine/QvSharedObjects.h"
#include "engine/VNSelect.h"
#include "ice/IceComponentLocalInfoManagerImpl.h"
#include "session/Session.h"
#include "store/QvServerInfo.h"
#include "store/QvServerInfoManager.h"

// Members are initialised in the order of their declaration: m_pLocalInfo receives *this before
// m_pMutex and m_pSockInfo exist, and m_pPollArray reads the member m_pSharedObjects because the
// parameter has been moved from.
CQvChannel::CQvChannel(EQvChannelType type, std::string typeName, QvChannelStore store, const QvChannelPorts& ports,
                       std::shared_ptr<CQvSharedObjects> sharedObjects, const QvChannelOptions& defaultOptions)
    : m_eType(type), m_sTypeName(std::move(typeName)), m_Store(std::move(store)), m_Ports(ports),
      m_pSharedObjects(std::move(sharedObjects)), m_pAbortSignal(PAL::AbortSignal::Create()), m_Options(defaultOptions),
      m_pLocalInfo(std::make_shared<IceComponentLocalInfoManagerImpl>(*this, std::string())),
      m_pPollArray(m_pSharedObjects->m_pPollArray)
{
    // These types start out connected and gathered, so they may send without a Connect or a
    // gathering run.
    if (IsInProcessType() || m_eType == EQvChannelType::Dns) {
        m_eState = EQvChannelState::EConnected;
        m_bGathered = true;
        m_bConnected = true;
    }
    if (IsDatagramType())
        m_Inbox.buffer.UseRealTimeQueue();
    m_pLocalInfo->SetComponentId(GetComponentId());
    SetScheduler(m_pSharedObjects->m_pScheduler);
}

CQvChannel::~CQvChannel()
{
    // After a Close this is the second CleanUp, so CleanUp has to bear being repeated.
    CleanUp();
}

void CQvChannel::Close()
{
    Log(8, "Closing...");
    // Only the first caller gets past this. A later one returns at once, perhaps while the first
    // is still closing.
    if (!MarkClosed()) {
        Log(6, "Channel already closed");
        return;
    }
    // Raised ahead of the waits below, so that work blocked under this signal ends early and does
    // not hold them up.
    m_pAbortSignal->Raise();
    CleanUp();
    m_pLocalInfo->RemoveFromMediaStream(GetChannelId());
    m_pLocalInfo->ResetMediaStream();
    Log(9, "Component closed");

    m_pSharedObjects->m_pVNSelect->RemoveFd(GetChannelId());
    // The listening threads work on the channel's sockets, so they are joined before those are
    // closed.
    JoinListeningThreads();
    WaitForOwnThreads();
    CloseAllSockets();
    Log(9, "Closed all sockets");
    DeleteUPnPMapping();
    // Reset only now, because the media stream and VNSelect are told of the closing by this
    // number.
    m_iChannelId = -1;

    if (const std::shared_ptr<CSession> session = GetSession()) {
        session->StopSessionInfoReport();
        session->SetEventChannel(nullptr);
    }
    Log(6, "QvChannel: Channel is closed");
}

// False when it was closed already.
bool CQvChannel::MarkClosed()
{
    PAL::Critical_Section lock(m_pMutex);
    m_bGathered = false;
    m_bConnected = false;
    // The exchange yields the former state, which lets exactly one caller see the change to
    // EClosed.
    return m_eState.exchange(EQvChannelState::EClosed) != EQvChannelState::EClosed;
}

// So that the application may free its handler as soon as Close has returned.
void CQvChannel::WaitForOwnThreads()
{
    // Where waiting is not allowed, Close carries on, and a handler call may still be running when
    // it returns.
    if (!PAL::MayWaitForEngineThreads())
        return;
    PAL::WorkerPtr fallbackWorker;
    {
        PAL::Critical_Section lock(m_pMutex);
        // The wait gives up m_pMutex, which callers need to count themselves out, and the loop
        // tests the count again after each wake-up.
        while (m_Application.callsInProgress > 0)
            m_Application.callEnded.Wait(lock);
        // Moved out under the lock but awaited after it, since the worker may itself need m_pMutex
        // to finish.
        fallbackWorker = std::move(m_Path.fallbackWorker);
    }
    if (fallbackWorker)
        fallbackWorker->Wait();
}

void CQvChannel::DeleteUPnPMapping()
{
    IpPort mapping;
    {
        PAL::Critical_Section lock(m_pMutex);
        // The swap leaves an empty address behind, so a mapping is handed over for deletion once
        // at most.
        std::swap(mapping, m_pSockInfo->m_LocalAddresses.udp.upnp);
    }
    if (!mapping.IsValid())
        return;
    const std::shared_ptr<CQvServerInfoManager> store = GetStore();
    if (!store || !store->DeleteUPnPPortMapping(mapping.m_u16Port, /*udp=*/true))
        Log(4, "QvChannel: Failed to delete UPnP port allocation");
}

bool CQvChannel::IsInProcessType() const
{
    return m_eType == EQvChannelType::Loopback || m_eType == EQvChannelType::Event ||
           m_eType == EQvChannelType::SessionEvent;
}

std::shared_ptr<CSession> CQvChannel::GetSession() const
{
    PAL::Critical_Section lock(m_pMutex);
    return m_pSession;
}

void CQvChannel::SetSession(std::shared_ptr<CSession> session)
{
    PAL::Critical_Section lock(m_pMutex);
    // The parameter now holds the former session and outlives the lock, so if this was its last
    // reference it is destroyed after m_pMutex is released.
    m_pSession.swap(session);
}

bool CQvChannel::SetOption(int32_t option, intptr_t value)
{
    // A command rather than a setting: the value is ignored and nothing is stored.
    if (option == EQvOptionUpdateBandwidth) {
        UpdateBW();
        return true;
    }
    if (!m_Options.SetOption(option, value))
        return false;
    if (option == EQvOptionSocketOption) {
        PAL::Critical_Section lock(m_pMutex);
        // The option is already stored here, and the sockets that exist now receive it in its
        // stored form.
        m_Options.WithSocketOption(
            [this](const QvSocketOption& stored) { m_pSockInfo->SetSockOptOnAllSockets(stored); });
    }
    return true;
}

bool CQvChannel::SetCallbackHandler(IQvRecvHandler* handler)
{
    IQvRecvHandler* first = nullptr;
    // On failure the exchange writes the present handler into `first`. Setting A twice therefore
    // returns true both times, while B after A returns false and A stays.
    const bool stored = m_Application.recvHandler.compare_exchange_strong(first, handler);
    Log(10, "@ CQvChannel::SetCallbackHandler() : m_pRecvHandler is ",
        stored ? "set first time" : "trying to set again", " for channel ", GetChannelId(), ".");
    return stored || first == handler;
}

void CQvChannel::SetEdgelessEnvironment(bool edgeless)
{
    m_Relay.edgeless = edgeless;
    Log(6, edgeless ? "EDGE-less" : "EDGE-ful", " environment set for this channel.");
}

void CQvChannel::SetUdpRelayActivation(bool activate)
{
    PAL::Critical_Section lock(m_pMutex);
    m_pSockInfo->m_bActivateUdpRelay = activate;
}

std::shared_ptr<CQvChannel> CQvChannel::SharedFromThis()
{
    // Needs a shared pointer that already owns the channel, so it cannot be used in the
    // constructor or destructor.
    return std::static_pointer_cast<CQvChannel>(shared_from_this());
}

CQorvaneManager& CQvChannel::GetManager() const
{
    return *m_pSharedObjects->m_pManager;
}

std::shared_ptr<CQvServerInfoManager> CQvChannel::GetStore() const
{
    return GetManager().GetServerStore(m_Store.id);
}

uint32_t CQvChannel::GetStoreInterfaceForTurn() const
{
    const std::shared_ptr<CQvServerInfoManager> store = GetStore();
    return store ? store->GetOwnBestInterfaceForTurn() : PAL::Network::kAnyAddress;
}

// The event channel has a mutex of the same rank as this one's, so the record is written only after every unlock.
void CQvChannel::PostEvent(EQvEvent event) const
{
    // Read before the closed test: Close marks the state first and resets the number last, so a
    // channel found open here had a valid number.
    const int32_t number = GetChannelId();
    if (!IsClosed()) {
        // Captures values and the manager, not `this`, because the channel may be closed or gone
        // by the time the call runs.
        PAL::RunWhenUnlocked(
            [&manager = GetManager(), event, number, store = m_Store.id] { manager.SendEvent(event, number, store); });
    }
}

void CQvChannel::StartConnectionReport(uint32_t extraFlags)
{
    const EQvFirewallType udpType = GetManager().GetUdpFirewallType(m_Store.id);
    const EQvFirewallType tcpType = GetManager().GetTcpFirewallType(m_Store.id);

    PAL::Critical_Section lock(m_pMutex);
    QvChannelReport& report = m_pSockInfo->m_ConnectionReport;
    report.udpFirewallType = static_cast<uint8_t>(udpType);
    report.tcpFirewallType = static_cast<uint8_t>(tcpType);
    // Replaces the flags of an earlier report, including any extra ones given then.
    report.flags = m_Options.PackFlags() | extraFlags;
}

bool CQvChannel::HasTcpTurnServer() const
{
    // Asks the server info that the channel itself holds, so the answer does not depend on the
    // store still being open.
    return !m_Store.serverInfo->GetTurnServerEntry().tcpAddresses.empty();
}
