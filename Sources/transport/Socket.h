// A blocking TCP client that reports failure by throwing; the base of SslSocket. It owns its descriptor. One thread
// may read while another writes and a third closes. Times are in ms, and -1 means no limit.
#pragma once

#include "Sources/pal/AbortSignal.h"
#include "Sources/pal/Lock.h"
#include "Sources/pal/PALnetwork.h"
#include "Sources/transport/Exception.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

namespace PAL {
class Deadline;
namespace Network {
class SocketHandle;
}
} // namespace PAL

class Socket {
public:
    Socket() = default;
    virtual ~Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    virtual void Connect(const char* host, uint16_t hostOrderPort);
    // Some bytes; 0 when the peer ended the connection.
    virtual int Read(std::span<uint8_t> buffer, int timeoutMs = -1);
    // Fills the buffer or throws.
    virtual int ReadFully(std::span<uint8_t> buffer, int timeoutMs);
    // Writes everything or throws.
    virtual bool Write(std::span<const uint8_t> data, int timeoutMs);
    virtual bool IsReadable();
    virtual bool IsOpen() const;
    virtual bool HadError() const { return m_bError; }
    virtual int GetDescriptor() const;
    // Ends other threads' waits with an IOException, and clears the error flag.
    virtual void Close();

    // Once raised, the signal ends every wait with an IOException.
    void SetAbortSignal(PAL::AbortSignalPtr pSignal);

protected:
    using HandlePtr = std::shared_ptr<PAL::Network::SocketHandle>;

    // Reads until the buffer is full, the connection ends, or the time passes after the first bytes.
    int ReadAll(std::span<uint8_t> buffer, int timeoutMs);
    HandlePtr GetHandle() const;
    HandlePtr ExchangeHandle(HandlePtr pHandle);
    // The host's address, or 0. Throws unless there is a host and this socket is free to connect.
    uint32_t ResolveForConnect(const char* host) const;
    // A descriptor that is connecting to the address; null, with the last network error, when that failed at once.
    static HandlePtr StartConnection(uint32_t ip, uint16_t hostOrderPort);
    // Returns when the descriptor is ready; throws otherwise.
    void WaitForSocket(const HandlePtr& pHandle, PAL::Network::EWaitFor what, const PAL::Deadline& deadline,
                       const char* pollErrorText);

    std::atomic<bool> m_bError = false;

private:
    PAL::AbortSignalPtr MakeCancelSignal(const HandlePtr& pHandle) const;

    mutable PAL::Mutex m_handleMutex;
    HandlePtr m_pHandle;
    PAL::AbortSignalPtr m_pAbort;
};
