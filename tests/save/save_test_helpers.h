// Reading and building save-file bytes by hand in the save tests: the
// codec libraries are called directly, so the expected bytes never come
// from the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"
#include "resources/codecs.h"
#include "save/save_format.h"

namespace kr::save::testing {

using Bytes = std::vector<uint8_t>;

inline uint32_t U32At(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

inline Bytes Unsnappy(std::span<const uint8_t> stored) {
  namespace codecs = resources::codecs;
  size_t n = 0;
  EXPECT_EQ(codecs::SnappyUncompressedLength(stored, &n), codecs::kSnappyOk);
  Bytes out(n);
  size_t written = 0;
  EXPECT_EQ(codecs::SnappyUncompress(stored, out, &written), codecs::kSnappyOk);
  return out;
}

inline Bytes Inflate(std::span<const uint8_t> stored, size_t capacity) {
  Bytes out;
  EXPECT_EQ(resources::codecs::ZlibUncompressGrowing(stored, capacity, &out), resources::codecs::kZlibOk);
  return out;
}

inline Bytes Snappy(const Bytes& raw) {
  Bytes out(resources::codecs::SnappyCompressedLength(raw.size()));
  size_t n = 0;
  resources::codecs::SnappyCompress(raw, out, &n);
  out.resize(n);
  return out;
}

// A kind-0 body made by hand from a raw payload.
inline Bytes HandBody(uint16_t variable, const Bytes& raw, uint8_t kind = kKindVariable,
                      uint8_t format = kBlockFormat) {
  const Bytes stored = Snappy(raw);
  ByteWriter w;
  w.U8(kind);
  w.U8(format);
  w.U16(variable);
  w.U32(static_cast<uint32_t>(stored.size()));
  w.U32(static_cast<uint32_t>(raw.size()));
  w.Bytes(stored.data(), stored.size());
  return w.Take();
}

}  // namespace kr::save::testing
