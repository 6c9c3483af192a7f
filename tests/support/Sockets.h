// Bare UDP, TCP and TLS peers for tests, on any host of the test network. Bytes travel as std::string, and every wait
// has a deadline. One thread may send on a UDP or plain TCP socket while another receives.
#pragma once

#include "tests/support/Certificate.h"
#include "tests/support/Network.h"

#include <atomic>
#include <functional>

struct ssl_st;

namespace test {

/// A dotted address and a port in host order.
struct Address {
    std::string ip;
    uint16_t port = 0;

    auto operator<=>(const Address&) const = default;
    std::string ToString() const { return ip + ":" + std::to_string(port); }
};
void PrintTo(const Address& address, std::ostream* out);

struct Datagram {
    std::string data;
    Address from;
};

/// `size` bytes that differ with `seed`.
std::string RandomBytes(size_t size, unsigned seed = 1);
/// "80 7f" or "807f" as bytes.
std::string FromHex(std::string_view hex);

class OwnedSocket {
public:
    OwnedSocket(OwnedSocket&& other) noexcept;
    ~OwnedSocket();

    int Descriptor() const { return m_descriptor; }
    Address Local() const;
    void Close();

protected:
    explicit OwnedSocket(int descriptor) : m_descriptor(descriptor) {}
    OwnedSocket(const Host& host, int type, uint16_t port, const std::string& ip);
    bool WaitFor(short events, Millis timeout) const;

private:
    int m_descriptor;
};

class UdpSocket : public OwnedSocket {
public:
    /// Bound to `ip`, or to the host's own address.
    explicit UdpSocket(const Host& host, uint16_t port = 0, const std::string& ip = "");

    void SendTo(std::string_view data, const Address& to) const;
    std::optional<Datagram> Receive(Millis timeout = kPatience) const;
};

class TcpStream : public OwnedSocket {
public:
    /// Nothing when refused or unanswered.
    static std::optional<TcpStream> Connect(const Host& host, const Address& to, Millis timeout = kPatience);

    /// Runs the server's side of a TLS handshake; `maxVersion` 0x0303 holds it to TLS 1.2.
    bool AcceptTls(const Certificate& certificate = TrustedCertificate(), int maxVersion = 0);
    /// The name that the TLS client asked for.
    std::string TlsServerName() const;

    /// All of it (over TLS, up to 16 KB make one record), or false.
    bool Send(std::string_view data, Millis timeout = kPatience);
    /// What comes next: empty at the end of the stream, nothing at the deadline.
    std::optional<std::string> Receive(Millis timeout = kPatience);
    /// Shorter when the stream ends or stays silent for `timeout`.
    std::string ReceiveExactly(size_t size, Millis timeout = kPatience);
    std::string ReceiveThrough(std::string_view ending, Millis timeout = kPatience);
    /// Closes with RST.
    void Reset();
    Address Remote() const;

private:
    friend class TcpListener;
    explicit TcpStream(int descriptor) : OwnedSocket(descriptor) {}
    explicit TcpStream(const Host& host);
    std::optional<std::string> ReceiveAtMost(size_t size, Millis timeout);
    bool WaitForTls(int result, Millis timeout);

    std::shared_ptr<ssl_st> m_tls;
};

class TcpListener : public OwnedSocket {
public:
    explicit TcpListener(const Host& host, uint16_t port = 0, const std::string& ip = "");

    std::optional<TcpStream> Accept(Millis timeout = kPatience) const;
};

/// Calls `step` again and again on a thread of its own, until it returns false or this object goes. A step should wait
/// no longer than kSlice. Declare it after everything that the step uses.
class Loop {
public:
    static constexpr Millis kSlice = 20ms;
    explicit Loop(std::function<bool()> step);

private:
    std::jthread m_thread;
};

/// Answers each datagram with what `answer` returns, unless that is empty. By default it echoes.
class UdpServer {
public:
    using Answer = std::function<std::string(const Datagram&)>;
    explicit UdpServer(const Host& host, uint16_t port = 0, const std::string& ip = "", Answer answer = nullptr);

    Address Local() const { return socket.Local(); }

    const UdpSocket socket;
    Recorder<Datagram> received;

private:
    Loop m_loop;
};

/// Echoes on every connection, over TLS when given a certificate.
class TcpEcho {
public:
    explicit TcpEcho(const Host& host, uint16_t port = 0, const std::string& ip = "",
                     const Certificate* certificate = nullptr);

    Address Local() const { return m_listener.Local(); }

    Recorder<Address> clients;

private:
    bool AcceptOne(const Certificate* certificate);

    const TcpListener m_listener;
    std::list<Loop> m_connections;
    Loop m_loop;
};

} // namespace test
