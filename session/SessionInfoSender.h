// Sends one session's SessionInfoIndication reports to the server that connectivity detection reached.
// Shared by its CSession and the workers that send; any thread may call it.
#pragma once

#include "Sources/pal/AbortSignal.h"
#include "Sources/pal/IpPort.h"
#include "store/QvPortRanges.h"
#include "stun/SessionInfoReport.h"

#include <atomic>
#include <memory>
#include <span>

class CQvHttpProxyInfo;

class SessionInfoSender {
public:
    // UDP is preferred. An address that is not valid was never reached.
    struct Route {
        IpPort udpServer;
        IpPort tcpServer;
        std::shared_ptr<CQvHttpProxyInfo> proxy; // set when TCP goes through it
        QvPortRange udpPorts;
        QvPortRange tcpPorts;
    };

    SessionInfoSender(Route route, SessionInfoReport report, PAL::AbortSignalPtr abort);

    // Each report has a socket of its own and awaits no answer; over TCP it blocks while it connects. True when the
    // whole message was sent. Nothing follows a final report.
    bool Send(bool finalReport);

private:
    bool SendOverUdp(std::span<const uint8_t> message) const;
    bool SendOverTcp(std::span<const uint8_t> message) const;
    bool SendThroughProxy(std::span<const uint8_t> message) const;

    const Route m_Route;
    const SessionInfoReport m_Report;
    const PAL::AbortSignalPtr m_pAbort;
    std::atomic<bool> m_bFinalReportSent{false};
};
