/*
 * Provides two outputs a pack can be written to (a growing byte vector, and a stdio file that
 * counts what it appended) and the writer that lays a pack out on either. Begin appends the header
 * and a zero-filled table sized for every name. Add appends each entry's stored bytes followed by
 * its repair record, with offsets taken from where the pack began. Finish builds the records and
 * writes them over the reserved table. Calls must come in the order Begin, one Add per name, then
 * Finish; a false result leaves its reason in error(). BuildPack runs that sequence in memory.
 */
#include "resources/pack_writer.h"

#include <algorithm>
#include <limits>
#include <new>

#include "base/hash.h"
#include "resources/codecs.h"

namespace kr::resources {

bool MemoryPackOutput::Append(std::span<const uint8_t> data) {
  bytes.insert(bytes.end(), data.begin(), data.end());
  return true;
}

bool MemoryPackOutput::Overwrite(uint64_t offset, std::span<const uint8_t> data) {
  // Only bytes already present can be replaced, and the vector never grows here. The check
  // subtracts rather than adding offset and size, so a huge offset cannot wrap around and pass.
  if (offset > bytes.size() || data.size() > bytes.size() - offset) return false;
  std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

std::unique_ptr<FilePackOutput> FilePackOutput::Create(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return nullptr;
  return std::unique_ptr<FilePackOutput>(new FilePackOutput(file, true));
}

std::unique_ptr<FilePackOutput> FilePackOutput::Over(std::FILE* file) {
  if (!file) return nullptr;
  return std::unique_ptr<FilePackOutput>(new FilePackOutput(file, false));
}

FilePackOutput::~FilePackOutput() {
  if (file_ && owned_) std::fclose(file_);
}

bool FilePackOutput::Append(std::span<const uint8_t> bytes) {
  if (!file_ || failed_) return false;
  // Each append seeks to the end first, because an earlier Overwrite leaves the file position
  // inside the file. A failed seek or short write sets failed_, and from then on every call
  // refuses.
  if (std::fseek(file_, 0, SEEK_END) != 0 ||
      (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())) {
    failed_ = true;
    return false;
  }
  // size_ counts only what this object appended; it is what size() returns and what bounds
  // Overwrite.
  size_ += bytes.size();
  return true;
}

bool FilePackOutput::Overwrite(uint64_t offset, std::span<const uint8_t> bytes) {
  if (!file_ || failed_) return false;
  // fseek takes a long, so an offset beyond its range is refused before the cast, not truncated.
  if (offset > size_ || bytes.size() > size_ - offset ||
      offset > static_cast<uint64_t>(std::numeric_limits<long>::max()))
    return false;
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
      (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())) {
    failed_ = true;
    return false;
  }
  return true;
}

bool FilePackOutput::Close() {
  // A second Close has nothing left to flush and only reports whether a write had failed.
  if (!file_) return !failed_;
  const bool flushed = std::fflush(file_) == 0;
  // A borrowed file is flushed but left open for its owner. Clearing file_ keeps the destructor
  // from closing it again.
  const bool closed = !owned_ || std::fclose(file_) == 0;
  file_ = nullptr;
  return flushed && closed && !failed_;
}

bool PackWriter::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool PackWriter::Begin(std::span<const std::string> names) {
  if (begun_) return Fail("the pack has already been begun");
  // The engine counts entries of all packs together up to 200000; a single
  // pack is held to the same bound.
  if (names.size() > kMaxPackEntries) return Fail("too many files for one pack (at most 200000)");
  uint64_t table_size = 0;
  for (const std::string& name : names) {
    if (name.empty()) return Fail("an entry has an empty name");
    if (name.size() > kMaxPackNameLength) return Fail("name longer than 255 bytes: " + name);
    table_size += kPackRecordFixedSize + name.size();
  }
  // The names are kept so that Add can take each entry's name from its position.
  names_.assign(names.begin(), names.end());
  table_size_ = static_cast<uint32_t>(table_size);
  // The pack starts after whatever the output already holds. For example, after a 500000-byte
  // executable image, base_ is 500000 and every data offset is counted from there.
  base_ = out_.size();
  PackHeader header;
  header.version = version_;
  header.entry_count = static_cast<uint32_t>(names_.size());
  header.table_size = table_size_;
  const auto header_bytes = MakePackHeader(header);
  if (!out_.Append(header_bytes)) return Fail("write failed");
  // The zero-filled placeholder keeps the first entry's data right after the table; Finish later
  // replaces it.
  const std::vector<uint8_t> table(table_size_, 0);
  if (!out_.Append(table)) return Fail("write failed");
  // Set only after both writes succeeded, so Add and Finish refuse after a failed Begin.
  begun_ = true;
  return true;
}

bool PackWriter::Add(std::span<const uint8_t> bytes, const PackEntryOptions& options) {
  if (!begun_) return Fail("entries added before the names");
  if (entries_.size() >= names_.size()) return Fail("more entries than names");
  // The n-th Add belongs to the n-th name given to Begin.
  const std::string& name = names_[entries_.size()];
  // The engine holds a file in one buffer with a 32-bit signed length.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return Fail("file larger than 2 GiB: " + name);

  PackEntry e;
  e.name = name;
  e.name_hash = options.name_hash ? *options.name_hash : MurmurHash2(name);
  e.kind = options.kind;
  e.size = static_cast<uint32_t>(bytes.size());

  std::vector<uint8_t> compressed;
  std::span<const uint8_t> stored = bytes;
  bool is_compressed = false;
  if (options.compression != PackCompression::kStored) {
    size_t written = 0;
    try {
      // ZlibCompressBound can exceed the input, so the buffer is sized in a try block and a failed
      // allocation becomes a writer error instead of an exception.
      compressed.resize(codecs::ZlibCompressBound(bytes.size()));
    } catch (const std::bad_alloc&) {
      return Fail("out of memory compressing " + name);
    }
    if (codecs::ZlibCompress(bytes, compressed, &written) != codecs::kZlibOk)
      return Fail("compression failed: " + name);
    compressed.resize(written);
    // kZlib always keeps the compressed bytes. kZlibWhenSmaller keeps them only when they are
    // shorter: 100 bytes that compress to 108 are stored plain.
    if (options.compression == PackCompression::kZlib || written < bytes.size()) {
      stored = compressed;
      is_compressed = true;
    }
  }
  e.compression = is_compressed ? kPackCompressed : kPackStored;
  // A plain entry records stored size 0, and its length is in size alone.
  e.stored_size = is_compressed ? static_cast<uint32_t>(stored.size()) : 0;
  // The data hash covers the bytes as they lie in the pack, so the compressed ones when
  // compressed.
  e.data_hash = MurmurHash2(stored.data(), stored.size());
  // The offset is relative to the pack start. The first entry's offset is therefore the header
  // size plus table_size_.
  e.data_offset = out_.size() - base_;

  // An empty entry has nothing to repair.
  const std::vector<uint8_t> record =
      options.repair_record && !stored.empty() ? MakeRepairRecord(stored) : MakeEmptyRepairRecord();
  if (!out_.Append(stored) || !out_.Append(record)) return Fail("write failed");
  // The entry is counted only once its bytes and record were written.
  entries_.push_back(std::move(e));
  return true;
}

bool PackWriter::Finish() {
  if (!begun_) return Fail("the pack was never begun");
  if (entries_.size() != names_.size()) return Fail("not every entry has been added");
  std::vector<uint8_t> table;
  table.reserve(table_size_);
  for (PackEntry& e : entries_) {
    // Each record's position is its own offset in the pack plus 4, taken as the table grows. For
    // example, after a first record of 40 bytes, the second gets kPackHeaderSize + 44.
    e.position = kPackHeaderSize + table.size() + 4;
    const std::vector<uint8_t> record = MakePackRecord(e);
    table.insert(table.end(), record.begin(), record.end());
  }
  // Overwrite takes offsets from the start of the output, so base_ is added here.
  if (!out_.Overwrite(base_ + kPackHeaderSize, table)) return Fail("write failed");
  return true;
}

std::vector<uint8_t> BuildPack(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files,
                               const PackEntryOptions& options, int32_t version) {
  MemoryPackOutput out;
  PackWriter writer(out, version);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.first);
  // Any failure returns an empty vector, and the writer's error text is dropped.
  if (!writer.Begin(names)) return {};
  for (const auto& f : files)
    if (!writer.Add(f.second, options)) return {};
  if (!writer.Finish()) return {};
  return std::move(out.bytes);
}

}  // namespace kr::resources
