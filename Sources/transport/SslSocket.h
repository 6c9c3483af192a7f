// The blocking TLS client. It owns the descriptor it is put on. One thread may read while others write or close.
// PALSocket::ConvertTcpToTls wraps it for callers that want results in place of exceptions.
#pragma once

#include "Sources/transport/Socket.h"

#include <string>

class TlsConnection;
class TlsContext;

class SslSocket : public Socket {
public:
    // A callback alone decides whether the peer is accepted. Without one the peer needs a certificate that the
    // system trusts, for peerName: a name or a dotted address, by default the host connected to.
    explicit SslSocket(TlsVerifyCallback verify = nullptr, void* pVerifyArgument = nullptr, std::string peerName = {});
    ~SslSocket() override;

    // Takes over a connected or connecting TCP descriptor, unless it throws.
    void AttachToSocket(int socket);
    void AttachToSocket(HandlePtr pHandle);
    void Handshake(int timeoutMs);
    // Read without waiting or a time-out exception: -1 when nothing has arrived.
    int TryRead(std::span<uint8_t> buffer);
    // Write without waiting: the bytes taken. The next write must begin with the rest, which may be encrypted already.
    size_t TryWrite(std::span<const uint8_t> data);
    // Decrypted bytes wait, which polling the descriptor does not show.
    bool HasPendingData() const;

    void Connect(const char* host, uint16_t hostOrderPort) override;
    // An orderly TLS close is an IOException; a bare TCP close gives 0.
    int Read(std::span<uint8_t> buffer, int timeoutMs = -1) override;
    // Returns the count so far when the connection ends, or the time passes, after the first bytes.
    int ReadFully(std::span<uint8_t> buffer, int timeoutMs) override;
    // A time-out leaves half a record behind, so it sets the error flag too.
    bool Write(std::span<const uint8_t> data, int timeoutMs) override;
    bool IsReadable() override;
    void Close() override;

private:
    using ConnectionPtr = std::shared_ptr<TlsConnection>;

    void Attach(const HandlePtr& pHandle, const std::string& defaultPeerName);
    ConnectionPtr GetConnection() const;
    ConnectionPtr GetUsableConnection(const char* failureText) const;
    int ReadSome(std::span<uint8_t> buffer, const PAL::Deadline* pDeadline);
    void WriteAll(std::span<const uint8_t> data, int timeoutMs);
    template <typename Operation>
    auto FlagFailure(Operation operation);

    const std::unique_ptr<TlsContext> m_pContext;
    const std::string m_sPeerName;
    mutable PAL::Mutex m_connectionMutex;
    ConnectionPtr m_pConnection;
    PAL::Mutex m_writeMutex; // One write at a time, waits included. Reading and closing do without it.
};
