// The two hashes the engine's data formats share: MurmurHash2 over names,
// labels and pack entries, and CRC-32 for repair records and the script key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kr {

// MurmurHash2 (multiplier 0x5bd1e995, shift 24); the starting value is
// seed ^ length, tail bytes are taken unsigned.
uint32_t MurmurHash2(const void* data, size_t length, uint32_t seed = 0);
inline uint32_t MurmurHash2(std::string_view s, uint32_t seed = 0) {
  return MurmurHash2(s.data(), s.size(), seed);
}

// CRC-32 with the reflected polynomial 0xEDB88320, initial value and final
// inversion all ones. `Crc32Update` continues a running value (start with 0).
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);
inline uint32_t Crc32(const void* data, size_t length) { return Crc32Update(0, data, length); }
inline uint32_t Crc32(std::string_view s) { return Crc32(s.data(), s.size()); }

}  // namespace kr
