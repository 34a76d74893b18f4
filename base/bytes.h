// Bounds-checked little-endian reading and writing of file images. Every
// reader of outside data goes through ByteReader, so a truncated or damaged
// file ends in a failed read instead of a read past the buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}
  ByteReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data), size) {}

  size_t size() const { return data_.size(); }
  size_t pos() const { return pos_; }
  size_t remaining() const { return pos_ <= data_.size() ? data_.size() - pos_ : 0; }
  // Sticky failure flag: set by any read past the end; later reads return 0.
  bool failed() const { return failed_; }
  bool Seek(size_t pos) {
    if (pos > data_.size()) return Fail();
    pos_ = pos;
    return true;
  }
  bool Skip(size_t n) { return n <= remaining() ? (pos_ += n, true) : Fail(); }

  uint8_t U8() { return static_cast<uint8_t>(Read(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Read(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Read(4)); }
  uint64_t U64() { return Read(8); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t I64() { return static_cast<int64_t>(U64()); }
  double F64() {
    uint64_t v = U64();
    double d;
    std::memcpy(&d, &v, sizeof d);
    return d;
  }
  // Returns a view of the next n bytes, or an empty view after a failure.
  std::span<const uint8_t> Bytes(size_t n) {
    if (n > remaining()) {
      Fail();
      return {};
    }
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  std::string_view Text(size_t n) {
    auto b = Bytes(n);
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }
  // A NUL-terminated text; fails when no terminator lies within the data.
  std::string_view CString() {
    const uint8_t* start = data_.data() + pos_;
    size_t n = remaining();
    const void* nul = n ? std::memchr(start, 0, n) : nullptr;
    if (!nul) {
      Fail();
      return {};
    }
    size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - start);
    pos_ += len + 1;
    return {reinterpret_cast<const char*>(start), len};
  }

 private:
  bool Fail() {
    failed_ = true;
    pos_ = data_.size();
    return false;
  }
  uint64_t Read(size_t n) {
    if (n > remaining()) {
      Fail();
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Appends little-endian values; used by the tools that write engine files
// and by tests that build files byte by byte.
class ByteWriter {
 public:
  void U8(uint8_t v) { buf_.push_back(v); }
  void U16(uint16_t v) { Put(v, 2); }
  void U32(uint32_t v) { Put(v, 4); }
  void U64(uint64_t v) { Put(v, 8); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void I64(int64_t v) { U64(static_cast<uint64_t>(v)); }
  void F64(double d) {
    uint64_t v;
    std::memcpy(&v, &d, sizeof v);
    U64(v);
  }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    buf_.insert(buf_.end(), b, b + n);
  }
  void Text(std::string_view s) { Bytes(s.data(), s.size()); }
  void CString(std::string_view s) {
    Text(s);
    U8(0);
  }
  void Zeros(size_t n) { buf_.insert(buf_.end(), n, 0); }
  // Overwrites a u32 already written at `pos`.
  void PatchU32(size_t pos, uint32_t v) {
    for (int i = 0; i < 4; ++i) buf_[pos + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  }
  size_t size() const { return buf_.size(); }
  const std::vector<uint8_t>& data() const { return buf_; }
  std::vector<uint8_t> Take() { return std::move(buf_); }

 private:
  void Put(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t> buf_;
};

}  // namespace kr
