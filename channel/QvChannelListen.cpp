// The two threads that wait for a peer to connect to a passive TCP candidate. Each takes one connection at most.
#include "channel/QvChannel.h"

#include "Sources/pal/ByteOrder.h"
#include "Sources/pal/Clock.h"
#include "Sources/pal/WorkerGroup.h"
#include "Sources/relay/ESocket.h"
#include "engine/QvSharedObjects.h"

namespace {

constexpr const char* kHostLog = "@ CQvChannel::StartListening() # ";
constexpr const char* kReflexiveLog = "@ CQvChannel::StartListeningForTcpPassiveRelaySocket() # ";
constexpr int kAcceptRetryMs = 80;

// The index of the socket that has become a connection; none once `stop` is raised.
std::optional<size_t> AcceptOne(const CSockInfo::SocketList& sockets, const PAL::AbortSignalPtr& stop)
{
    std::vector<PAL::Network::PollEntry> entries;
    for (const auto& socket : sockets)
        entries.push_back({.m_socket = socket->GetSocket(), .m_requested = PAL::kPollIn});

    while (!stop->IsRaised()) {
        if (PAL::Network::Poll(entries, PAL::kWaitForever, stop) == 0)
            continue;
        for (size_t index = 0; index < sockets.size() && !stop->IsRaised(); ++index)
            if (sockets[index]->Accept() == 0)
                return index;
        // A socket that cannot accept, for want of descriptors or because it never listened, stays ready.
        stop->Sleep(kAcceptRetryMs);
    }
    return std::nullopt;
}

std::string DescribeDescriptor(const ESocket& socket)
{
    return JoinText(" fd = ", socket.GetSocket(), ", port = ", PAL::NetworkToHost16(socket.GetLocalPort()));
}

} // namespace

// The sockets listen before their thread starts, so that they do by the time their candidates are known.
void CQvChannel::StartListening()
{
    PAL::Critical_Section lock(m_pMutex);
    const SocketList& sockets = m_pSockInfo->m_vTcpPassiveHostSocket;
    if (sockets.empty())
        return;
    Log(6, "TCP passive HOST sockets going to start listening...");
    for (size_t index = 0; index < sockets.size(); ++index) {
        Log(6, kHostLog, "BEFORE connection establishment, [", index, "]'s", DescribeDescriptor(*sockets[index]));
        Listen(*sockets[index]);
    }
    m_Connect.hostListener = StartListener(sockets, &CQvChannel::LocalPassiveSocketListeningThread);
}

void CQvChannel::StartListeningForTcpPassiveRelaySocket()
{
    PAL::Critical_Section lock(m_pMutex);
    const SocketList& sockets = m_pSockInfo->m_vTcpPassiveSrflxSocket;
    if (sockets.empty())
        return;
    Log(6, "TCP passive Server Reflexive sockets going to start listening...");
    for (size_t index = 0; index < sockets.size(); ++index) {
        Log(6, kReflexiveLog, "BEFORE connection establishment, socketList[", index, "]'s",
            sockets[index]->GetLocalAddrPort());
        Listen(*sockets[index]);
    }
    m_Connect.serverReflexiveListener = StartListener(sockets, &CQvChannel::RelayPassiveSocketListeningThread);
}

void CQvChannel::Listen(ESocket& socket) const
{
    if (socket.Listen() < 0)
        Log(6, "Listen() error: ", PAL::Network::GetLastNetworkError());
}

PAL::WorkerPtr CQvChannel::StartListener(const SocketList& sockets, ListenerThread thread)
{
    if (IsClosed())
        return nullptr;
    if (!m_Connect.listenerStop)
        m_Connect.listenerStop = PAL::AbortSignal::Create({m_pAbortSignal});
    return m_pSharedObjects->m_pWorkers->Start([self = SharedFromThis(), thread, sockets,
                                                stop = m_Connect.listenerStop] { ((*self).*thread)(sockets, stop); });
}

void CQvChannel::LocalPassiveSocketListeningThread(const SocketList& sockets, const PAL::AbortSignalPtr& stop)
{
    const std::optional<size_t> index = AcceptOne(sockets, stop);
    if (index) {
        const SocketPtr& socket = sockets[*index];
        Log(1, kHostLog, "AFTER connection establishment, [", *index, "]'s", DescribeDescriptor(*socket));
        Log(1, "@CQvChannel::StartListening()# Adding to pollarray ", socket->GetLocalAddrPort());
        UseAcceptedSocket(socket);
    }
    Log(6, "Exiting LocalPassiveSocketListeningThread, iAcceptResult = ", index ? 0 : -1);
    if (index)
        Log(6, kHostLog, "Passive socket connected to ", sockets[*index]->GetStoredRemote());
}

void CQvChannel::RelayPassiveSocketListeningThread(const SocketList& sockets, const PAL::AbortSignalPtr& stop)
{
    const std::optional<size_t> index = AcceptOne(sockets, stop);
    if (index) {
        Log(6, kReflexiveLog, "AFTER connection establishment, socketList[", *index, "]'s",
            sockets[*index]->GetLocalAddrPort());
        UseAcceptedSocket(sockets[*index]);
    }
    Log(4, "Exiting RelayPassiveSocketListeningThread, iAcceptResult = ", index ? 0 : -1);
    if (index)
        Log(4, kReflexiveLog, "RELAY Passive socket connected to ", sockets[*index]->GetStoredRemote());
}

void CQvChannel::UseAcceptedSocket(const SocketPtr& socket)
{
    PAL::Critical_Section lock(m_pMutex);
    if (RegisterSocket(socket))
        m_pSockInfo->m_vAcceptedSocket.push_back(socket);
}

void CQvChannel::StopListening()
{
    PAL::Critical_Section lock(m_pMutex);
    if (const PAL::AbortSignalPtr stop = std::exchange(m_Connect.listenerStop, nullptr))
        stop->Raise();
}

// Any thread may wait here: a listener calls no handler and needs no lock but m_pMutex.
void CQvChannel::JoinListeningThreads()
{
    PAL::WorkerPtr host;
    PAL::WorkerPtr serverReflexive;
    {
        PAL::Critical_Section lock(m_pMutex);
        StopListening();
        host = std::move(m_Connect.hostListener);
        serverReflexive = std::move(m_Connect.serverReflexiveListener);
    }
    if (host) {
        Log(6, "Joining PassiveSocketListeningThread...");
        host->Wait();
    }
    if (serverReflexive) {
        Log(6, "Joining  ServerReflexivePassiveSocketListeningThread...");
        serverReflexive->Wait();
    }
}
