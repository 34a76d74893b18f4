#include "save/save_storage.h"

#include <cerrno>
#include <memory>

#include "base/file_replace.h"
#include "base/sjis.h"

namespace kr::save {
namespace {

std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Folders made for a first save: their entries in the folders above reach
// the disk too, so the first save survives a power cut with its folder.
void SyncNewFolders(platform::Storage& storage, std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (std::string f = Parent(folder); !f.empty(); f = Parent(f)) {
    storage.SyncFolder(f);  // best effort: a folder above the game's may refuse
    if (f == "/") break;
  }
}

}  // namespace

int WriteFileSafely(platform::Storage& storage, const std::string& folder, const std::string& name,
                    std::span<const uint8_t> bytes) {
  bool created = false;
  if (const int e = storage.MakeFolders(folder, &created); e != 0) return e;
  if (created) SyncNewFolders(storage, folder);
  const std::string target = Join(folder, name);
  if (const int e = storage.ProbeWritable(target); e != 0) return e;

  // A fresh temporary beside the target; names left by interrupted saves
  // are stepped over, never written through.
  std::unique_ptr<platform::WritableFile> file;
  std::string temporary;
  int e = EEXIST;
  for (int attempt = 0; attempt < kReplacementNames && e == EEXIST; ++attempt) {
    temporary = ReplacementName(target, attempt);
    e = storage.CreateExclusive(temporary, target, &file);
  }
  if (e != 0) return e;

  e = file->Write(bytes);
  if (e == 0) e = file->Sync();
  const int closed = file->Close();
  if (e == 0) e = closed;
  if (e == 0) e = storage.Rename(temporary, target);
  if (e != 0) {
    storage.Remove(temporary);
    return e;
  }
  // The new file is in place; flushing the folder makes the rename last.
  // A file system that cannot flush folders (EINVAL) has nothing to flush.
  e = storage.SyncFolder(folder);
  return e == EINVAL ? 0 : e;
}

std::string FindFileName(platform::Storage& storage, const std::string& folder, const std::string& name) {
  std::vector<std::string> names;
  if (storage.ListFolder(folder, &names) != 0) return name;
  const std::string wanted = sjis::FromUtf8(name);
  const std::string* match = nullptr;
  for (const std::string& n : names) {
    if (n == name) return name;
    if (match == nullptr && sjis::EqualsIgnoreCase(sjis::FromUtf8(n), wanted)) match = &n;
  }
  return match != nullptr ? *match : name;
}

}  // namespace kr::save
