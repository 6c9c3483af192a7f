// Options, queries and transfers on bare descriptors.
#include "Sources/pal/PALnetwork.h"

#include "Sources/log/Assert.h"
#include "Sources/pal/SystemSockets.h"

#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

namespace PAL::Network {

// Wraps the system's socket calls for bare descriptors: options, names, bind, connect, send and
// receive. A failed call leaves its code in a per-thread last error, which has to be read before
// the next call on that thread can replace it. Option access funnels through SetOption and
// QueryOption. New descriptors are non-blocking, so StartConnect reports an unfinished attempt as
// would-block and leaves the waiting to its caller.
static_assert(kFamilyIpv4 == AF_INET && kSocketStream == SOCK_STREAM && kSocketDatagram == SOCK_DGRAM);
// These constants go into system calls unconverted, so they have to equal the system's own values.
static_assert(kProtocolTcp == IPPROTO_TCP && kProtocolUdp == IPPROTO_UDP);

namespace {

// One per thread, so a failure elsewhere cannot overwrite the code a caller is about to read.
thread_local int t_lastError = 0;

int SetBlockingMode(int socket, int nonBlocking)
{
    // FIONBIO takes a pointer to an int: nonzero makes the descriptor non-blocking, 0 makes it
    // blocking again.
    return CallSystem([&] { return ioctl(socket, FIONBIO, &nonBlocking); });
}

bool QueryOption(int socket, int level, int name, int& value)
{
    // Cleared first, so a failed query leaves 0 and not a stale value.
    value = 0;
    socklen_t size = sizeof(value);
    return CallSystem([&] { return getsockopt(socket, level, name, &value, &size); }) == 0;
}

bool SetReuse(int socket, bool bOn)
{
    // SO_REUSEADDR alone does not let a stream socket bind beside a listener.
    return SetOption(socket, SOL_SOCKET, SO_REUSEADDR, bOn) &&
           (GetSocketType(socket) != kSocketStream || SetOption(socket, SOL_SOCKET, SO_REUSEPORT, bOn));
}

bool SetBufferSize(int socket, int name, int size)
{
    const bool bSet = SetOption(socket, SOL_SOCKET, name, size);
    if (!bSet)
        QV_ASSERT_FAILED("0 == iRet");
    return bSet;
}

int GetBufferSize(int socket, int name)
{
    int size = 0;
    if (!QueryOption(socket, SOL_SOCKET, name, size))
        QV_ASSERT_FAILED("0 == iVal");
    return size;
}

IpPortPair QueryName(int socket, int (*query)(int, sockaddr*, socklen_t*))
{
    SystemAddress address;
    // A failed query gives an empty pair; IsConnected relies on this to see that there is no peer.
    if (CallSystem([&] { return query(socket, address.Get(), &address.Size()); }) < 0)
        return {};
    return address.ToPair();
}

} // namespace

int GetLastNetworkError()
{
    return t_lastError;
}

void SetLastNetworkError(int error)
{
    t_lastError = error;
}

std::string DescribeError(int error)
{
    return std::generic_category().message(error);
}

int OpenSocket(int family, int type, int protocol)
{
    // Both flags are part of the creating call, so there is no moment in which another thread's
    // fork and exec could inherit the descriptor.
    return CallSystem([&] { return socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol); });
}

bool SetOption(int socket, int level, int name, std::span<const uint8_t> value)
{
    const auto size = static_cast<socklen_t>(value.size());
    return CallSystem([&] { return setsockopt(socket, level, name, value.data(), size); }) == 0;
}

bool SetOption(int socket, int level, int name, int value)
{
    return SetOption(socket, level, name, BytesOf(value));
}

int GetOption(int socket, int level, int name)
{
    int value = 0;
    // The result is dropped, so a failed query looks the same as an option whose value is 0.
    QueryOption(socket, level, name, value);
    return value;
}

bool SetNonBlocking(int socket)
{
    const bool bSet = MakeNonBlocking(socket) == 0;
    if (!bSet)
        QV_ASSERT_FAILED("0");
    return bSet;
}

int MakeNonBlocking(int socket)
{
    return SetBlockingMode(socket, 1);
}

int MakeBlocking(int socket)
{
    return SetBlockingMode(socket, 0);
}

bool SetReuseAddress(int socket)
{
    return SetReuse(socket, true);
}

bool GetReuseAddress(int socket)
{
    return GetOption(socket, SOL_SOCKET, SO_REUSEADDR) != 0;
}

bool SetTcpNoDelay(int socket)
{
    return SetOption(socket, IPPROTO_TCP, TCP_NODELAY, 1);
}

bool SetSendBufferSize(int socket, int size)
{
    return SetBufferSize(socket, SO_SNDBUF, size);
}

bool SetRecvBufferSize(int socket, int size)
{
    return SetBufferSize(socket, SO_RCVBUF, size);
}

bool SetBufferSizes(int socket, int size)
{
    // Stops at the first failure: if the send size is refused, the receive size is not touched.
    return SetSendBufferSize(socket, size) && SetRecvBufferSize(socket, size);
}

int GetSendBufferSize(int socket)
{
    return GetBufferSize(socket, SO_SNDBUF);
}

int GetRecvBufferSize(int socket)
{
    return GetBufferSize(socket, SO_RCVBUF);
}

int GetSocketType(int socket)
{
    return GetOption(socket, SOL_SOCKET, SO_TYPE);
}

int TakePendingError(int socket)
{
    int error = 0;
    // Reading SO_ERROR also clears it, so only the first call after a failure gets the code. If
    // the query itself fails, its own error is returned instead.
    return QueryOption(socket, SOL_SOCKET, SO_ERROR, error) ? error : GetLastNetworkError();
}

int Shutdown(int socket)
{
    return CallSystem([&] { return shutdown(socket, SHUT_RDWR); });
}

int CloseSocket(int socket)
{
    // Never repeated: the number is free even after an interrupted close.
    return close(socket) == 0 ? 0 : FailWith(errno);
}

IpPortPair GetSocketName(int socket)
{
    return QueryName(socket, &getsockname);
}

IpPortPair GetPeerName(int socket)
{
    return QueryName(socket, &getpeername);
}

bool IsConnected(int socket)
{
    return GetPeerName(socket).IsValid();
}

int BindSocket(int socket, uint32_t ip, uint16_t hostOrderPort)
{
    // Asked for any port with reuse on, the kernel may choose one that another such socket has.
    const bool bSuspendReuse = hostOrderPort == 0 && GetReuseAddress(socket);
    if (bSuspendReuse)
        SetReuse(socket, false);
    // Only the port is swapped here; the address already comes in network order.
    SystemAddress address(ip, HostToNetwork16(hostOrderPort));
    const int result = CallSystem([&] { return bind(socket, address.Get(), address.Size()); });
    // Restored whether or not the bind worked, so the caller's reuse setting survives.
    if (bSuspendReuse)
        SetReuse(socket, true);
    return result;
}

int StartConnect(int socket, uint32_t ip, uint16_t port)
{
    // Linux would take address 0 for this very host.
    if (ip == kAnyAddress)
        return FailWith(kErrorAddressNotAvailable);
    // Unlike BindSocket, this takes the port in network order, as it does the address.
    SystemAddress address(ip, port);
    if (CallSystem([&] { return connect(socket, address.Get(), address.Size()); }) == 0)
        return 0;
    const int error = GetLastNetworkError();
    // Calling again once the attempt has finished gives EISCONN. That is success only if the peer
    // is the one asked for, not one from an earlier connect.
    if (error == EISCONN && GetPeerName(socket) == IpPortPair{ip, port})
        return 0;
    // EINPROGRESS comes from the call that starts the attempt, EALREADY from a repeated one;
    // callers see a single would-block code for both.
    return FailWith(error == EINPROGRESS || error == EALREADY ? kErrorWouldBlock : error);
}

int SendRaw(int socket, int socketType, std::span<const uint8_t> data, uint32_t ip, uint16_t port)
{
    // Returns 0 without a system call, so the last error keeps its earlier value.
    if (socket < 0 || data.empty())
        return 0;
    // Without MSG_NOSIGNAL, writing to a stream whose peer has gone would raise SIGPIPE, which by
    // default ends the process.
    if (socketType == kSocketStream)
        return CallSystem([&] { return send(socket, data.data(), data.size(), MSG_NOSIGNAL); });
    if (ip == kAnyAddress || port == 0)
        return 0;
    SystemAddress to(ip, port);
    return CallSystem([&] { return sendto(socket, data.data(), data.size(), MSG_NOSIGNAL, to.Get(), to.Size()); });
}

int ReceiveRaw(int socket, std::span<uint8_t> buffer, int flags)
{
    // On a stream, 0 for a non-empty buffer means that the peer has finished sending; a datagram
    // longer than the buffer is cut.
    return CallSystem([&] { return recv(socket, buffer.data(), buffer.size(), flags); });
}

} // namespace PAL::Network
