// What layer movies and window movies share: the movie file held in memory
// behind the decoder's read and size callbacks, finding a script's movie
// name through the file layer, the MPEG kind of a file, and the movie size
// both kinds store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "resources/file_access.h"

namespace kr::movie {

// The whole movie file; the decoder reads it through Read and Size with the
// object itself as their data pointer.
struct MovieData {
  std::vector<uint8_t> bytes;

  // Copies `count` bytes from `offset`, or only what is left before the end.
  static int32_t Read(const void* data, void* destination, int32_t offset, int32_t count);
  static int32_t Size(const void* data);
};

// A movie file a script names, found through the file layer (folder or
// pack). `name` gets the engine form ('/' turned into '\', lower case);
// false when no source has the file.
bool LocateMovie(resources::FileAccess& files, std::string_view script_name, resources::FileRecord* record,
                 std::string* name);

// The MPEG kind of a loose file of the game folder: 0 when it cannot be
// opened, 1 when it starts with the MPEG pack start code 00 00 01 BA
// followed by a byte whose high four bits are 2 (MPEG-1), 2 when that byte
// is 64..127 (MPEG-2), 255 otherwise.
int64_t MpegKind(resources::FileAccess& files, std::string_view script_name);

// The movie width and height that the layer movie and the window movie
// share: whichever command stored last wins.
struct MovieSize {
  int64_t width = 0, height = 0;
};

}  // namespace kr::movie
