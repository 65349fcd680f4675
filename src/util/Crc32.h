#pragma once
#include <cstddef>
#include <cstdint>

namespace vx {

// Standard CRC-32 (ISO-HDLC: reflected polynomial 0xEDB88320, initial value and final
// XOR 0xFFFFFFFF). Crc32Update continues a running value over more bytes, so that a
// frame can be checked piece by piece: Crc32(a+b) == Crc32Update(Crc32(a), b).
uint32_t Crc32(const void* data, size_t length);
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);

}  // namespace vx
