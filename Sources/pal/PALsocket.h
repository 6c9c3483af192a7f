// The engine's non-blocking IPv4 socket, UDP or TCP, optionally under TLS. It owns its descriptor. Any thread may
// call any operation, also during another thread's wait or close. Addresses and ports are in network byte order,
// except the ports to bind to.
#pragma once

#include "Sources/pal/AbortSignal.h"
#include "Sources/pal/IpPort.h"
#include "Sources/pal/Lock.h"
#include "Sources/pal/PALnetwork.h"

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

class SslSocket;

namespace PAL::Network {

class SocketHandle;

class PALSocket {
public:
    static constexpr int kTlsHandshakeTimeoutMs = 60000;
    static constexpr int kKeepSocketType = -1;

    // Makes no descriptor yet.
    PALSocket(int family, int type, int protocol);
    virtual ~PALSocket();
    PALSocket(const PALSocket&) = delete;
    PALSocket& operator=(const PALSocket&) = delete;

    // ---- The descriptor. Take it out of its poll set before any operation that closes or replaces it.

    // True at once when there is one already.
    bool CreateSocket();
    // Ends other threads' waits and switches TLS off. The port is free when it returns.
    virtual void CloseSocket();
    // A fresh descriptor on the same local address and port, with the options set through this object.
    bool ChangeSocket();
    // The same on the first free port of a range. The socket is closed when none is free.
    bool ChangeSocketInRange(int lowestPort, int highestPort);
    void AttachSocket(int socket, int type = kKeepSocketType);
    // Gives the descriptor up without closing it.
    void DetachSocket();
    int GetSocket() const { return m_sock; }
    int GetSocketType() const { return m_iType; }
    bool IsStream() const { return m_iType == kSocketStream; }
    // True without a descriptor, and after a stream has ended or failed.
    bool IsBroken() const { return m_bBroken; }
    Mutex* GetMutex() const { return m_pMutex.get(); }

    // Once raised, the signal ends every wait of this socket, TLS handshake and proxy tunnel included.
    void SetAbortSignal(AbortSignalPtr pSignal);
    AbortSignalPtr GetAbortSignal() const;
    // A new signal, raised by that one and when the present descriptor is closed or replaced.
    AbortSignalPtr MakeCancelSignal() const;

    // ---- Binding and connecting

    // 0 or -1.
    int Bind(uint32_t ip, uint16_t hostOrderPort);
    // 1 (not 0) when bound to the first free port, else -1. Any port unless both ends are positive.
    static int BindInRange(int socket, uint32_t ip, int lowestPort, int highestPort);
    // The same, but the scan starts at a random port of the range and wraps round, so that an off-path host cannot
    // foretell the port (RFC 5452, section 9.2).
    static int BindInRangeFromRandomPort(int socket, uint32_t ip, int lowestPort, int highestPort);
    bool CreateAndBindInRange(uint32_t ip, int lowestPort, int highestPort);
    bool CreateAndBindInRange(int lowestPort, int highestPort);
    int Listen();
    // 0 when this object has become the accepted connection and the listener is closed; -1 when none is pending.
    int Accept();
    // Stores the remote address and starts to connect: 0 when connected or under way, else -1.
    int Connect(uint32_t ip, uint16_t port);
    // The same without storing, for a proxy that stands in for the remote address.
    int ConnectVia(uint32_t ip, uint16_t port);
    int SetRemote(uint32_t ip, uint16_t port);
    bool IsConnected() const;

    uint32_t GetLocalAddr() const { return GetLocalAddrPort().m_u32Ip; }
    uint16_t GetLocalPort() const { return GetLocalAddrPort().m_u16Port; }
    IpPortPair GetLocalAddrPort() const;
    uint32_t GetRemoteAddr() const { return GetRemoteAddrPort().m_u32Ip; }
    uint16_t GetRemotePort() const { return GetRemoteAddrPort().m_u16Port; }
    // A stream's actual peer; a datagram socket's stored remote address.
    IpPortPair GetRemoteAddrPort() const;
    // What Connect, Accept or SetRemote stored. No system call.
    IpPortPair GetStoredRemote() const;

    // ---- Waits: kWaitReady, kWaitTimeout or kWaitFailed. A negative time-out has no limit.

    int WaitForRead(int timeoutMs);
    int WaitForWrite(int timeoutMs);
    int WaitForConnect(int timeoutMs);

    // ---- Data

    // The bytes taken, or -1. A stream ignores the address and may take only some; under TLS it takes all or fails.
    // 0 for no data, no descriptor, or a datagram without address or port.
    int SendTo(std::span<const uint8_t> data, uint32_t ip, uint16_t port);
    // A stream send that never waits, not under TLS either: the bytes taken, or -1 (kErrorWouldBlock for no room).
    // The next send must begin with the bytes that were not taken.
    int SendNow(std::span<const uint8_t> data);
    // One datagram with its own time to live, which concurrent sends do not inherit.
    int SendToWithTtl(std::span<const uint8_t> data, uint32_t ip, uint16_t port, int ttl);
    // Sends everything on a stream, waiting for room.
    bool SendAll(std::span<const uint8_t> data, int timeoutMs);
    // The bytes read; 0 for an empty datagram or a plain stream's end; else -1 with the last error:
    // kErrorWouldBlock for nothing yet, kErrorMessageSize for a datagram that did not fit and is lost.
    virtual int RecvFrom(std::span<uint8_t> buffer, uint32_t& ip, uint16_t& port);
    // Reads a plain stream without consuming.
    int Peek(std::span<uint8_t> buffer);

    // ---- TLS

    // Runs the handshake on the connected stream; on failure the socket is closed. Without a callback the peer needs
    // a trusted certificate for peerName (a name or a dotted address; empty for the stored remote address).
    bool ConvertTcpToTls(TlsVerifyCallback verify, void* pVerifyArgument, const std::string& peerName,
                         int timeoutMs = kTlsHandshakeTimeoutMs);
    bool IsTls() const;
    // Decrypted bytes wait that no poll set will announce: read again until this is false.
    bool HasPendingData() const;
    // The length, or -1. Waits up to 10 s for room; readers go on meanwhile.
    int TLSSend(std::span<const uint8_t> data);
    // Never waits. The bytes read, or -1: with kErrorWouldBlock for nothing yet, otherwise the socket is broken.
    int TLSRecv(std::span<uint8_t> buffer);

    // ---- Options

    int GetTtl() const;
    bool SetTtl(int ttl);
    uint8_t GetTos() const;
    bool SetTos(uint8_t tos);
    // Level and name are the system's own numbers.
    bool SetSockOpt(int level, int name, const void* pValue, int length);
    bool SetBufferSizes(int size);
    bool SetSendBufferSize(int size);
    bool SetMulticastInterface(uint32_t localIp);
    bool SetMulticastTtl(int ttl);

protected:
    // For a derived class's own state. This class never takes it, so its holder cannot hold up a close.
    const std::shared_ptr<Mutex> m_pMutex = std::make_shared<Mutex>();

private:
    using HandlePtr = std::shared_ptr<SocketHandle>;

    // What an operation works on, copied out so that it needs no lock.
    struct Connection {
        HandlePtr m_pHandle;
        std::shared_ptr<SslSocket> m_pTls;
        IpPortPair m_remote;
        bool m_bHandshaking = false; // The stream's bytes are the handshake's: nobody else sends or receives.
    };

    struct Option {
        int m_level;
        int m_name;
        std::vector<uint8_t> m_value;
    };

    Connection GetConnection() const;
    HandlePtr GetHandle() const;
    HandlePtr OpenHandle() const;
    Connection Install(HandlePtr pHandle);
    bool Replace(const HandlePtr& pOld, const HandlePtr& pNew);
    static void Dispose(const Connection& connection);
    HandlePtr Reopen(const HandlePtr& pOld);
    void MarkBroken(const HandlePtr& pHandle);
    int ReceiveStream(const Connection& connection, std::span<uint8_t> buffer);
    bool ApplyOption(int level, int name, std::span<const uint8_t> value);
    bool ApplyOption(int level, int name, int value);
    int ReadOption(int level, int name, int withoutSocket) const;
    int Wait(int (*wait)(int, int, const AbortSignalPtr&), int timeoutMs);

    const int m_iFamily;
    const int m_iProtocol;
    std::atomic<int> m_iType;
    std::atomic<int> m_sock = kInvalidSocket;
    std::atomic<bool> m_bBroken = true;

    mutable Mutex m_stateMutex; // A leaf, never held during a wait.
    Connection m_connection;
    AbortSignalPtr m_pAbort;
    std::vector<Option> m_options;
};

// Null when no port of the range can be bound.
std::unique_ptr<PALSocket> CreateBoundSocket(bool bUdp, uint32_t ip, int lowestPort, int highestPort);
std::unique_ptr<PALSocket> CreateBoundSocket(bool bUdp, int lowestPort, int highestPort);

} // namespace PAL::Network
