/*
 * Keeps two maps from path to a shared inode: names_, which is what the running system sees, and
 * on_disk_, which is what survives a crash. Each inode holds its current bytes and the bytes last
 * synced. Storage operations change only names_ and the current bytes. A file's Sync makes its
 * bytes durable, SyncFolder copies a folder's direct entries into on_disk_, and Crash rebuilds
 * both maps from on_disk_. FaultyStorage passes each operation, and each call on the files it
 * opens, through one counter that decides which call fails.
 */
#include "platform/memory_storage.h"

#include <algorithm>
#include <utility>

namespace kr::platform {
namespace {

// Keeps a lone "/", so "a/b//" becomes "a/b" and "/" stays "/". Every lookup goes through this, so
// "x/" and "x" name the same entry.
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "/a/b" gives "/a", "/a" gives "/", and a name with no slash gives "". "/" is its own parent,
// which is why code that lists children skips the folder itself.
std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

class MemoryFile final : public WritableFile {
 public:
  explicit MemoryFile(std::shared_ptr<MemoryStorage::Inode> inode) : inode_(std::move(inode)) {}
  // Appends to the shared inode, so the running system sees the write at once, under any new name
  // a rename has given it. Only Sync makes the bytes survive Crash.
  int Write(std::span<const uint8_t> bytes) override {
    if (!inode_) return EBADF;
    inode_->data.insert(inode_->data.end(), bytes.begin(), bytes.end());
    return 0;
  }
  int Sync() override {
    if (!inode_) return EBADF;
    inode_->durable = inode_->data;
    return 0;
  }
  int Close() override {
    if (!inode_) return EBADF;
    inode_.reset();
    return 0;
  }

 private:
  std::shared_ptr<MemoryStorage::Inode> inode_;
};

namespace {

// What the file held when it was opened.
class MemoryReadable final : public ReadableFile {
 public:
  // Takes a copy at open time, so later writes or a Crash do not change what this reader returns.
  explicit MemoryReadable(std::vector<uint8_t> data) : data_(std::move(data)) {}
  uint64_t size() const override { return data_.size(); }
  int ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    // A read must fit wholly inside the copy. The test uses size - offset so it cannot overflow.
    // Example: size 10, offset 8, 3 bytes wanted gives 2 < 3, so the result is EIO.
    if (offset > data_.size() || data_.size() - offset < out.size()) return EIO;
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return 0;
  }

 private:
  std::vector<uint8_t> data_;
};

class FaultyReadable final : public ReadableFile {
 public:
  FaultyReadable(FaultyStorage& owner, std::unique_ptr<ReadableFile> inner) : owner_(owner), inner_(std::move(inner)) {}
  uint64_t size() const override { return inner_->size(); }
  int ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    return owner_.Fails("readat") ? owner_.error() : inner_->ReadAt(offset, out);
  }

 private:
  FaultyStorage& owner_;
  std::unique_ptr<ReadableFile> inner_;
};

}  // namespace

MemoryStorage::MemoryStorage() {
  // Both maps start with "" and "/" so every path has an existing top ancestor; the recursion in
  // MakeFolders and the loop in Put stop there.
  for (Entries* e : {&names_, &on_disk_}) e->folders = {"", "/"};
}

int MemoryStorage::OpenRead(const std::string& path, std::unique_ptr<ReadableFile>* out) {
  const std::string p = Trimmed(path);
  if (names_.folders.count(p)) return EISDIR;
  auto it = names_.files.find(p);
  if (it == names_.files.end()) return ENOENT;
  *out = std::make_unique<MemoryReadable>(it->second->data);
  return 0;
}

int MemoryStorage::ListFolder(const std::string& folder, std::vector<std::string>* names) {
  const std::string f = Trimmed(folder);
  if (!names_.folders.count(f)) return names_.files.count(f) ? ENOTDIR : ENOENT;
  auto add = [&](const std::string& p) {
    // Only direct children are listed, with the folder's prefix and slash cut off; for example,
    // "/a/x" is listed under "/a" as "x".
    if (p != f && Parent(p) == f) names->push_back(p.substr(f == "/" ? 1 : f.size() + 1));
  };
  for (const auto& [p, inode] : names_.files) add(p);
  for (const auto& p : names_.folders) add(p);
  return 0;
}

int MemoryStorage::MakeFolders(const std::string& folder, bool* created) {
  const std::string f = Trimmed(folder);
  if (names_.folders.count(f)) return 0;
  if (names_.files.count(f)) return ENOTDIR;
  // Recurses up to the first folder that exists, then adds the missing ones from the top down. For
  // example, "/a/b" with only "/" present adds "/a" and then "/a/b". *created is only ever set to
  // true here.
  if (const int e = MakeFolders(Parent(f), created); e != 0) return e;
  // New folders enter names_ only and survive Crash only after SyncFolder of their parent.
  names_.folders.insert(f);
  *created = true;
  return 0;
}

int MemoryStorage::ProbeWritable(const std::string& path) {
  const std::string p = Trimmed(path);
  if (names_.folders.count(p)) return EISDIR;
  auto it = names_.files.find(p);
  if (it == names_.files.end()) return 0;
  return it->second->read_only ? EACCES : 0;
}

int MemoryStorage::CreateExclusive(const std::string& path, const std::string& like,
                                   std::unique_ptr<WritableFile>* out) {
  const std::string p = Trimmed(path);
  if (names_.files.count(p) || names_.folders.count(p)) return EEXIST;
  if (!names_.folders.count(Parent(p))) return ENOENT;
  auto inode = std::make_shared<Inode>();
  // An existing file named `like` passes on its read-only flag. The new name lives only in names_
  // until its folder is synced.
  if (auto it = names_.files.find(Trimmed(like)); !like.empty() && it != names_.files.end())
    inode->read_only = it->second->read_only;
  names_.files[p] = inode;
  *out = std::make_unique<MemoryFile>(inode);
  return 0;
}

int MemoryStorage::Rename(const std::string& from, const std::string& to) {
  const std::string a = Trimmed(from), b = Trimmed(to);
  auto it = names_.files.find(a);
  if (it == names_.files.end()) return ENOENT;
  if (names_.folders.count(b)) return EISDIR;
  if (!names_.folders.count(Parent(b))) return ENOENT;
  std::shared_ptr<Inode> inode = it->second;
  names_.files.erase(it);
  // The inode moves to the new name and replaces any file already there, so open writers keep
  // writing to it.
  names_.files[b] = std::move(inode);
  return 0;
}

int MemoryStorage::SyncFolder(const std::string& folder) {
  const std::string f = Trimmed(folder);
  if (!names_.folders.count(f)) return ENOENT;
  // The folder's entries on the disk become what the system sees now.
  for (auto it = on_disk_.files.begin(); it != on_disk_.files.end();)
    it = Parent(it->first) == f ? on_disk_.files.erase(it) : std::next(it);
  for (auto it = on_disk_.folders.begin(); it != on_disk_.folders.end();)
    it = Parent(*it) == f && *it != f ? on_disk_.folders.erase(it) : std::next(it);
  // Only direct children of f are copied, and f itself is skipped because "/" is its own parent.
  // File contents are untouched here; only each file's Sync makes them durable.
  for (const auto& [p, inode] : names_.files)
    if (Parent(p) == f) on_disk_.files[p] = inode;
  for (const auto& p : names_.folders)
    if (Parent(p) == f && p != f) on_disk_.folders.insert(p);
  return 0;
}

int MemoryStorage::Remove(const std::string& path) {
  const std::string p = Trimmed(path);
  if (names_.folders.count(p)) return EISDIR;
  // The name leaves names_ only, so without a SyncFolder the file comes back on Crash with its
  // synced bytes.
  return names_.files.erase(p) != 0 ? 0 : ENOENT;
}

void MemoryStorage::Put(const std::string& path, std::vector<uint8_t> bytes) {
  const std::string p = Trimmed(path);
  // Adds each missing ancestor to both maps; the loop ends at "" or "/", which always exist.
  for (std::string f = Parent(p); !names_.folders.count(f); f = Parent(f)) {
    names_.folders.insert(f);
    on_disk_.folders.insert(f);
  }
  auto inode = std::make_shared<Inode>();
  inode->data = std::move(bytes);
  inode->durable = inode->data;
  names_.files[p] = inode;
  on_disk_.files[p] = inode;
}

std::vector<uint8_t> MemoryStorage::Contents(const std::string& path) const {
  auto it = names_.files.find(Trimmed(path));
  return it == names_.files.end() ? std::vector<uint8_t>() : it->second->data;
}

void MemoryStorage::SetReadOnly(const std::string& path, bool read_only) {
  auto it = names_.files.find(Trimmed(path));
  if (it != names_.files.end()) it->second->read_only = read_only;
}

void MemoryStorage::Crash() {
  // A folder whose own entry never reached the disk is gone with all it
  // holds, whatever was synced inside it.
  auto reachable = [&](std::string p) {
    // Every ancestor below the roots must be on disk: "/a/b/f" needs both "/a/b" and "/a".
    for (p = Parent(p); p != "" && p != "/"; p = Parent(p))
      if (!on_disk_.folders.count(p)) return false;
    return true;
  };
  Entries after;
  after.folders = {"", "/"};
  for (const auto& p : on_disk_.folders)
    if (reachable(p)) after.folders.insert(p);
  for (const auto& [p, inode] : on_disk_.files) {
    if (!reachable(p)) continue;
    // Open writers and later reads see this rollback too, since they share the inode.
    inode->data = inode->durable;
    after.files[p] = inode;
  }
  // Files that only the running system knew lose what was never synced too.
  for (const auto& [p, inode] : names_.files) inode->data = inode->durable;
  // names_ takes its copy before on_disk_ takes the moved set, so the two maps end up equal.
  names_ = after;
  on_disk_ = std::move(after);
}

// --- FaultyStorage -----------------------------------------------------------

namespace {

class FaultyFile final : public WritableFile {
 public:
  FaultyFile(FaultyStorage& owner, std::unique_ptr<WritableFile> inner) : owner_(owner), inner_(std::move(inner)) {}
  int Write(std::span<const uint8_t> bytes) override {
    return owner_.Fails("write") ? owner_.error() : inner_->Write(bytes);
  }
  int Sync() override { return owner_.Fails("sync") ? owner_.error() : inner_->Sync(); }
  int Close() override {
    // A failed close has released the file all the same.
    if (owner_.Fails("close")) {
      inner_->Close();
      return owner_.error();
    }
    return inner_->Close();
  }

 private:
  FaultyStorage& owner_;
  std::unique_ptr<WritableFile> inner_;
};

}  // namespace

bool FaultyStorage::Fails(const char* name) {
  log_.push_back(name);
  // Every call is logged and counted, whether it fails or not. A call fails when its index equals
  // fail_at_, when stop is set and an earlier call has failed, or when its name matches a pending
  // FailNext. Any failure clears that pending name. Example: FailAt(2, EIO, true) lets calls 0 and
  // 1 through, then fails call 2 and every call after it.
  const int index = count_++;
  if (index == fail_at_ || (stop_ && failed_) || (!fail_name_.empty() && fail_name_ == name)) {
    fail_name_.clear();
    failed_ = true;
    return true;
  }
  return false;
}

int FaultyStorage::OpenRead(const std::string& path, std::unique_ptr<ReadableFile>* out) {
  // A failing open never reaches the inner storage and leaves *out unchanged. A successful open
  // wraps the reader so its reads are counted too.
  if (Fails("open")) return error_;
  std::unique_ptr<ReadableFile> file;
  const int e = inner_.OpenRead(path, &file);
  if (e == 0) *out = std::make_unique<FaultyReadable>(*this, std::move(file));
  return e;
}
int FaultyStorage::ListFolder(const std::string& folder, std::vector<std::string>* names) {
  return Fails("list") ? error_ : inner_.ListFolder(folder, names);
}
int FaultyStorage::MakeFolders(const std::string& folder, bool* created) {
  return Fails("mkdir") ? error_ : inner_.MakeFolders(folder, created);
}
int FaultyStorage::ProbeWritable(const std::string& path) {
  return Fails("probe") ? error_ : inner_.ProbeWritable(path);
}
int FaultyStorage::CreateExclusive(const std::string& path, const std::string& like,
                                   std::unique_ptr<WritableFile>* out) {
  if (Fails("create")) return error_;
  std::unique_ptr<WritableFile> file;
  const int e = inner_.CreateExclusive(path, like, &file);
  if (e == 0) *out = std::make_unique<FaultyFile>(*this, std::move(file));
  return e;
}
int FaultyStorage::Rename(const std::string& from, const std::string& to) {
  return Fails("rename") ? error_ : inner_.Rename(from, to);
}
int FaultyStorage::SyncFolder(const std::string& folder) {
  return Fails("syncdir") ? error_ : inner_.SyncFolder(folder);
}
int FaultyStorage::Remove(const std::string& path) { return Fails("remove") ? error_ : inner_.Remove(path); }

}  // namespace kr::platform
