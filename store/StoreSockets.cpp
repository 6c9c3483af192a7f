#include "store/StoreSockets.h"

#include "Sources/relay/ESocket.h"
#include "store/QvServerInfoManager.h"

SocketPtr BindSocketTo(uint32_t localAddress, bool udp, QvPortRange range, const PAL::AbortSignalPtr& abort)
{
    SocketPtr socket = PAL::Network::CreateBoundSocket(udp, localAddress, range.bottom, range.top);
    if (socket)
        socket->SetAbortSignal(abort);
    return socket;
}

SocketPtr BindUdpSocket(const PAL::AbortSignalPtr& abort)
{
    return BindSocketTo(CQvServerInfoManager::GetBestInterfaceForTurn(), /*udp=*/true, QvPortRanges::GetInternalUdp(),
                        abort);
}

SocketPtr BindTcpSocket(QvPortRange range, const PAL::AbortSignalPtr& abort)
{
    return BindSocketTo(CQvServerInfoManager::GetBestInterfaceForTurn(), /*udp=*/false, range, abort);
}

std::shared_ptr<ESocket> BindProxySocket(const CQvHttpProxyInfo& proxy, QvPortRange range,
                                         const PAL::AbortSignalPtr& abort)
{
    std::shared_ptr<ESocket> socket =
        ESocket::CreateAndBind(/*udp=*/false, CQvServerInfoManager::GetBestInterfaceForTurn(), range.bottom, range.top,
                               /*reuseAddress=*/false);
    if (socket) {
        socket->SetAbortSignal(abort);
        proxy.ApplyTo(*socket);
    }
    return socket;
}

DnsSocketBinding GetResolverBinding()
{
    const QvPortRange udp = QvPortRanges::GetInternalUdp();
    const QvPortRange tcp = QvPortRanges::GetInternalTcp();
    return {CQvServerInfoManager::GetBestInterfaceForTurn(), udp.bottom, udp.top, tcp.bottom, tcp.top};
}
