// Save files on disk: written so that at every instant either the old file
// or the new one is there, whole. The complete new file goes to a fresh
// temporary file in the same folder, is flushed to the disk, renamed over
// the old one, and the folder is flushed so the rename itself survives a
// power cut. A write that fails on the way leaves the old file byte for byte
// as it was and removes the temporary file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/storage.h"

namespace kr::save {

// Writes `bytes` as the file `name` of `folder` (host paths), creating the
// folder (and the folders above it) when it is missing. Returns 0 or the
// <cerrno> number of the step that failed. A file the user made read-only
// is not replaced (EACCES).
int WriteFileSafely(platform::Storage& storage, const std::string& folder, const std::string& name,
                    std::span<const uint8_t> bytes);

// The name under which `name` is found in `folder`: the name itself when a
// file of that name exists or none matches, otherwise the first entry that
// equals it without regard to the case of ASCII letters (names compared as
// Shift-JIS, as the engine compares file names).
std::string FindFileName(platform::Storage& storage, const std::string& folder, const std::string& name);

}  // namespace kr::save
