// Random numbers fit for transaction ids and passwords, from one process-wide source. Any thread may call it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace PAL {

uint16_t RandomUInt16();
uint32_t RandomUInt32();
void RandomBytes(std::span<uint8_t> buffer);
// Bytes of any value, NUL included.
std::string RandomString(uint32_t length);

} // namespace PAL
