// The sockets of a store's own traffic, bound to the best interface for TURN and ended by an abort signal.
// Each belongs to the one operation that asked for it; any thread may ask.
#pragma once

#include "Sources/pal/PALsocket.h"
#include "dnslookuplib/DnsInterface.h"
#include "store/QvPortRanges.h"

class CQvHttpProxyInfo;
class ESocket;

using SocketPtr = std::unique_ptr<PAL::Network::PALSocket>;

// These return null, with the last network error set, when nothing binds.
SocketPtr BindSocketTo(uint32_t localAddress, bool udp, QvPortRange range, const PAL::AbortSignalPtr& abort);
SocketPtr BindUdpSocket(const PAL::AbortSignalPtr& abort);
SocketPtr BindTcpSocket(QvPortRange range, const PAL::AbortSignalPtr& abort);
std::shared_ptr<ESocket> BindProxySocket(const CQvHttpProxyInfo& proxy, QvPortRange range,
                                         const PAL::AbortSignalPtr& abort);

DnsSocketBinding GetResolverBinding();
