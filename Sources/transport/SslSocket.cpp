/*
 * Gives a TCP descriptor blocking TLS reads and writes. They copy the shared TlsConnection, take
 * steps that do not wait and, except in TryRead and TryWrite, poll between steps until done or out
 * of time. Writers hold m_writeMutex through their waits; a reader polls without a lock of this
 * class, so both directions can wait at once. Connect or AttachToSocket must come first; the
 * handshake then runs inside Handshake or whichever read or write comes first.
 */
#include "Sources/transport/SslSocket.h"

#include "Sources/pal/Clock.h"
#include "Sources/pal/SocketHandle.h"
#include "Sources/text/JoinText.h"
#include "Sources/transport/TlsConnection.h"
#include "Sources/transport/TlsContext.h"

#include <utility>

using namespace PAL::Network;
using EOutcome = TlsConnection::EOutcome;

namespace {

constexpr const char* kCannotRead = "SslSocket is not open or had a previous error";
constexpr const char* kCannotWrite = "Socket is not open or had an error";
constexpr const char* kPollFailed = "Error on poll.";
constexpr int kNothingYet = -1;

EWaitFor ToWait(EOutcome outcome)
{
    return outcome == EOutcome::WantRead ? EWaitFor::Read : EWaitFor::Write;
}

} // namespace

// An invalid context does not throw but sets the error flag. Close returns early while there is no
// connection, so it does not clear that flag.
SslSocket::SslSocket(TlsVerifyCallback verify, void* pVerifyArgument, std::string peerName)
    : m_pContext(std::make_unique<TlsContext>(verify, pVerifyArgument)), m_sPeerName(std::move(peerName))
{
    m_bError = !m_pContext->IsValid();
}

SslSocket::~SslSocket() = default;

SslSocket::ConnectionPtr SslSocket::GetConnection() const
{
    const PAL::Critical_Section lock(m_connectionMutex);
    return m_pConnection;
}

SslSocket::ConnectionPtr SslSocket::GetUsableConnection(const char* failureText) const
{
    ConnectionPtr pConnection = GetConnection();
    if (!pConnection || m_bError)
        throw IOException(failureText);
    return pConnection;
}

template <typename Operation>
auto SslSocket::FlagFailure(Operation operation)
{
    try {
        return operation();
    } catch (const IOException&) {
        // A call that Close cut short must not mark the socket's next connection.
        const PAL::Critical_Section lock(m_connectionMutex);
        // Close empties the member under this mutex before it touches the descriptor, so a null
        // here means that Close came first.
        if (m_pConnection)
            m_bError = true;
        throw;
    }
}

// The checks that throw come before the members change, so a failure leaves the socket unattached
// and its error flag as it was.
void SslSocket::Attach(const HandlePtr& pHandle, const std::string& defaultPeerName)
{
    const PAL::Critical_Section lock(m_connectionMutex);
    if (m_pConnection)
        throw IOException("Socket is already connected.\n");
    if (MakeNonBlocking(SocketHandle::Use(pHandle).Get()) != 0)
        throw IOException("Could not set BIO to non-blocking.");
    m_pConnection = std::make_shared<TlsConnection>(
        m_pContext->NewConnection(m_sPeerName.empty() ? defaultPeerName : m_sPeerName), pHandle);
    m_bError = false;
    ExchangeHandle(pHandle);
}

void SslSocket::AttachToSocket(HandlePtr pHandle)
{
    const uint32_t peerIp = GetPeerName(SocketHandle::Use(pHandle).Get()).m_u32Ip;
    Attach(pHandle, IpToString(peerIp));
}

void SslSocket::AttachToSocket(int socket)
{
    const auto pHandle = std::make_shared<SocketHandle>(socket);
    try {
        AttachToSocket(pHandle);
    } catch (const IOException&) {
        // After a throw the descriptor is still the caller's, so the handle must let go of it
        // before it is destroyed.
        pHandle->Release();
        throw;
    }
}

void SslSocket::Connect(const char* host, uint16_t hostOrderPort)
{
    const uint32_t ip = ResolveForConnect(host);
    if (ip == 0)
        throw IOException(JoinText("No such host ", host));
    const HandlePtr pHandle = StartConnection(ip, hostOrderPort);
    if (!pHandle)
        throw IOException(JoinText("Could not connect to ", host, ": ", GetLastNetworkError()));
    // The TCP connect may still be under way here, so a refusal can surface as late as the first
    // handshake, read or write.
    Attach(pHandle, host);
}

void SslSocket::Handshake(int timeoutMs)
{
    WriteAll({}, timeoutMs);
}

// Without a deadline it does not wait.
int SslSocket::ReadSome(std::span<uint8_t> buffer, const PAL::Deadline* pDeadline)
{
    const ConnectionPtr pConnection = GetUsableConnection(kCannotRead);
    if (buffer.empty())
        return pDeadline ? 0 : kNothingYet;
    return FlagFailure([&] {
        for (;;) {
            const TlsConnection::Step step = pConnection->Read(buffer);
            if (step.m_eOutcome == EOutcome::Done)
                return static_cast<int>(step.m_count);
            if (!pDeadline)
                return kNothingYet;
            // Polls the connection's own handle, since Close may have emptied the socket's by now.
            // All passes share one deadline, so repeated waits do not extend the limit. During the
            // handshake a read may have to wait for writing.
            WaitForSocket(pConnection->GetHandle(), ToWait(step.m_eOutcome), *pDeadline, kPollFailed);
        }
    });
}

int SslSocket::TryRead(std::span<uint8_t> buffer)
{
    return ReadSome(buffer, nullptr);
}

int SslSocket::Read(std::span<uint8_t> buffer, int timeoutMs)
{
    const PAL::Deadline deadline(timeoutMs);
    return ReadSome(buffer, &deadline);
}

int SslSocket::ReadFully(std::span<uint8_t> buffer, int timeoutMs)
{
    return ReadAll(buffer, timeoutMs);
}

// With no data it only completes the handshake.
void SslSocket::WriteAll(std::span<const uint8_t> data, int timeoutMs)
{
    const PAL::Deadline deadline(timeoutMs);
    const PAL::Critical_Section lock(m_writeMutex);
    // Checked under the lock, so a writer that queued behind a timed-out Write sees the error
    // flag.
    const ConnectionPtr pConnection = GetUsableConnection(kCannotWrite);
    FlagFailure([&] {
        for (;;) {
            const TlsConnection::Step step = data.empty() ? pConnection->Handshake() : pConnection->Write(data);
            // A step takes at most one record of 16384 bytes, so 40000 bytes go as 16384, 16384
            // and 7232. A step that is not done counts 0, which leaves data unchanged for the
            // repeat that OpenSSL demands.
            data = data.subspan(step.m_count);
            if (step.m_eOutcome != EOutcome::Done)
                WaitForSocket(pConnection->GetHandle(), ToWait(step.m_eOutcome), deadline, kPollFailed);
            else if (data.empty())
                return;
        }
    });
}

size_t SslSocket::TryWrite(std::span<const uint8_t> data)
{
    const PAL::Critical_Section lock(m_writeMutex);
    const ConnectionPtr pConnection = GetUsableConnection(kCannotWrite);
    return FlagFailure([&] {
        size_t taken = 0;
        while (taken < data.size()) {
            const TlsConnection::Step step = pConnection->Write(data.subspan(taken));
            if (step.m_eOutcome != EOutcome::Done)
                break;
            taken += step.m_count;
        }
        return taken;
    });
}

bool SslSocket::Write(std::span<const uint8_t> data, int timeoutMs)
{
    // Held until the flag is set, so that no other write follows half a record.
    const PAL::Critical_Section lock(m_writeMutex);
    try {
        WriteAll(data, timeoutMs);
    } catch (const TimeoutExceededException&) {
        // With no data only the handshake was under way, and a later call can resume it. Otherwise
        // the flag refuses reads as well as writes until Close.
        if (!data.empty())
            m_bError = true;
        throw;
    }
    return true;
}

bool SslSocket::HasPendingData() const
{
    const ConnectionPtr pConnection = GetConnection();
    return pConnection && !m_bError && pConnection->HasPendingData();
}

bool SslSocket::IsReadable()
{
    return HasPendingData() || Socket::IsReadable();
}

void SslSocket::Close()
{
    ConnectionPtr pConnection;
    {
        const PAL::Critical_Section lock(m_connectionMutex);
        pConnection = std::exchange(m_pConnection, nullptr);
    }
    if (!pConnection)
        return;
    // The alert travels over the descriptor, so it has to go before Socket::Close.
    pConnection->SendCloseAlert();
    Socket::Close();
}
