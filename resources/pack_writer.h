// Writes pack archives: the pack tool's writer, and the one tests build
// their packs with.
//
// The entry table sits before the data, so the names are given first
// (Begin), then each entry's bytes in the same order (Add), and Finish
// writes the table over the space Begin reserved for it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "resources/pack_format.h"

namespace kr::resources {

// Where a pack is written. Offsets are from the start of the output; a
// pack may start after bytes already in it (an executable's image).
class PackOutput {
 public:
  virtual ~PackOutput() = default;
  virtual bool Append(std::span<const uint8_t> bytes) = 0;
  virtual bool Overwrite(uint64_t offset, std::span<const uint8_t> bytes) = 0;
  virtual uint64_t size() const = 0;
};

class MemoryPackOutput final : public PackOutput {
 public:
  bool Append(std::span<const uint8_t> bytes) override;
  bool Overwrite(uint64_t offset, std::span<const uint8_t> bytes) override;
  uint64_t size() const override { return bytes.size(); }
  std::vector<uint8_t> bytes;
};

class FilePackOutput final : public PackOutput {
 public:
  // Creates (or truncates) the file; null when it cannot be opened.
  static std::unique_ptr<FilePackOutput> Create(const std::filesystem::path& path);
  // Writes into a file its caller opened and closes (the temporary file of
  // a FileReplacement); Close() then only flushes it.
  static std::unique_ptr<FilePackOutput> Over(std::FILE* file);
  ~FilePackOutput() override;
  bool Append(std::span<const uint8_t> bytes) override;
  bool Overwrite(uint64_t offset, std::span<const uint8_t> bytes) override;
  uint64_t size() const override { return size_; }
  // Flushes and closes; false when anything written was lost.
  bool Close();

 private:
  FilePackOutput(std::FILE* file, bool owned) : file_(file), owned_(owned) {}
  std::FILE* file_;
  bool owned_;
  uint64_t size_ = 0;
  bool failed_ = false;
};

enum class PackCompression {
  kStored,
  kZlib,
  kZlibWhenSmaller,  // zlib unless that does not make the bytes smaller
};

struct PackEntryOptions {
  PackCompression compression = PackCompression::kZlibWhenSmaller;
  bool repair_record = true;
  uint8_t kind = 0;  // file-kind code of the entry
  // The stored name hash; MurmurHash2 of the name when empty. Tests force
  // collisions with it.
  std::optional<uint32_t> name_hash;
};

class PackWriter {
 public:
  explicit PackWriter(PackOutput& out, int32_t version = kPackFormatVersion) : out_(out), version_(version) {}

  // Writes the header and reserves the table for these names, stored as
  // given (the engine's lower-case, backslash form is the caller's to make).
  bool Begin(std::span<const std::string> names);
  // Writes the next entry's bytes, in the order of the names.
  bool Add(std::span<const uint8_t> bytes, const PackEntryOptions& options = {});
  // Writes the table; every name must have had its bytes added.
  bool Finish();

  // What went wrong after a false result.
  const std::string& error() const { return error_; }
  // The records written so far (offsets from the pack's start).
  const std::vector<PackEntry>& entries() const { return entries_; }
  // Where the pack starts in the output.
  uint64_t base() const { return base_; }

 private:
  bool Fail(std::string message);

  PackOutput& out_;
  int32_t version_;
  std::vector<std::string> names_;
  std::vector<PackEntry> entries_;
  uint64_t base_ = 0;
  uint32_t table_size_ = 0;
  bool begun_ = false;
  std::string error_;
};

// Builds a whole pack in memory: (name, bytes) pairs with one set of options.
std::vector<uint8_t> BuildPack(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
                               const PackEntryOptions& options = {}, int32_t version = kPackFormatVersion);

}  // namespace kr::resources
