// The yardstick: the benchmark's work done with nothing but sockets, between two hosts of the test network.
#pragma once

#include "tests/support/Sockets.h"

namespace bench {

/// So many packets of one size go to an echo and back, `inFlight` at a time.
struct EchoWork {
    size_t size;
    int count;
    int inFlight;
};

constexpr size_t kBulkChunk = 65536;
constexpr size_t kBulkBytes = size_t{512} << 20;

double SecondsSince(test::Clock::time_point start);

/// Packets a second, with a thread in poll at each end.
double BareEchoRate(const test::Host& from, const test::Host& to, const EchoWork& work);

/// One end of a bulk transfer of kBulkBytes.
void SendBulk(const test::TcpStream& stream);
void ReceiveBulk(const test::TcpStream& stream);

} // namespace bench
