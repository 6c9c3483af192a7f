/*
 * Gives tests plain sockets inside a chosen host, with TLS on the server's side of a stream, and
 * small servers that run on their own threads. The sockets are non-blocking, so operations that
 * wait do so in poll with a timeout. TcpStream switches between OpenSSL and plain calls depending
 * on whether AcceptTls has set m_tls. UdpServer and TcpEcho repeat short steps in a Loop, so that
 * destroying them stops and joins their threads promptly.
 */
#include "tests/support/Sockets.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <random>
#include <system_error>
#include <utility>

namespace test {
namespace {

constexpr size_t kLargestRead = 65536;
// Close-on-exec keeps these sockets out of the programs that a test starts; an inherited copy
// would hold a connection open after Close.
constexpr int kSocketFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;

struct NativeAddress {
    NativeAddress() = default;
    explicit NativeAddress(const Address& address) : value{.sin_family = AF_INET, .sin_port = htons(address.port)}
    {
        inet_pton(AF_INET, address.ip.c_str(), &value.sin_addr);
    }
    sockaddr* Pointer() { return reinterpret_cast<sockaddr*>(&value); }
    Address ToAddress() const
    {
        char text[INET_ADDRSTRLEN];
        return {inet_ntop(AF_INET, &value.sin_addr, text, sizeof text), ntohs(value.sin_port)};
    }

    sockaddr_in value{};
    // Goes in as the room available and comes back as the length written, as getsockname and
    // recvfrom require.
    socklen_t size = sizeof value;
};

void SetOption(int descriptor, int level, int name, int value)
{
    setsockopt(descriptor, level, name, &value, sizeof value);
}

/// OpenSSL writes without MSG_NOSIGNAL. The signal stays at its default for the process, so that one raised by the
/// library still ends the test.
class NoSigpipe {
public:
    NoSigpipe()
    {
        sigemptyset(&m_sigpipe);
        sigaddset(&m_sigpipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_sigpipe, &m_previous);
        // SSL_get_error also looks at this thread's error queue, so an old entry could make a mere
        // "try again" look like a failure.
        ERR_clear_error();
    }
    ~NoSigpipe()
    {
        const timespec now{};
        // Takes a SIGPIPE that is pending, without waiting. Left pending, it would be delivered as
        // soon as the old mask returns and would end the process.
        sigtimedwait(&m_sigpipe, nullptr, &now);
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }

private:
    sigset_t m_sigpipe;
    sigset_t m_previous;
};

} // namespace

void PrintTo(const Address& address, std::ostream* out)
{
    *out << address.ToString();
}

std::string RandomBytes(size_t size, unsigned seed)
{
    // The generator's sequence is fixed by the standard, so a seed gives the same bytes on each
    // run.
    std::minstd_rand random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random() >> 8);
    return bytes;
}

std::string FromHex(std::string_view hex)
{
    std::string digits(hex);
    std::erase_if(digits, [](char c) { return std::isspace(c); });
    std::string bytes;
    // "80 7f" becomes "807f" and is read as 80 and 7f. An odd last digit makes a byte of its own,
    // and text that is not hex throws.
    for (size_t at = 0; at < digits.size(); at += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(at, 2), nullptr, 16));
    return bytes;
}

// A socket belongs to the namespace in which it is created, so only that call runs inside the
// host. Binding, sending and receiving then work from any thread.
OwnedSocket::OwnedSocket(const Host& host, int type, uint16_t port, const std::string& ip)
    : m_descriptor(host.Run([&] { return socket(AF_INET, type | kSocketFlags, 0); }))
{
    if (type == SOCK_STREAM) {
        // Lets a listener take its port again while old connections on it are still in TIME_WAIT.
        SetOption(m_descriptor, SOL_SOCKET, SO_REUSEADDR, 1);
        SetOption(m_descriptor, IPPROTO_TCP, TCP_NODELAY, 1);
    } else {
        SetOption(m_descriptor, SOL_SOCKET, SO_RCVBUF, 1 << 20);
    }
    NativeAddress local({ip.empty() ? host.Ip() : ip, port});
    if (bind(m_descriptor, local.Pointer(), local.size) != 0) {
        // Close may change errno, so it is saved first. The destructor does not run for a
        // constructor that throws, hence the explicit Close.
        const int error = errno;
        Close();
        throw std::system_error(error, std::generic_category(), "bind " + local.ToAddress().ToString());
    }
}

OwnedSocket::OwnedSocket(OwnedSocket&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}

OwnedSocket::~OwnedSocket()
{
    Close();
}

Address OwnedSocket::Local() const
{
    NativeAddress address;
    getsockname(m_descriptor, address.Pointer(), &address.size);
    return address.ToAddress();
}

void OwnedSocket::Close()
{
    // Leaves -1 behind, so a second Close or the destructor after it does nothing. A moved-from
    // socket is in the same state.
    if (m_descriptor >= 0)
        close(std::exchange(m_descriptor, -1));
}

bool OwnedSocket::WaitFor(short events, Millis timeout) const
{
    pollfd entry{m_descriptor, events, 0};
    // Errors and hang-ups also make poll return a positive number, so true means that the next
    // call will not block, not that it will succeed. A signal restarts the wait with the full
    // timeout.
    return TEMP_FAILURE_RETRY(poll(&entry, 1, static_cast<int>(timeout.count()))) > 0;
}

UdpSocket::UdpSocket(const Host& host, uint16_t port, const std::string& ip) : OwnedSocket(host, SOCK_DGRAM, port, ip)
{}

void UdpSocket::SendTo(std::string_view data, const Address& to) const
{
    NativeAddress address(to);
    sendto(Descriptor(), data.data(), data.size(), 0, address.Pointer(), address.size);
}

std::optional<Datagram> UdpSocket::Receive(Millis timeout) const
{
    if (!WaitFor(POLLIN, timeout))
        return std::nullopt;
    char buffer[kLargestRead];
    NativeAddress from;
    const ssize_t size = recvfrom(Descriptor(), buffer, sizeof buffer, 0, from.Pointer(), &from.size);
    // A size of 0 is an empty datagram and is still returned.
    if (size < 0)
        return std::nullopt;
    return Datagram{std::string(buffer, size), from.ToAddress()};
}

TcpStream::TcpStream(const Host& host) : OwnedSocket(host, SOCK_STREAM, 0, "") {}

std::optional<TcpStream> TcpStream::Connect(const Host& host, const Address& to, Millis timeout)
{
    TcpStream stream(host);
    NativeAddress address(to);
    if (connect(stream.Descriptor(), address.Pointer(), address.size) != 0 && errno != EINPROGRESS)
        return std::nullopt;
    // A refused connection becomes writable too. Remote tells the two apart: without a peer
    // getpeername fails and leaves the zeroed address, whose port is 0.
    if (!stream.WaitFor(POLLOUT, timeout) || stream.Remote().port == 0)
        return std::nullopt;
    return stream;
}

bool TcpStream::AcceptTls(const Certificate& certificate, int maxVersion)
{
    const std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_set_max_proto_version(context.get(), maxVersion);
    SSL_CTX_use_certificate_file(context.get(), certificate.certificatePath.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context.get(), certificate.keyPath.c_str(), SSL_FILETYPE_PEM);
    // SSL_new takes its own reference to the context, so the local one may go when this method
    // returns.
    m_tls.reset(SSL_new(context.get()), SSL_free);
    SSL_set_fd(m_tls.get(), Descriptor());

    const NoSigpipe guard;
    int result = 0;
    // On a non-blocking socket the handshake stops whenever it needs the peer, and is called again
    // once the socket is ready. The deadline applies to each wait, not to the whole handshake.
    while ((result = SSL_accept(m_tls.get())) != 1)
        if (!WaitForTls(result, kPatience))
            return false;
    return true;
}

std::string TcpStream::TlsServerName() const
{
    const char* name = SSL_get_servername(m_tls.get(), TLSEXT_NAMETYPE_host_name);
    // The name is null when the client sent none.
    return name ? name : "";
}

bool TcpStream::WaitForTls(int result, Millis timeout)
{
    switch (SSL_get_error(m_tls.get(), result)) {
    case SSL_ERROR_WANT_READ: return WaitFor(POLLIN, timeout);
    case SSL_ERROR_WANT_WRITE: return WaitFor(POLLOUT, timeout);
    default: return false;
    }
}

bool TcpStream::Send(std::string_view data, Millis timeout)
{
    const NoSigpipe guard;
    // Each pass may send just a part. After a failed try `data` is unchanged, as OpenSSL demands
    // that a write be repeated with the same buffer and length. The timeout counts for each wait
    // anew.
    while (!data.empty()) {
        const ssize_t sent = m_tls ? SSL_write(m_tls.get(), data.data(), static_cast<int>(data.size()))
                                   : send(Descriptor(), data.data(), data.size(), 0);
        if (sent > 0)
            data.remove_prefix(sent);
        else if (m_tls ? !WaitForTls(static_cast<int>(sent), timeout) : (errno != EAGAIN || !WaitFor(POLLOUT, timeout)))
            return false;
    }
    return true;
}

std::optional<std::string> TcpStream::ReceiveAtMost(size_t size, Millis timeout)
{
    const NoSigpipe guard;
    char buffer[kLargestRead];
    size = std::min(size, sizeof buffer);
    // Reads before it waits, because OpenSSL may already hold decrypted bytes that poll cannot
    // see; waiting first could run to the deadline with data at hand.
    do {
        const ssize_t got =
            m_tls ? SSL_read(m_tls.get(), buffer, static_cast<int>(size)) : recv(Descriptor(), buffer, size, 0);
        if (got > 0)
            return std::string(buffer, got);
        const bool nothingYet = m_tls ? SSL_get_error(m_tls.get(), static_cast<int>(got)) == SSL_ERROR_WANT_READ
                                      : got < 0 && errno == EAGAIN;
        // An error such as a reset is reported like the end of the stream.
        if (!nothingYet)
            return "";
    } while (WaitFor(POLLIN, timeout));
    return std::nullopt;
}

std::optional<std::string> TcpStream::Receive(Millis timeout)
{
    return ReceiveAtMost(kLargestRead, timeout);
}

std::string TcpStream::ReceiveExactly(size_t size, Millis timeout)
{
    std::string data;
    while (data.size() < size) {
        // Asks only for what is missing: of 10 bytes, after 4 have come, the next call takes at
        // most 6 and leaves the rest in the stream.
        const std::string more = ReceiveAtMost(size - data.size(), timeout).value_or("");
        if (more.empty())
            break;
        data += more;
    }
    return data;
}

std::string TcpStream::ReceiveThrough(std::string_view ending, Millis timeout)
{
    std::string data;
    while (!data.ends_with(ending)) {
        // Single bytes keep it from reading past the ending: from "ab\r\ncd" with "\r\n" it takes
        // "ab\r\n", and "cd" stays for the next call.
        const std::string more = ReceiveExactly(1, timeout);
        if (more.empty())
            break;
        data += more;
    }
    return data;
}

void TcpStream::Reset()
{
    // Lingering for zero seconds makes close discard unsent data and send RST in place of FIN.
    const linger atOnce{1, 0};
    setsockopt(Descriptor(), SOL_SOCKET, SO_LINGER, &atOnce, sizeof atOnce);
    Close();
}

Address TcpStream::Remote() const
{
    NativeAddress address;
    getpeername(Descriptor(), address.Pointer(), &address.size);
    return address.ToAddress();
}

TcpListener::TcpListener(const Host& host, uint16_t port, const std::string& ip)
    : OwnedSocket(host, SOCK_STREAM, port, ip)
{
    listen(Descriptor(), SOMAXCONN);
}

std::optional<TcpStream> TcpListener::Accept(Millis timeout) const
{
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again.
    const int connection = WaitFor(POLLIN, timeout) ? accept4(Descriptor(), nullptr, nullptr, kSocketFlags) : -1;
    if (connection < 0)
        return std::nullopt;
    return TcpStream(connection);
}

Loop::Loop(std::function<bool()> step)
    : m_thread([step = std::move(step)](const std::stop_token& stop) {
          // The jthread's destructor requests a stop and joins, so destroying a Loop lasts until
          // the current step returns.
          while (!stop.stop_requested() && step()) {
          }
      })
{}

UdpServer::UdpServer(const Host& host, uint16_t port, const std::string& ip, Answer answer)
    : socket(host, port, ip), m_loop([this, answer = std::move(answer)] {
          if (const auto datagram = socket.Receive(Loop::kSlice)) {
              // Recorded before the reply goes out, so a test that has the reply also finds the
              // datagram in `received`.
              received.Add(*datagram);
              if (const std::string reply = answer ? answer(*datagram) : datagram->data; !reply.empty())
                  socket.SendTo(reply, datagram->from);
          }
          return true;
      })
{}

TcpEcho::TcpEcho(const Host& host, uint16_t port, const std::string& ip, const Certificate* certificate)
    : m_listener(host, port, ip), m_loop([this, certificate] { return AcceptOne(certificate); })
{}

bool TcpEcho::AcceptOne(const Certificate* certificate)
{
    auto accepted = m_listener.Accept(Loop::kSlice);
    if (!accepted)
        return true;
    clients.Add(accepted->Remote());
    // The stream is held by shared_ptr because std::function needs a copyable callable and a
    // TcpStream can only be moved. Each connection has its own thread, so a slow handshake does
    // not hold up accepting. Finished ones stay in the list until the TcpEcho goes; m_loop,
    // declared last, is joined before the list is destroyed.
    m_connections.emplace_back([stream = std::make_shared<TcpStream>(std::move(*accepted)), certificate]() mutable {
        // The exchange clears the captured pointer, so the handshake runs in the first step alone.
        if (certificate && !stream->AcceptTls(*std::exchange(certificate, nullptr)))
            return false;
        const auto data = stream->Receive(Loop::kSlice);
        // Silence during a slice keeps the loop going; an empty read, meaning the end of the
        // stream, or a failed send ends it.
        return !data || (!data->empty() && stream->Send(*data));
    });
    return true;
}

} // namespace test
