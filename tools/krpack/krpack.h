// krpack: makes, lists, extracts, verifies and embeds pack archives, and
// converts pictures into the engine's own KCG format.
//
// The commands are functions over an output and an error stream so that
// tests run them in-process; `main` only hands over the command line.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "resources/kcg_format.h"
#include "resources/pack_writer.h"

namespace kr::krpack {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRepairable = 3;  // verify: damage found, all of it repairable

struct Console {
  std::ostream& out;
  std::ostream& err;
  bool quiet = false;  // no progress lines
};

enum class CompressionMode {
  kByType,   // store formats that are compressed already, zlib the rest when it helps
  kStoreAll,
  kCompressAll,  // zlib every entry when it helps
};

struct CreateOptions {
  CompressionMode compression = CompressionMode::kByType;
  bool repair_records = true;
  // When set, every PNG, BMP, JPEG, GIF and WebP picture is stored as a KCG
  // entry under its own name (the entry's kind tells the engine).
  std::optional<resources::KcgEncodeOptions> kcg;
};

int Create(const std::filesystem::path& pack, const std::filesystem::path& folder, const CreateOptions& options,
           Console& console);
int List(const std::filesystem::path& pack, bool long_format, Console& console);
// `names` (engine form or with '/', any case) select entries; empty = all.
int Extract(const std::filesystem::path& pack, const std::filesystem::path& output,
            const std::vector<std::string>& names, Console& console);
int Verify(const std::filesystem::path& pack, Console& console);
struct EmbedOptions {
  std::optional<std::filesystem::path> preview;   // screen-saver preview picture
  std::optional<std::filesystem::path> identity;  // the game's krgame.txt
  std::optional<std::filesystem::path> settings;  // a default krcfg.dat
};

// Writes `output`: the engine executable `engine` (any payload it already
// carries is dropped) with `pack` and, when given, a screen-saver preview
// picture, the game's identity file and a default krcfg.dat appended, and
// its marker block pointing at them. The identity file must read as a game
// file; the carried files hold at most kMaxCarriedFileSize bytes.
int Embed(const std::filesystem::path& engine, const std::filesystem::path& pack,
          const std::filesystem::path& output, const EmbedOptions& options, Console& console);

// Writes `output`: the picture `input` (PNG, BMP, JPEG, GIF or WebP, told
// by its first bytes) as a KCG file.
int ConvertToKcg(const std::filesystem::path& input, const std::filesystem::path& output,
                 const resources::KcgEncodeOptions& options, Console& console);

// How "jseq" makes a JPEG frame-sequence file.
struct SequenceOptions {
  int quality = 90;  // JPEG quality of the frames it encodes, 1..100
  enum class Alpha { kAuto, kAlways, kNever } alpha = Alpha::kAuto;
  // The three values at offsets 16, 20 and 24; by default the first
  // frame's width and height, and 0.
  std::optional<std::array<int32_t, 3>> values;
};

// Writes `output`: a JPEG frame-sequence file of the pictures in `folder`
// (PNG, BMP, JPEG, GIF, WebP or KCG, told by their first bytes), in the
// order of their file names. JPEG files are stored as they are; the others
// are encoded at options.quality. With alpha (kAuto: when any frame has an
// alpha channel) every frame gets a grey JPEG of its alpha channel.
int MakeSequence(const std::filesystem::path& folder, const std::filesystem::path& output,
                 const SequenceOptions& options, Console& console);

// The whole command line (args[0] is the program name).
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// --- Helpers, exposed for tests --------------------------------------------

// The pack name of a file below the packed folder: its relative path in
// Shift-JIS, ASCII letters lowered, '\' between components. Empty when a
// component cannot be written in Shift-JIS.
std::string PackName(const std::filesystem::path& relative);
// How an entry is stored by default: formats that are compressed already
// (PNG, JPEG, Ogg, WebP, GIF) are stored, the rest is compressed when that
// makes it smaller.
resources::PackCompression DefaultCompression(std::string_view pack_name);
// The KCG file of a picture file's bytes, decoded with the engine's own
// decoders; nullopt with *error when it is no picture or cannot be stored.
std::optional<std::vector<uint8_t>> PictureToKcg(std::span<const uint8_t> file, const resources::KcgEncodeOptions& options,
                                                 std::string* error);
// "raw", "zlib", "snappy", "webp" -> the method; nullopt for anything else.
std::optional<resources::KcgMethod> KcgMethodFromName(std::string_view name);
// The relative host path an entry is extracted to; nullopt when the name
// would leave the output folder (absolute, drive letter, "..", "." or empty
// components, a NUL byte).
std::optional<std::filesystem::path> ExtractPath(std::string_view pack_name);

}  // namespace kr::krpack
