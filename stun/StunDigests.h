// The digests behind MESSAGE-INTEGRITY and FINGERPRINT. They keep no state: any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

using Md5Digest = std::array<uint8_t, 16>;
using Sha1Digest = std::array<uint8_t, 20>;

// None when OpenSSL refuses the algorithm.
std::optional<Md5Digest> ComputeMd5(std::span<const uint8_t> data);
std::optional<Sha1Digest> ComputeHmacSha1(std::span<const uint8_t> key, std::span<const uint8_t> data);
uint32_t Crc32(std::span<const uint8_t> data);
// Its time does not tell where the first difference lies.
bool SecretsEqual(std::span<const uint8_t> left, std::span<const uint8_t> right);
