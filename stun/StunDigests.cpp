#include "stun/StunDigests.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

constexpr std::array<uint32_t, 256> kCrcTable = [] {
    constexpr uint32_t kReflectedPolynomial = 0xEDB88320;
    std::array<uint32_t, 256> table{};
    for (uint32_t byte = 0; byte < table.size(); ++byte) {
        uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? crc >> 1 ^ kReflectedPolynomial : crc >> 1;
        table[byte] = crc;
    }
    return table;
}();

} // namespace

std::optional<Md5Digest> ComputeMd5(std::span<const uint8_t> data)
{
    Md5Digest digest;
    if (EVP_Digest(data.data(), data.size(), digest.data(), nullptr, EVP_md5(), nullptr) != 1)
        return std::nullopt;
    return digest;
}

std::optional<Sha1Digest> ComputeHmacSha1(std::span<const uint8_t> key, std::span<const uint8_t> data)
{
    // To OpenSSL a null key is not an empty one.
    const void* const pKey = key.empty() ? static_cast<const void*>("") : key.data();
    Sha1Digest digest;
    if (!HMAC(EVP_sha1(), pKey, static_cast<int>(key.size()), data.data(), data.size(), digest.data(), nullptr))
        return std::nullopt;
    return digest;
}

uint32_t Crc32(std::span<const uint8_t> data)
{
    uint32_t crc = 0xFFFFFFFF;
    for (const uint8_t byte : data)
        crc = kCrcTable[(crc ^ byte) & 0xFF] ^ crc >> 8;
    return ~crc;
}

bool SecretsEqual(std::span<const uint8_t> left, std::span<const uint8_t> right)
{
    return left.size() == right.size() && CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}
