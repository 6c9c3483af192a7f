#include "Sources/transport/Socket.h"

#include "Sources/pal/Clock.h"
#include "Sources/pal/PALsocket.h"
#include "Sources/pal/SocketHandle.h"
#include "Sources/pal/SystemSockets.h"
#include "Sources/text/JoinText.h"

#include <utility>

using namespace PAL::Network;

Socket::HandlePtr Socket::GetHandle() const
{
    const PAL::Critical_Section lock(m_handleMutex);
    return m_pHandle;
}

Socket::HandlePtr Socket::ExchangeHandle(HandlePtr pHandle)
{
    const PAL::Critical_Section lock(m_handleMutex);
    return std::exchange(m_pHandle, std::move(pHandle));
}

void Socket::SetAbortSignal(PAL::AbortSignalPtr pSignal)
{
    const PAL::Critical_Section lock(m_handleMutex);
    m_pAbort = std::move(pSignal);
}

PAL::AbortSignalPtr Socket::MakeCancelSignal(const HandlePtr& pHandle) const
{
    const PAL::Critical_Section lock(m_handleMutex);
    return PAL::AbortSignal::Create({pHandle->GetClosedSignal(), m_pAbort});
}

void Socket::WaitForSocket(const HandlePtr& pHandle, EWaitFor what, const PAL::Deadline& deadline,
                           const char* pollErrorText)
{
    const PAL::AbortSignalPtr pCancel = MakeCancelSignal(pHandle);
    const int result = WaitSocket(SocketHandle::Use(pHandle).Get(), deadline.RemainingMs(), what, pCancel);
    if (result < 0)
        throw IOException(pollErrorText);
    if (result == 0)
        throw TimeoutExceededException("Timeout exceeded in read");
}

uint32_t Socket::ResolveForConnect(const char* host) const
{
    if (IsOpen() || m_bError)
        throw IOException("Socket already open or had an error");
    if (!host)
        throw IOException("Failed to connect to NULL host");
    return ResolveHost(host);
}

Socket::HandlePtr Socket::StartConnection(uint32_t ip, uint16_t hostOrderPort)
{
    PALSocket socket(kFamilyIpv4, kSocketStream, kProtocolTcp);
    if (!socket.CreateSocket())
        throw IOException("Could not create socket.");
    if (socket.Connect(ip, PAL::HostToNetwork16(hostOrderPort)) != 0)
        return nullptr;
    const int descriptor = socket.GetSocket();
    socket.DetachSocket();
    return std::make_shared<SocketHandle>(descriptor);
}

void Socket::Connect(const char* host, uint16_t hostOrderPort)
{
    const uint32_t ip = ResolveForConnect(host);
    if (ip == 0)
        throw IOException(JoinText("No such host ", host, ": Unknown host"));

    const HandlePtr pHandle = StartConnection(ip, hostOrderPort);
    if (pHandle) {
        ExchangeHandle(pHandle);
        const PAL::AbortSignalPtr pCancel = MakeCancelSignal(pHandle);
        if (AwaitConnect(SocketHandle::Use(pHandle).Get(), PAL::kWaitForever, pCancel) == kWaitReady)
            return;
        Close();
    }
    throw IOException(JoinText("Could not connect to ", host, ": ", DescribeError(GetLastNetworkError())));
}

int Socket::Read(std::span<uint8_t> buffer, int timeoutMs)
{
    const PAL::Deadline deadline(timeoutMs);
    const HandlePtr pHandle = GetHandle();
    for (;;) {
        const int count = ReceiveRaw(SocketHandle::Use(pHandle).Get(), buffer);
        if (count >= 0)
            return count;
        if (!LastErrorIsWouldBlock()) {
            m_bError = true;
            throw IOException("Unknown error in read");
        }
        WaitForSocket(pHandle, EWaitFor::Read, deadline, "Error in poll()");
    }
}

int Socket::ReadAll(std::span<uint8_t> buffer, int timeoutMs)
{
    const PAL::Deadline deadline(timeoutMs);
    int total = 0;
    try {
        for (int count = 1; count > 0 && total < std::ssize(buffer); total += count)
            count = Read(buffer.subspan(total), deadline.RemainingMs());
    } catch (const TimeoutExceededException&) {
        if (total == 0)
            throw;
    }
    return total;
}

int Socket::ReadFully(std::span<uint8_t> buffer, int timeoutMs)
{
    const int count = ReadAll(buffer, timeoutMs);
    if (count < std::ssize(buffer)) {
        m_bError = true;
        throw IOException(JoinText("Read only ", count, " of ", buffer.size(), " bytes"));
    }
    return count;
}

bool Socket::Write(std::span<const uint8_t> data, int timeoutMs)
{
    const PAL::Deadline deadline(timeoutMs);
    const HandlePtr pHandle = GetHandle();
    while (!data.empty()) {
        const int count = SendRaw(SocketHandle::Use(pHandle).Get(), kSocketStream, data, kAnyAddress, 0);
        if (count > 0) {
            data = data.subspan(count);
        } else if (count < 0 && LastErrorIsWouldBlock()) {
            WaitForSocket(pHandle, EWaitFor::Write, deadline, "Error in poll()");
        } else {
            m_bError = true;
            throw IOException("Unknown error in write");
        }
    }
    return true;
}

bool Socket::IsReadable()
{
    const HandlePtr pHandle = GetHandle();
    return !m_bError && WaitSocket(SocketHandle::Use(pHandle).Get(), 0, EWaitFor::Read) > 0;
}

bool Socket::IsOpen() const
{
    return GetHandle() != nullptr;
}

int Socket::GetDescriptor() const
{
    const HandlePtr pHandle = GetHandle();
    return pHandle ? pHandle->GetNumber() : kInvalidSocket;
}

void Socket::Close()
{
    if (const HandlePtr pHandle = ExchangeHandle(nullptr)) {
        pHandle->Close();
        m_bError = false;
    }
}
