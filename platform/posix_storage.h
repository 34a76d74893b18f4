// Storage over POSIX files: open with O_EXCL for new files, fsync for files
// and folders, rename(2) for the atomic replacement.
#pragma once

#include "platform/storage.h"

namespace kr::platform {

class PosixStorage final : public Storage {
 public:
  int OpenRead(const std::string& path, std::unique_ptr<ReadableFile>* out) override;
  int ListFolder(const std::string& folder, std::vector<std::string>* names) override;
  int MakeFolders(const std::string& folder, bool* created) override;
  int ProbeWritable(const std::string& path) override;
  int CreateExclusive(const std::string& path, const std::string& like, std::unique_ptr<WritableFile>* out) override;
  int Rename(const std::string& from, const std::string& to) override;
  int SyncFolder(const std::string& folder) override;
  int Remove(const std::string& path) override;
};

}  // namespace kr::platform
