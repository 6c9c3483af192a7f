/*
 * Turns OpenSSL calls into steps that finish, name the readiness to wait for, or throw. A step
 * holds m_mutex while Run makes one call and classifies its result; callers wait between steps,
 * outside the lock, so a reader and a writer can take turns on the one SSL object. OpenSSL reaches
 * the descriptor through a BIO whose callbacks note the end of the stream and socket errors in
 * members, which the step then reads under the same lock.
 */
#include "Sources/transport/TlsConnection.h"

#include "Sources/log/Assert.h"
#include "Sources/pal/SocketHandle.h"
#include "Sources/pal/SystemSockets.h"
#include "Sources/pal/Thread.h"
#include "Sources/text/JoinText.h"
#include "Sources/transport/Exception.h"

#include <array>
#include <cstdio>
#include <openssl/err.h>
#include <openssl/ssl.h>

using namespace PAL::Network;

namespace {

const char* ErrorName(int error)
{
    // Indexed by the SSL_ERROR code, so the order must match OpenSSL's numbers 0 to 7;
    // SSL_ERROR_WANT_ACCEPT, which is 8, comes out as unknown.
    constexpr std::array kNames = {"SSL_ERROR_NONE",
                                   "SSL_ERROR_SSL",
                                   "SSL_ERROR_WANT_READ",
                                   "SSL_ERROR_WANT_WRITE",
                                   "SSL_ERROR_WANT_X509_LOOKUP",
                                   "SSL_ERROR_SYSCALL",
                                   "SSL_ERROR_ZERO_RETURN",
                                   "SSL_ERROR_WANT_CONNECT"};
    return error >= 0 && error < std::ssize(kNames) ? kNames[error] : "unknown";
}

// Empties the thread's error queue and describes its last entry.
std::string ErrorQueueText()
{
    std::string text;
    const char* file = nullptr;
    const char* data = nullptr;
    int line = 0;
    int flags = 0;
    while (const unsigned long code = ERR_get_error_all(&file, &line, nullptr, &data, &flags)) {
        char description[256];
        ERR_error_string_n(code, description, sizeof(description));
        // Assigned, not appended, so the newest entry wins and an empty queue gives an empty text.
        // The data is text only when ERR_TXT_STRING is set.
        text = JoinText(PAL::GetCurrentThreadId(), ':', description, ':', file, ':', line, ':',
                        flags & ERR_TXT_STRING ? data : "", '\n');
    }
    return text;
}

} // namespace

// OpenSSL's own socket BIO would raise SIGPIPE, and would go on using the number of a closed descriptor.
BIO* TlsConnection::NewBio()
{
    // Built once and kept for the life of the process, since the BIOs point to it. If building
    // fails, later calls get null too.
    static const BIO_METHOD* const pMethod = [] {
        BIO_METHOD* pNew = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "Qorvane socket");
        if (pNew) {
            BIO_meth_set_read(pNew, &ReadFromSocket);
            BIO_meth_set_write(pNew, &WriteToSocket);
            // OpenSSL flushes the BIO during the handshake and takes 0 for failure, so that
            // command must answer 1.
            BIO_meth_set_ctrl(pNew, [](BIO*, int command, long, void*) -> long { return command == BIO_CTRL_FLUSH; });
        }
        return pNew;
    }();
    return pMethod ? BIO_new(pMethod) : nullptr;
}

int TlsConnection::ReadFromSocket(BIO* pBio, char* pBuffer, int size)
{
    TlsConnection& self = *static_cast<TlsConnection*>(BIO_get_data(pBio));
    // A retry flag left from an earlier call could make SSL_get_error report a real failure as a
    // wait.
    BIO_clear_retry_flags(pBio);
    const std::span buffer(reinterpret_cast<uint8_t*>(pBuffer), size);
    const int count = ReceiveRaw(SocketHandle::Use(self.m_pHandle).Get(), buffer);
    if (count == 0)
        self.m_bStreamEnded = true;
    else if (count < 0 && LastErrorIsWouldBlock())
        BIO_set_retry_read(pBio);
    else if (count < 0)
        self.m_socketError = GetLastNetworkError();
    return count;
}

int TlsConnection::WriteToSocket(BIO* pBio, const char* pData, int size)
{
    TlsConnection& self = *static_cast<TlsConnection*>(BIO_get_data(pBio));
    BIO_clear_retry_flags(pBio);
    const int count =
        CallSystem([&] { return send(SocketHandle::Use(self.m_pHandle).Get(), pData, size, MSG_NOSIGNAL); });
    if (count < 0 && LastErrorIsWouldBlock())
        BIO_set_retry_write(pBio);
    else if (count < 0)
        self.m_socketError = GetLastNetworkError();
    return count;
}

TlsConnection::TlsConnection(SSL* pSsl, HandlePtr pHandle) : m_pHandle(std::move(pHandle)), m_pSsl(pSsl)
{
    BIO* pBio = m_pSsl ? NewBio() : nullptr;
    if (!pBio) {
        // The destructor does not run when the constructor throws, so the SSL object is freed
        // here; SSL_free accepts null.
        SSL_free(m_pSsl);
        throw IOException(JoinText("Unknown error: ", ErrorName(SSL_ERROR_SSL), ": ", ErrorQueueText()));
    }
    BIO_set_data(pBio, this);
    BIO_set_init(pBio, 1);
    // Given one BIO for both directions, SSL_set_bio takes over a single reference, and SSL_free
    // later frees the BIO too.
    SSL_set_bio(m_pSsl, pBio, pBio);
}

TlsConnection::~TlsConnection()
{
    SSL_free(m_pSsl);
}

// Makes one OpenSSL call, with the lock held, and gives its SSL_ERROR code.
template <typename Call>
int TlsConnection::Run(Call call)
{
    // SSL_get_error consults the thread's error queue, so a leftover entry would turn a
    // would-block into SSL_ERROR_SSL.
    ERR_clear_error();
    const int error = SSL_get_error(m_pSsl, call());
    // Tells SendCloseAlert whether it may call SSL_shutdown, which OpenSSL forbids after these two
    // errors.
    m_bEstablished = SSL_is_init_finished(m_pSsl) && error != SSL_ERROR_SSL && error != SSL_ERROR_SYSCALL;
    return error;
}

TlsConnection::Step TlsConnection::Handshake()
{
    const PAL::Critical_Section lock(m_mutex);
    return FinishWriting(Run([&] { return SSL_do_handshake(m_pSsl); }), 0);
}

TlsConnection::Step TlsConnection::Write(std::span<const uint8_t> data)
{
    const PAL::Critical_Section lock(m_mutex);
    size_t count = 0;
    const int error = Run([&] { return SSL_write_ex(m_pSsl, data.data(), data.size(), &count); });
    return FinishWriting(error, count);
}

TlsConnection::Step TlsConnection::FinishWriting(int error, size_t count) const
{
    switch (error) {
    case SSL_ERROR_NONE: return {EOutcome::Done, count};
    case SSL_ERROR_WANT_WRITE: return {EOutcome::WantWrite};
    // Writing needs the peer's bytes only during the handshake. The context disables
    // renegotiation, so afterwards a write does not depend on the reading thread.
    case SSL_ERROR_WANT_READ: {
        const SSL* ssl = m_pSsl;
        QV_ASSERT_ALOUD(SSL_is_init_finished(ssl) == 0);
        return {EOutcome::WantRead};
    }
    case SSL_ERROR_SYSCALL:
        ERR_clear_error();
        std::printf("Underlying syscall error: %s %d\n", DescribeError(m_socketError).c_str(), m_socketError);
        throw IOException("Error in underlying system call during write");
    default: throw IOException(JoinText("Unknown error: ", ErrorName(error), ": ", ErrorQueueText()));
    }
}

TlsConnection::Step TlsConnection::Read(std::span<uint8_t> buffer)
{
    const PAL::Critical_Section lock(m_mutex);
    size_t count = 0;
    const int error = Run([&] { return SSL_read_ex(m_pSsl, buffer.data(), buffer.size(), &count); });
    switch (error) {
    case SSL_ERROR_NONE: return {EOutcome::Done, count};
    case SSL_ERROR_WANT_READ: return {EOutcome::WantRead};
    case SSL_ERROR_WANT_WRITE: return {EOutcome::WantWrite};
    default: break;
    }

    ERR_clear_error(); // The queue is the thread's, and so the application's too.
    // OpenSSL's versions differ in the error they make of a stream that ends without the close alert.
    if (m_bStreamEnded)
        return {EOutcome::Done, 0};
    if (error == SSL_ERROR_SYSCALL)
        throw IOException("Error in underlying system call during read: " + DescribeError(m_socketError));
    // The peer's close alert ends here as SSL_ERROR_ZERO_RETURN, unlike a bare end of the stream,
    // which has returned 0 bytes above.
    throw IOException(JoinText("Unknown error: ", ErrorName(error)));
}

bool TlsConnection::HasPendingData() const
{
    const PAL::Critical_Section lock(m_mutex);
    // Counts what is left of a decrypted record: 300 bytes read out of 1000 leave 700.
    return SSL_pending(m_pSsl) > 0;
}

void TlsConnection::SendCloseAlert()
{
    // Asked before locking: during the handshake the lock may be held across the application's callback.
    if (!m_bEstablished)
        return;
    const PAL::Critical_Section lock(m_mutex);
    // The result is dropped, so when the socket's buffer is full the alert may not go out.
    SSL_shutdown(m_pSsl);
    ERR_clear_error();
}
