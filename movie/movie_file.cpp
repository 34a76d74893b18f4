/*
 * Serves the in-memory movie file to the decoder's read and size callbacks, finds a script's movie
 * through the file layer, and tells the MPEG kind of a loose file from its first five bytes.
 */
#include "movie/movie_file.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace kr::movie {

int32_t MovieData::Read(const void* data, void* destination, int32_t offset, int32_t count) {
  const auto& bytes = static_cast<const MovieData*>(data)->bytes;
  // A negative offset, a count of zero or less, or an offset at or past the end reads nothing; a
  // read crossing the end is cut short, so 10 bytes at offset 95 of 100 give 5.
  if (offset < 0 || count <= 0 || static_cast<size_t>(offset) >= bytes.size()) return 0;
  const size_t n = std::min(static_cast<size_t>(count), bytes.size() - static_cast<size_t>(offset));
  std::memcpy(destination, bytes.data() + offset, n);
  return static_cast<int32_t>(n);
}

int32_t MovieData::Size(const void* data) {
  const size_t n = static_cast<const MovieData*>(data)->bytes.size();
  // The callback's size is 32-bit, so a larger file reports INT32_MAX.
  return static_cast<int32_t>(std::min<size_t>(n, INT32_MAX));
}

bool LocateMovie(resources::FileAccess& files, std::string_view script_name, resources::FileRecord* record,
                 std::string* name) {
  return files.ResolveResource(*record, name, script_name, resources::ResourceClass::kAny) == 0;
}

int64_t MpegKind(resources::FileAccess& files, std::string_view script_name) {
  resources::FileRecord record;
  std::string name;
  files.ResolveResource(record, &name, script_name, resources::ResourceClass::kAny);
  const auto path = files.FindLooseFile(name);
  if (!path) return 0;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return 0;
  unsigned char head[5] = {};
  in.read(reinterpret_cast<char*>(head), sizeof(head));
  if (in.gcount() < 5 || head[0] != 0 || head[1] != 0 || head[2] != 1 || head[3] != 0xBA) return 255;
  if ((head[4] >> 4) == 2) return 1;
  if (head[4] >= 64 && head[4] <= 127) return 2;
  return 255;
}

}  // namespace kr::movie
