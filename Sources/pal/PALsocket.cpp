// The descriptor's life: creating, binding, connecting, replacing and closing.
#include "Sources/pal/PALsocket.h"

#include "Sources/log/Log.h"
#include "Sources/pal/Random.h"
#include "Sources/pal/SocketHandle.h"
#include "Sources/pal/SystemSockets.h"
#include "Sources/transport/SslSocket.h"

#include <algorithm>
#include <utility>

namespace PAL::Network {

namespace {

using Use = SocketHandle::Use;

// Owns one replaceable descriptor and takes it through creating, binding, connecting, accepting
// and closing. The handle, TLS layer and remote address form one Connection guarded by
// m_stateMutex; methods copy what they need under the lock and work on the copy. Install swaps in
// a new handle and returns the old connection, which Dispose closes outside the lock; Replace does
// so only if the expected handle is still there. CreateSocket or AttachSocket has to come before
// the calls that need a descriptor.
constexpr int kBacklog = 1;
// A success flag, not a port: the range binds return this or -1.
constexpr int kBoundInRange = 1;

// For the log only.
std::atomic<uint32_t> g_boundCount = 0;
std::atomic<uint32_t> g_boundInRangeCount = 0;
std::atomic<uint32_t> g_closedCount = 0;

// A close resets the connection, which frees its port at once.
void SetAbortiveClose(int socket, const char* failureText)
{
    // Lingering for 0 seconds also throws away data not yet sent.
    const linger abortive{.l_onoff = 1, .l_linger = 0};
    if (!SetOption(socket, SOL_SOCKET, SO_LINGER, BytesOf(abortive)))
        Log(5, failureText, socket, ", LastError: ", GetLastNetworkError());
}

// The port bound, in host order, or -1. The scan starts `offset` ports above the lowest, modulo the range's size, and
// wraps round to the lowest port.
int BindFreePort(int socket, uint32_t ip, int lowestPort, int highestPort, uint32_t offset)
{
    // A bound of 0 or less turns the range into the single port 0, which lets the kernel choose.
    if (lowestPort <= 0 || highestPort <= 0)
        lowestPort = highestPort = 0;
    SetLastNetworkError(EINVAL); // For a range without a port in it.
    // Ports end at 65535, so 65530 to 70000 gives 6 candidates. A reversed range gives 0 or less,
    // and the loop is skipped.
    const int count = std::min<int>(highestPort, UINT16_MAX) - lowestPort + 1;
    const int start = count > 0 ? static_cast<int>(offset % static_cast<uint32_t>(count)) : 0;
    for (int i = 0; i < count; ++i) {
        // For 5000 to 5004 with offset 7 the start is 2, and the order is 5002, 5003, 5004, 5000,
        // 5001.
        const int port = lowestPort + (start + i) % count;
        // The port is read back from the socket, since for port 0 only the kernel knows which one
        // it chose.
        if (BindSocket(socket, ip, static_cast<uint16_t>(port)) == 0)
            return NetworkToHost16(GetSocketName(socket).m_u16Port);
        // Trying another port helps only if this one was taken; other errors end the scan and stay
        // in the last error.
        if (!LastErrorIsPortTaken())
            break;
    }
    return -1;
}

int ReportBindInRange(int port)
{
    if (port < 0) {
        Log(6, "Bind Failed");
        return -1;
    }
    Log(6, "PALSocket::BindInRange():Numeber of Ports Created: ", ++g_boundInRangeCount, " Port: ", port);
    return kBoundInRange;
}

bool BindHandleInRange(const std::shared_ptr<SocketHandle>& pHandle, uint32_t ip, int lowestPort, int highestPort)
{
    const int port = BindFreePort(Use(pHandle).Get(), ip, lowestPort, highestPort, 0);
    return ReportBindInRange(port) == kBoundInRange;
}

} // namespace

// Opens nothing; the values are kept for OpenHandle, which may run several times as descriptors
// are replaced.
PALSocket::PALSocket(int family, int type, int protocol) : m_iFamily(family), m_iProtocol(protocol), m_iType(type) {}

PALSocket::~PALSocket()
{
    Dispose(m_connection);
}

PALSocket::Connection PALSocket::GetConnection() const
{
    // The copy shares ownership, so its objects stay alive even if another thread replaces the
    // connection meanwhile.
    const Critical_Section lock(m_stateMutex);
    return m_connection;
}

PALSocket::HandlePtr PALSocket::GetHandle() const
{
    const Critical_Section lock(m_stateMutex);
    return m_connection.m_pHandle;
}

PALSocket::HandlePtr PALSocket::OpenHandle() const
{
    const int socket = OpenSocket(m_iFamily, m_iType, m_iProtocol);
    if (socket < 0)
        return nullptr;
    auto pHandle = std::make_shared<SocketHandle>(socket);
    if (IsStream()) {
        // Refusing TCP_NODELAY fails the whole opening, whereas a linger failure is only logged.
        if (!SetTcpNoDelay(socket))
            return nullptr;
        SetAbortiveClose(socket, "SO_LINGER error: m_sock: ");
    }
    return pHandle;
}

// Returns what was there, for the caller to dispose of outside the lock.
PALSocket::Connection PALSocket::Install(HandlePtr pHandle)
{
    // Replace calls this with the lock already held, so the mutex has to allow the same thread to
    // take it twice.
    const Critical_Section lock(m_stateMutex);
    m_sock = pHandle ? pHandle->GetNumber() : kInvalidSocket;
    m_bBroken = !pHandle;
    // Recorded options last across replacements, where Reopen applies them again, but not past a
    // close.
    if (!pHandle)
        m_options.clear();
    // The remote address moves on to the new connection; the TLS layer does not, as it belongs to
    // the old descriptor.
    return std::exchange(m_connection, {.m_pHandle = std::move(pHandle), .m_remote = m_connection.m_remote});
}

// Does nothing when another thread has closed or replaced the old descriptor meanwhile.
bool PALSocket::Replace(const HandlePtr& pOld, const HandlePtr& pNew)
{
    // Declared outside the locked block, so that it can be disposed of once the lock is released.
    Connection old;
    {
        const Critical_Section lock(m_stateMutex);
        if (m_connection.m_pHandle != pOld)
            return false;
        old = Install(pNew);
    }
    Dispose(old);
    return true;
}

void PALSocket::Dispose(const Connection& connection)
{
    // Closing can change the last error, which a caller may still want to read for the failure
    // that led here.
    const int lastError = GetLastNetworkError();
    // With TLS in place the close goes through that layer, and the handle is not closed
    // separately.
    if (connection.m_pTls)
        connection.m_pTls->Close();
    else if (connection.m_pHandle)
        connection.m_pHandle->Close();
    SetLastNetworkError(lastError);
}

void PALSocket::MarkBroken(const HandlePtr& pHandle)
{
    const Critical_Section lock(m_stateMutex);
    // A late failure on a descriptor already replaced must not mark its successor broken.
    if (m_connection.m_pHandle == pHandle)
        m_bBroken = true;
}

bool PALSocket::CreateSocket()
{
    if (GetHandle())
        return true;
    const HandlePtr pHandle = OpenHandle();
    // Has no effect if another thread installed a descriptor meanwhile; the result is still true.
    if (pHandle)
        Replace(nullptr, pHandle);
    return pHandle != nullptr;
}

void PALSocket::CloseSocket()
{
    // Taken out of place first, so other threads no longer pick up this handle while it is being
    // closed.
    const Connection old = Install(nullptr);
    if (!old.m_pHandle)
        return;

    const int lastError = GetLastNetworkError();
    const int socket = old.m_pHandle->GetNumber();
    if (!SetOption(socket, SOL_SOCKET, SO_REUSEADDR, 1))
        Log(5, "Reuse returned false. m_sock: ", socket, ", LastError: ", GetLastNetworkError());
    // Read before Dispose, because a closed descriptor has no name left to log.
    const IpPortPair local = GetSocketName(socket);
    Dispose(old);
    Log(
        6, "socket closed :", ++g_closedCount, " Local Port closed : ", NetworkToHost16(local.m_u16Port),
        " Address is ", [&] { return IpToString(local.m_u32Ip); }, "Socket ID: ", socket);
    SetLastNetworkError(lastError);
}

// Puts an unbound descriptor with the same options in the old one's place. Null when the socket ends up closed.
PALSocket::HandlePtr PALSocket::Reopen(const HandlePtr& pOld)
{
    HandlePtr pNew = OpenHandle();
    if (pNew) {
        const Critical_Section lock(m_stateMutex);
        // Applied before the new descriptor is installed, so no other thread gets it without its
        // options.
        for (const Option& option : m_options)
            SetOption(pNew->GetNumber(), option.m_level, option.m_name, option.m_value);
    }
    // If opening failed, this installs null and so closes the socket. Null also comes back when
    // another thread changed the descriptor first.
    return Replace(pOld, pNew) ? pNew : nullptr;
}

bool PALSocket::ChangeSocket()
{
    const HandlePtr pOld = GetHandle();
    if (!pOld) {
        Log(4, "Invalid socket found while attempt to change the socket. Aborting...");
        return false;
    }
    // Address and reuse setting have to be read now, since Reopen closes the old descriptor.
    const IpPortPair local = GetSocketName(Use(pOld).Get());
    const uint16_t port = NetworkToHost16(local.m_u16Port);
    const bool bReuse = GetReuseAddress(Use(pOld).Get());

    const HandlePtr pNew = Reopen(pOld);
    if (!pNew)
        return false;
    // Set ahead of Bind, as the bind is what the setting affects.
    if (bReuse) {
        const bool bSet = SetReuseAddress(Use(pNew).Get());
        Log(9, "SO_REUSEADDR: port = ", port, ", result: ", bSet ? "succeeded" : "failed");
    }
    // If this fails, the new descriptor stays installed but unbound.
    if (Bind(local.m_u32Ip, port) != 0)
        return false;
    Log(5, "Changed socket fd, old fd: ", pOld->GetNumber(), " new fd: ", pNew->GetNumber());
    return true;
}

bool PALSocket::ChangeSocketInRange(int lowestPort, int highestPort)
{
    const HandlePtr pOld = GetHandle();
    const uint32_t localIp = GetSocketName(Use(pOld).Get()).m_u32Ip;
    const HandlePtr pNew = pOld ? Reopen(pOld) : nullptr;
    if (!pNew)
        return false;
    if (BindHandleInRange(pNew, localIp, lowestPort, highestPort))
        return true;
    // Names pNew as the expected handle, so a descriptor that another thread has put there since
    // is left alone.
    Replace(pNew, nullptr);
    return false;
}

void PALSocket::AttachSocket(int socket, int type)
{
    if (type != kKeepSocketType)
        m_iType = type;
    // Attaching the current number again must not reach Install, or Dispose would close the very
    // descriptor being attached. It only resets the broken mark.
    if (socket == m_sock) {
        m_bBroken = socket < 0;
        return;
    }
    // The previous connection is closed and the given number gets a handle of its own; a negative
    // number just closes.
    Dispose(Install(socket < 0 ? nullptr : std::make_shared<SocketHandle>(socket)));
    Log(5, "AttachSocket new m_sock: ", socket);
}

void PALSocket::DetachSocket()
{
    // Bypasses Dispose, so neither the TLS layer nor the handle gets a Close here.
    if (const HandlePtr pHandle = Install(nullptr).m_pHandle)
        pHandle->Release();
}

void PALSocket::SetAbortSignal(AbortSignalPtr pSignal)
{
    const Critical_Section lock(m_stateMutex);
    m_pAbort = std::move(pSignal);
    // The TLS layer holds its own signal, so a change has to be passed on for its waits to follow.
    if (m_connection.m_pTls)
        m_connection.m_pTls->SetAbortSignal(m_pAbort);
}

AbortSignalPtr PALSocket::GetAbortSignal() const
{
    const Critical_Section lock(m_stateMutex);
    return m_pAbort;
}

AbortSignalPtr PALSocket::MakeCancelSignal() const
{
    const HandlePtr pHandle = GetHandle();
    // Follows two parents: the socket's abort signal and the closing of the current descriptor.
    AbortSignalPtr pCancel = AbortSignal::Create({GetAbortSignal(), pHandle ? pHandle->GetClosedSignal() : nullptr});
    // Without a descriptor there is nothing to wait for, so the signal starts out raised and waits
    // on it end at once.
    if (!pHandle)
        pCancel->Raise();
    return pCancel;
}

int PALSocket::Bind(uint32_t ip, uint16_t hostOrderPort)
{
    const HandlePtr pHandle = GetHandle();
    if (BindSocket(Use(pHandle).Get(), ip, hostOrderPort) != 0)
        return -1;
    Log(6, "PALSocket::Bind() Numeber of Ports Created: ", ++g_boundCount,
        " Port: ", [this] { return NetworkToHost16(GetLocalPort()); });
    return 0;
}

int PALSocket::BindInRange(int socket, uint32_t ip, int lowestPort, int highestPort)
{
    return socket < 0 ? FailWith(EBADF) : ReportBindInRange(BindFreePort(socket, ip, lowestPort, highestPort, 0));
}

int PALSocket::BindInRangeFromRandomPort(int socket, uint32_t ip, int lowestPort, int highestPort)
{
    // The random offset makes the scan start anywhere in the range, but every port in it can still
    // be tried.
    return socket < 0 ? FailWith(EBADF)
                      : ReportBindInRange(BindFreePort(socket, ip, lowestPort, highestPort, RandomUInt32()));
}

bool PALSocket::CreateAndBindInRange(uint32_t ip, int lowestPort, int highestPort)
{
    // An existing descriptor is reused, and one that fails to bind stays open.
    return CreateSocket() && BindHandleInRange(GetHandle(), ip, lowestPort, highestPort);
}

bool PALSocket::CreateAndBindInRange(int lowestPort, int highestPort)
{
    return CreateAndBindInRange(kAnyAddress, lowestPort, highestPort);
}

int PALSocket::Listen()
{
    const HandlePtr pHandle = GetHandle();
    return CallSystem([&] { return listen(Use(pHandle).Get(), kBacklog); });
}

int PALSocket::Accept()
{
    const HandlePtr pListener = GetHandle();
    SystemAddress peer;
    // An accepted descriptor does not inherit the listener's non-blocking mode on Linux, so the
    // flags are given again.
    const int socket = CallSystem(
        [&] { return accept4(Use(pListener).Get(), peer.Get(), &peer.Size(), SOCK_NONBLOCK | SOCK_CLOEXEC); });
    if (socket < 0)
        return -1;

    const auto pAccepted = std::make_shared<SocketHandle>(socket);
    SetTcpNoDelay(socket);
    SetAbortiveClose(socket, "SO_LINGER error: sock_accept: ");
    // Stored before Replace, because Install carries the remote address over to the new
    // connection.
    SetRemote(peer.ToPair().m_u32Ip, peer.ToPair().m_u16Port);
    // The accepted descriptor takes the listener's place, which closes the listener: one Listen
    // serves one peer. If the listener was closed or replaced meanwhile, the call fails as
    // aborted.
    return Replace(pListener, pAccepted) ? 0 : FailWith(kErrorAborted);
}

int PALSocket::Connect(uint32_t ip, uint16_t port)
{
    // Remembered even if the attempt fails. ConnectVia skips this step, so it can connect to one
    // address while another stays on record.
    SetRemote(ip, port);
    return ConnectVia(ip, port);
}

int PALSocket::ConnectVia(uint32_t ip, uint16_t port)
{
    const HandlePtr pHandle = GetHandle();
    const int result = StartConnect(Use(pHandle).Get(), ip, port);
    // An attempt still under way counts as success, so 0 does not yet mean connected;
    // WaitForConnect settles that.
    if (result != 0 && !LastErrorIsWouldBlock())
        return -1;
    Log(6, "@ PALSocket::Connect() # iRet = ", result, ", last error = ", result == 0 ? 0 : GetLastNetworkError());
    return 0;
}

int PALSocket::SetRemote(uint32_t ip, uint16_t port)
{
    const Critical_Section lock(m_stateMutex);
    m_connection.m_remote = {ip, port};
    return 0;
}

bool PALSocket::IsConnected() const
{
    const Connection connection = GetConnection();
    // Under TLS the layer's own state decides; otherwise it is whether the kernel knows a peer.
    return connection.m_pTls ? connection.m_pTls->IsOpen() : Network::IsConnected(Use(connection.m_pHandle).Get());
}

IpPortPair PALSocket::GetLocalAddrPort() const
{
    const HandlePtr pHandle = GetHandle();
    return GetSocketName(Use(pHandle).Get());
}

IpPortPair PALSocket::GetRemoteAddrPort() const
{
    const Connection connection = GetConnection();
    // For a stream the kernel names the actual peer; other types use the address stored by
    // SetRemote.
    return IsStream() ? GetPeerName(Use(connection.m_pHandle).Get()) : connection.m_remote;
}

IpPortPair PALSocket::GetStoredRemote() const
{
    const Critical_Section lock(m_stateMutex);
    return m_connection.m_remote;
}

std::unique_ptr<PALSocket> CreateBoundSocket(bool bUdp, uint32_t ip, int lowestPort, int highestPort)
{
    auto pSocket = bUdp ? std::make_unique<PALSocket>(kFamilyIpv4, kSocketDatagram, kProtocolUdp)
                        : std::make_unique<PALSocket>(kFamilyIpv4, kSocketStream, kProtocolTcp);
    // On failure the unique_ptr destroys the socket, whose destructor closes any descriptor
    // already opened.
    if (!pSocket->CreateAndBindInRange(ip, lowestPort, highestPort))
        return nullptr;
    return pSocket;
}

std::unique_ptr<PALSocket> CreateBoundSocket(bool bUdp, int lowestPort, int highestPort)
{
    return CreateBoundSocket(bUdp, kAnyAddress, lowestPort, highestPort);
}

} // namespace PAL::Network
