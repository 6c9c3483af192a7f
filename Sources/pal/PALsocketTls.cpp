// The socket under TLS: turns the TLS client's exceptions into results.
#include "Sources/pal/PALsocket.h"

#include "Sources/log/Log.h"
#include "Sources/pal/SocketHandle.h"
#include "Sources/pal/SystemSockets.h"
#include "Sources/transport/SslSocket.h"

namespace PAL::Network {

namespace {

constexpr int kTlsWriteTimeoutMs = 10000;

} // namespace

bool PALSocket::ConvertTcpToTls(TlsVerifyCallback verify, void* pVerifyArgument, const std::string& peerName,
                                int timeoutMs)
{
    Connection connection;
    {
        const Critical_Section lock(m_stateMutex);
        // A second call after a successful one changes nothing. A call during another thread's
        // handshake fails without closing the socket, which still belongs to that handshake.
        if (m_connection.m_pTls)
            return true;
        if (m_connection.m_bHandshaking)
            return false;
        connection = m_connection;
        // Set under the same lock as the test above, so only one thread can start a handshake on
        // this connection. From here on plain sends and receives answer kErrorWouldBlock instead
        // of mixing their bytes with the handshake's.
        m_connection.m_bHandshaking = connection.m_pHandle != nullptr;
    }

    const uint32_t remoteIp = connection.m_remote.m_u32Ip;
    // An empty name is replaced by the stored remote address in text form, so the certificate is
    // checked against that address. With kAnyAddress stored, the name stays empty.
    const auto pTls = std::make_shared<SslSocket>(
        verify, pVerifyArgument, peerName.empty() && remoteIp != kAnyAddress ? IpToString(remoteIp) : peerName);
    pTls->SetAbortSignal(GetAbortSignal());
    bool bConverted = false;
    try {
        pTls->AttachToSocket(connection.m_pHandle);
        pTls->Handshake(timeoutMs);

        // The handshake ran without the lock, so the descriptor may have been closed or replaced
        // meanwhile. TLS is installed only if the handle is still the same, and in one step with
        // clearing the flag, so no thread can see the stream as neither handshaking nor encrypted.
        const Critical_Section lock(m_stateMutex);
        bConverted = m_connection.m_pHandle == connection.m_pHandle;
        if (bConverted) {
            m_connection.m_pTls = pTls;
            m_connection.m_bHandshaking = false;
        }
    } catch (const Exception&) {
        // Left open, the socket would carry in the clear what was meant to be secret.
        Replace(connection.m_pHandle, nullptr);
    }
    Log(4, bConverted ? "PALSocket::ConvertTcpToTls() Successfully converted" : "Convert TCP to TLS failed");
    // Set after the closing and the logging, so this is the error the caller finds.
    if (!bConverted)
        SetLastNetworkError(ECONNABORTED);
    return bConverted;
}

bool PALSocket::IsTls() const
{
    return GetConnection().m_pTls != nullptr;
}

bool PALSocket::HasPendingData() const
{
    if (!IsStream())
        return false;
    // The copied pointer keeps the TLS object alive for the question below, even if another thread
    // closes the socket now.
    const std::shared_ptr<SslSocket> pTls = GetConnection().m_pTls;
    return pTls && pTls->HasPendingData();
}

int PALSocket::SendNow(std::span<const uint8_t> data)
{
    const Connection connection = GetConnection();
    if (connection.m_bHandshaking)
        return FailWith(kErrorWouldBlock);
    if (!connection.m_pTls)
        return SendRaw(SocketHandle::Use(connection.m_pHandle).Get(), m_iType, data, kAnyAddress, 0);
    Log(4, "PALSocket::TLSSend send through TLS socket");
    try {
        // Zero bytes taken means no room, not failure, so the socket stays usable and the caller
        // repeats the same bytes later.
        const size_t taken = connection.m_pTls->TryWrite(data);
        return taken > 0 ? static_cast<int>(taken) : FailWith(kErrorWouldBlock);
    } catch (const IOException&) {
        MarkBroken(connection.m_pHandle);
        return FailWith(EPIPE);
    }
}

int PALSocket::TLSSend(std::span<const uint8_t> data)
{
    const Connection connection = GetConnection();
    if (!connection.m_pTls)
        return FailWith(kErrorNotConnected);
    int error = EPIPE;
    try {
        connection.m_pTls->Write(data, kTlsWriteTimeoutMs);
        return static_cast<int>(data.size());
    } catch (const TimeoutExceededException&) {
        error = kErrorTimedOut;
    } catch (const IOException&) {
    }
    // A time-out breaks the socket too. The caller does not learn how much of the data went out,
    // so it could not continue the stream at the right byte.
    MarkBroken(connection.m_pHandle);
    return FailWith(error);
}

int PALSocket::TLSRecv(std::span<uint8_t> buffer)
{
    const Connection connection = GetConnection();
    if (!connection.m_pTls)
        return FailWith(kErrorNotConnected);
    // Stays 0 when TryRead throws, so an exception and a returned 0 both reach the end of the
    // method and mark the socket broken. A negative count means only that nothing has arrived yet.
    int count = 0;
    try {
        count = connection.m_pTls->TryRead(buffer);
    } catch (const IOException&) {
        // An orderly close and a failure end the stream alike.
    }
    if (count > 0)
        return count;
    if (count < 0) {
        Log(4, "PALSocket:: TimeoutExceededException");
        return FailWith(kErrorWouldBlock);
    }
    MarkBroken(connection.m_pHandle);
    return FailWith(ECONNRESET);
}

} // namespace PAL::Network
