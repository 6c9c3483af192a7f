/*
 * Moves the benchmark's packets and bulk data with poll and the socket calls alone, which gives
 * the rates the engine is compared with. For the echo rate, the server bounces datagrams in a loop
 * of its own while the calling thread plays the client, and both go through the same helper. The
 * two bulk functions share one transfer loop and have to run at the same time on the two ends, as
 * 512 MiB will not fit into socket buffers.
 */
#include "bench/BareSockets.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace bench {
namespace {

bool Ready(int descriptor, short events, test::Millis timeout = test::kPatience)
{
    // poll also returns 1 for an error or a hang-up, so true means that the next call will not
    // wait, not that it will succeed.
    pollfd entry{descriptor, events, 0};
    return poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
}

/// Waits for a datagram, and sends it back when `again`.
bool Bounce(int descriptor, bool again, test::Millis timeout)
{
    if (!Ready(descriptor, POLLIN, timeout))
        return false;
    char packet[2048];
    sockaddr_in source{};
    socklen_t sourceSize = sizeof source;
    auto* address = reinterpret_cast<sockaddr*>(&source);
    const ssize_t size = recvfrom(descriptor, packet, sizeof packet, 0, address, &sourceSize);
    if (size > 0 && again)
        sendto(descriptor, packet, size, 0, address, sourceSize);
    return size > 0;
}

template <typename Transfer>
void MoveBulk(int descriptor, short events, Transfer transfer)
{
    std::string chunk(kBulkChunk, 'x');
    for (size_t left = kBulkBytes; left > 0;) {
        // The transfer is tried first, and poll is called only on EAGAIN. MSG_NOSIGNAL turns a
        // write to a closed peer into an error instead of a SIGPIPE that ends the process.
        const ssize_t moved = transfer(descriptor, chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL);
        if (moved > 0)
            left -= moved;
        else if (moved == 0 || errno != EAGAIN || !Ready(descriptor, events))
            throw std::runtime_error("the bulk transfer broke off");
    }
}

} // namespace

double SecondsSince(test::Clock::time_point start)
{
    return std::chrono::duration<double>(test::Clock::now() - start).count();
}

double BareEchoRate(const test::Host& from, const test::Host& to, const EchoWork& work)
{
    const test::UdpSocket client(from), server(to);
    const test::Loop echo([&] {
        Bounce(server.Descriptor(), true, test::Loop::kSlice);
        return true;
    });

    const std::string packet = test::RandomBytes(work.size);
    const auto start = test::Clock::now();
    for (int sent = 0; sent < work.inFlight; ++sent)
        client.SendTo(packet, server.Local());
    // A reply goes back out only while packets are left to send. With a count of 100000 and 32 in
    // flight, replies 0 to 99967 are sent again, and the last 32 are just counted.
    for (int received = 0; received < work.count; ++received)
        if (!Bounce(client.Descriptor(), received + work.inFlight < work.count, test::kPatience))
            throw std::runtime_error("a bare packet was lost");
    return work.count / SecondsSince(start);
}

void SendBulk(const test::TcpStream& stream)
{
    MoveBulk(stream.Descriptor(), POLLOUT, send);
}

void ReceiveBulk(const test::TcpStream& stream)
{
    MoveBulk(stream.Descriptor(), POLLIN, recv);
}

} // namespace bench
