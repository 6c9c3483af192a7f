#include "Sources/pal/Random.h"

#include <cerrno>
#include <cstdlib>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sys/random.h>

namespace PAL {

namespace {

void FillFromKernel(std::span<uint8_t> buffer)
{
    while (!buffer.empty()) {
        const ssize_t count = getrandom(buffer.data(), buffer.size(), 0);
        if (count > 0)
            buffer = buffer.subspan(count);
        else if (errno != EINTR)
            std::abort(); // With no source left, going on would hand out passwords that can be guessed.
    }
}

template <typename Number>
Number Draw()
{
    Number value = 0;
    RandomBytes({reinterpret_cast<uint8_t*>(&value), sizeof(value)});
    return value;
}

} // namespace

void RandomBytes(std::span<uint8_t> buffer)
{
    // OpenSSL's generator does its own locking.
    if (buffer.empty() || RAND_bytes_ex(nullptr, buffer.data(), buffer.size(), 0) == 1)
        return;
    ERR_clear_error();
    FillFromKernel(buffer);
}

uint16_t RandomUInt16()
{
    return Draw<uint16_t>();
}

uint32_t RandomUInt32()
{
    return Draw<uint32_t>();
}

std::string RandomString(uint32_t length)
{
    std::string bytes(length, '\0');
    RandomBytes({reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()});
    return bytes;
}

} // namespace PAL
