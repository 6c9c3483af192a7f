// Once its first item has run, a session reports itself to the server every minute. Nothing schedules that first item:
// the report carries the user name in clear.
#include "session/Session.h"

#include "Sources/pal/WorkerGroup.h"
#include "engine/QvScheduler.h"
#include "engine/QvSharedObjects.h"
#include "session/SessionInfoSender.h"
#include "store/QvServerInfoManager.h"

#include <utility>

namespace {

constexpr int32_t kReportIntervalMs = 60000;
constexpr auto kReportItem = static_cast<uint32_t>(ESessionItem::SessionInfoReport);

// A report over TCP blocks, which neither the internal thread nor a close can afford.
void SendInBackground(PAL::WorkerGroup& workers, const std::shared_ptr<SessionInfoSender>& sender, bool finalReport)
{
    workers.Start([sender, finalReport] { sender->Send(finalReport); });
}

} // namespace

void CSession::SendSessionInfoReport()
{
    auto sender = TakeSessionInfoSender();
    if (!sender && !(sender = MakeSessionInfoSender()))
        return;
    SendInBackground(*m_pSharedObjects->m_pWorkers, sender, false);
    m_pGlobalTimers->ScheduleItem(kReportIntervalMs, kReportItem);

    PAL::Critical_Section lock(m_AttributeMutex);
    m_pSessionInfoSender = std::move(sender);
}

void CSession::StopSessionInfoReport()
{
    if (const auto sender = TakeSessionInfoSender()) {
        SendInBackground(*m_pSharedObjects->m_pWorkers, sender, true);
        m_pGlobalTimers->RemoveScheduledItem(kReportItem);
    }
}

std::shared_ptr<SessionInfoSender> CSession::MakeSessionInfoSender() const
{
    const auto store = GetStore();
    if (!store)
        return nullptr;

    SessionInfoSender::Route route;
    bool throughProxy = false;
    store->GetUdpConnectedAddr(route.udpServer);
    store->GetTcpConnectedAddr(route.tcpServer, throughProxy);
    if (throughProxy)
        route.proxy = store->GetHttpProxyInfo();
    route.udpPorts = QvPortRanges::GetInternalUdp();
    route.tcpPorts = QvPortRanges::GetInternalTcp();

    SessionInfoReport report(store->GetServerInfo()->GetStunUsername(), GetConnectionType(), m_bSdpOfferer);
    // The session's own signal would cancel the final report.
    return std::make_shared<SessionInfoSender>(std::move(route), std::move(report), m_pEngineShutdown);
}

std::shared_ptr<SessionInfoSender> CSession::TakeSessionInfoSender()
{
    PAL::Critical_Section lock(m_AttributeMutex);
    return std::exchange(m_pSessionInfoSender, nullptr);
}
