/*
 * Implements the krpack command line: Main parses the arguments, checks that each option belongs
 * to the chosen command, and dispatches to Create, List, Extract, Verify, Embed, ConvertToKcg or
 * MakeSequence, each of which returns an exit status of kExitOk, kExitFailed, kExitUsage or
 * kExitRepairable. A Console carries the two output streams and the quiet flag that every command
 * shares. Pack names are kept in lower-case Shift-JIS with backslashes inside the pack and turned
 * into UTF-8 only for messages and host paths. Create and Embed write into a FileReplacement
 * temporary and commit it only after every step has succeeded. List, Extract, Verify and Embed all
 * go through OpenPack first and then read entries through the resources pack reader.
 */
#include "tools/krpack/krpack.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

#include "base/build_settings.h"
#include "base/file_replace.h"
#include "base/hash.h"
#include "base/sjis.h"
#include "core/game_identity.h"
#include "movie/sequence_file.h"
#include "resources/file_access.h"
#include "resources/image_decoders.h"
#include "resources/jpeg_frames.h"
#include "resources/pack_format.h"
#include "resources/pack_reader.h"
#include "resources/pack_registry.h"

namespace kr::krpack {
namespace fs = std::filesystem;
using resources::EntryStatus;
using resources::PackEntry;
using resources::PackFile;
using resources::PackHeader;
using resources::PackStatus;

namespace {

// Printed by --help. The command forms, option ranges and exit codes it states are the ones Main
// and the command functions enforce, so a change to either side should be mirrored in the other.
constexpr char kUsage[] =
    "Usage: krpack [OPTION]... COMMAND [ARG]...\n"
    "Create, inspect and embed Kirano pack archives (.kpf).\n"
    "\n"
    "Commands:\n"
    "  create [--store | --compress] [--no-repair] [--kcg M [--quality Q]]\n"
    "         PACK FOLDER\n"
    "                      pack every file below FOLDER into PACK\n"
    "  list [-l] PACK      list the entry names of PACK; -l adds kind, method,\n"
    "                      sizes and whether a repair record is present\n"
    "  extract [-o DIR] PACK [NAME]...\n"
    "                      extract every entry, or the NAMEs, into DIR (default .)\n"
    "  verify PACK         check every entry and report damage, repairable or not\n"
    "  embed [--preview PICTURE] [--identity FILE] [--settings FILE] -o OUTPUT\n"
    "        ENGINE PACK   write OUTPUT: a copy of the engine executable ENGINE that\n"
    "                      carries PACK (and a screen-saver preview picture, the\n"
    "                      game's krgame.txt and a default krcfg.dat)\n"
    "  kcg [--method M] [--quality Q] [-o OUTPUT] PICTURE\n"
    "                      convert a PNG, BMP, JPEG, GIF or WebP picture into the\n"
    "                      engine's KCG format (OUTPUT: PICTURE with .kcg)\n"
    "  jseq [--quality Q] [--alpha A] [--values W,H,V] [-o OUTPUT] FOLDER\n"
    "                      make a JPEG frame-sequence file of the pictures in\n"
    "                      FOLDER, in file-name order (OUTPUT: FOLDER.jsq)\n"
    "\n"
    "Options:\n"
    "  --store         create: store every entry uncompressed\n"
    "  --compress      create: compress every entry that gets smaller, pictures\n"
    "                  and sounds too (default: formats that are compressed\n"
    "                  already - png, jpg, ogg, webp, gif - are stored)\n"
    "  --no-repair     create: write no repair records\n"
    "  --kcg M         create: store every picture as a KCG entry of method M\n"
    "  --method M      kcg: raw, zlib (default), snappy or webp\n"
    "  --quality Q     kcg, create --kcg: WebP halves lossy at quality 0..100\n"
    "                  (default: lossless); jseq: JPEG quality 1..100 of the\n"
    "                  frames it encodes (default 90)\n"
    "  --alpha A       jseq: auto (alpha pictures when a frame has alpha), yes\n"
    "                  or no\n"
    "  --values W,H,V  jseq: the three values the game reads back (default: the\n"
    "                  first frame's width and height, and 0)\n"
    "  -l, --long      list: long format\n"
    "  -o, --output P  extract: output folder; embed: output executable\n"
    "  --preview FILE  embed: screen-saver preview picture\n"
    "  --identity FILE embed: the game's krgame.txt (identifier and maker name, as\n"
    "                  krcom writes it); without it the engine reads the krgame.txt\n"
    "                  beside the executable\n"
    "  --settings FILE embed: a krcfg.dat the game uses when none lies beside the\n"
    "                  executable (a player's own krcfg.dat wins)\n"
    "  -q, --quiet     no progress output\n"
    "  -h, --help      show this help and exit\n"
    "      --version   show the version and exit\n"
    "\n"
    "Names inside a pack are relative paths in Shift-JIS, lower case, with\n"
    "backslashes, e.g. krbin\\krcfg.kbn; on the command line '/' and any case\n"
    "may be used.\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 wrong usage; verify exits with 3 when\n"
    "it found damage that can all be repaired.\n";

// Every name shown to the user passes through here, because the bytes stored in the pack are
// Shift-JIS and would print as mojibake on a UTF-8 terminal.
std::string Utf8Name(std::string_view pack_name) { return sjis::ToUtf8(pack_name); }

// Wraps a host path in single quotes for messages, using path::string(), i.e. the native narrow
// form of the path.
std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// Prints a line at every tenth of long work.
class Progress {
 public:
  // Output is enabled only when the caller judges the work long and the console is not quiet. A
  // total of 0 also silences Advance, which keeps it from dividing by zero.
  Progress(Console& console, std::string label, uint64_t total, bool long_work)
      : console_(console), label_(std::move(label)), total_(total), enabled_(long_work && !console.quiet) {}
  // done_ grows even while disabled. The percentage is printed only when a new tenth is reached,
  // so each of 10%..100% appears at most once.
  void Advance(uint64_t n) {
    done_ += n;
    if (!enabled_ || total_ == 0) return;
    // Completed tenths, clamped at 10 if done_ passes total_: with total 37 and done 12, 120 / 37
    // = 3, so "30%" is printed once, and calls up to done 14 print nothing more.
    const int tenth = static_cast<int>(std::min<uint64_t>(done_ * 10 / total_, 10));
    if (tenth <= shown_) return;
    shown_ = tenth;
    console_.err << "krpack: " << label_ << ": " << tenth * 10 << "%\n";
  }

 private:
  Console& console_;
  std::string label_;
  uint64_t total_;
  uint64_t done_ = 0;
  // The last tenth printed. It starts at 0, so "0%" is never printed.
  int shown_ = 0;
  bool enabled_;
};

// Replaces the contents of bytes with the whole file. On failure it writes a quoted message into
// error and returns false. The size comes from file_size before the file is opened.
bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>* bytes, std::string* error) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    *error = Quote(path) + ": " + ec.message();
    return false;
  }
  // Files above INT32_MAX bytes are refused. Embed relies on this limit so that every offset it
  // derives fits the 32-bit fields of the marker block and payload header.
  if (size > static_cast<uintmax_t>(std::numeric_limits<int32_t>::max())) {
    *error = Quote(path) + ": larger than 2 GiB";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = Quote(path) + ": cannot be opened";
    return false;
  }
  bytes->resize(static_cast<size_t>(size));
  // An empty file leaves an empty vector and skips the read entirely, so no read is attempted into
  // an empty buffer.
  if (size != 0 && !in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size))) {
    *error = Quote(path) + ": read error";
    return false;
  }
  return true;
}

// An open pack with its table, or an error message.
struct OpenedPack {
  std::unique_ptr<PackFile> file;
  PackHeader header;
  std::vector<PackEntry> entries;
};

// The steps run in a fixed order: open the file, read the header, check the minimum version, then
// read the table. Each failure prints its own reason to err and returns false. Callers may use the
// header and entries only when this returns true.
bool OpenPack(const fs::path& path, OpenedPack* pack, Console& console) {
  pack->file = PackFile::Open(path);
  if (!pack->file) {
    console.err << "krpack: " << Quote(path) << ": cannot be opened\n";
    return false;
  }
  switch (ReadPackHeader(*pack->file, &pack->header)) {
    case PackStatus::kNotAPack:
      console.err << "krpack: " << Quote(path) << ": not a pack file\n";
      return false;
    case PackStatus::kDamaged:
      console.err << "krpack: " << Quote(path) << ": the pack header is cut short\n";
      return false;
    case PackStatus::kOk:
      break;
  }
  // A header that parses can still be refused if its format version is older than kPackMinVersion.
  if (pack->header.version < resources::kPackMinVersion) {
    console.err << "krpack: " << Quote(path) << ": format " << pack->header.version
                << " is older than the engine reads (" << resources::kPackMinVersion << ")\n";
    return false;
  }
  if (ReadPackTable(*pack->file, pack->header, &pack->entries) != PackStatus::kOk) {
    console.err << "krpack: " << Quote(path) << ": the entry table is damaged or cut short\n";
    return false;
  }
  return true;
}

// Short kind names for list -l, indexed by the kind byte. Any kind past the end of the table
// prints "?".
const char* KindName(uint8_t kind) {
  static constexpr const char* kNames[] = {"-",   "bmp", "png", "jpg", "gif", "wav",
                                           "ogg", "psd", "kcg", "psb", "webp"};
  return kind < std::size(kNames) ? kNames[kind] : "?";
}

// Text for an entry read status, used by extract's error lines and verify's unrepairable lines.
// The final return covers values outside the enumerators.
const char* StatusText(EntryStatus status) {
  switch (status) {
    case EntryStatus::kOk:
      return "intact";
    case EntryStatus::kRepaired:
      return "repairable";
    case EntryStatus::kDamaged:
      return "damaged beyond repair";
    case EntryStatus::kBadCompression:
      return "unknown compression method";
    case EntryStatus::kTooLarge:
      return "too large to be read";
    case EntryStatus::kBufferTooSmall:
      return "inflates to more than its recorded size";
    case EntryStatus::kCodecFailed:
      return "cannot be inflated";
  }
  return "?";
}

// The engine form of a name typed on the command line.
std::string NameFromCommandLine(std::string_view utf8) {
  // Converts UTF-8 to Shift-JIS, lower-cases ASCII only, then turns '/' into '\', so
  // "KrBin/KrCfg.KBN" becomes "krbin\krcfg.kbn" and can be compared with stored names.
  std::string name = sjis::ToLowerAscii(sjis::FromUtf8(utf8));
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// Makes the folders of `relative` below `folder` one level at a time. A link
// met on the way (left in the output folder before) is refused before
// anything is created through it, so an entry never reaches outside.
bool MakeFoldersInside(const fs::path& folder, const fs::path& relative) {
  // An empty relative path creates nothing and returns true. The error from symlink_status is
  // ignored: a missing part reports "not found", which falls through to create_directory. An
  // existing non-folder part, or a failed create, stops the walk with false.
  fs::path at = folder;
  for (const fs::path& part : relative) {
    at /= part;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(at, ec);
    // symlink_status describes the link itself rather than its target, so a link to a folder is
    // caught here instead of passing as a directory.
    if (fs::is_symlink(status)) return false;
    if (fs::is_directory(status)) continue;
    if (fs::exists(status) || !fs::create_directory(at, ec)) return false;
  }
  return true;
}

// Plain byte comparison. Callers lower-case the name first, and endings must be written in lower
// case.
bool LowerEndsWith(std::string_view name, std::string_view ending) {
  return name.size() >= ending.size() && name.substr(name.size() - ending.size()) == ending;
}

// The kinds that DecodePicture is asked to turn into pixels for KCG conversion. Any other kind,
// kcg included, is left as it is.
bool IsConvertiblePicture(uint8_t kind) {
  return kind == resources::kKindPng || kind == resources::kKindBmp || kind == resources::kKindJpg ||
         kind == resources::kKindGif || kind == resources::kKindWebp;
}

// These strings are also the spellings accepted on the command line through KcgMethodFromName, so
// renaming one changes what --method and --kcg accept.
const char* KcgMethodName(resources::KcgMethod method) {
  switch (method) {
    case resources::KcgMethod::kRaw:
      return "raw";
    case resources::KcgMethod::kZlib:
      return "zlib";
    case resources::KcgMethod::kSnappy:
      return "snappy";
    case resources::KcgMethod::kWebp:
      return "webp";
  }
  return "?";
}

}  // namespace

// Tries each method in turn and requires an exact, case-sensitive match: "zlib" gives kZlib, while
// "ZLIB" gives nullopt.
std::optional<resources::KcgMethod> KcgMethodFromName(std::string_view name) {
  for (resources::KcgMethod m : {resources::KcgMethod::kRaw, resources::KcgMethod::kZlib,
                                 resources::KcgMethod::kSnappy, resources::KcgMethod::kWebp})
    if (name == KcgMethodName(m)) return m;
  return std::nullopt;
}

// The picture kind is sniffed from the content, not the file name, so a .png file that holds JPEG
// data still decodes. The pixels are decoded and then image_bytes() of them are encoded with the
// picture's width and height. On failure the reason goes into error and nullopt is returned.
std::optional<std::vector<uint8_t>> PictureToKcg(std::span<const uint8_t> file, const resources::KcgEncodeOptions& options,
                                                 std::string* error) {
  const uint8_t kind = resources::SniffPictureKind(file);
  if (!IsConvertiblePicture(kind)) {
    *error = "not a PNG, BMP, JPEG, GIF or WebP picture";
    return std::nullopt;
  }
  resources::Picture picture;
  if (!resources::DecodePicture(kind, file, picture).ok) {
    *error = "the picture cannot be decoded";
    return std::nullopt;
  }
  return resources::EncodeKcg(std::span<const uint8_t>(picture.pixels.data(), picture.image_bytes()), picture.width,
                              picture.height, options, error);
}

// Reads, converts and writes in turn, printing the first failure and returning kExitFailed. The
// written KCG header is parsed again only so that its dimensions can be reported.
int ConvertToKcg(const fs::path& input, const fs::path& output, const resources::KcgEncodeOptions& options,
                 Console& console) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(input, &bytes, &error)) {
    console.err << "krpack: " << error << "\n";
    return kExitFailed;
  }
  std::optional<std::vector<uint8_t>> kcg = PictureToKcg(bytes, options, &error);
  if (!kcg) {
    console.err << "krpack: " << Quote(input) << ": " << error << "\n";
    return kExitFailed;
  }
  if (!ReplaceFileContents(output, *kcg)) {
    console.err << "krpack: " << Quote(output) << ": cannot be written\n";
    return kExitFailed;
  }
  if (!console.quiet) {
    const std::optional<resources::KcgHeader> h = resources::ReadKcgHeader(*kcg);
    console.out << "krpack: wrote " << output.string() << " (" << h->width << "x" << h->height << ", "
                << KcgMethodName(options.method) << ", " << kcg->size() << " bytes)\n";
  }
  return kExitOk;
}

// Builds a pack name one path component at a time. An empty result means the path cannot be named
// in the pack. For example, "KrBin/KrCfg.kbn" becomes "krbin\krcfg.kbn". Only ASCII letters are
// lower-cased, so double-byte characters are left unchanged.
std::string PackName(const fs::path& relative) {
  std::string name;
  for (const fs::path& part : relative) {
    const std::string utf8 = part.string();
    // A backslash inside a component would become a separator once the parts are joined, splitting
    // one file name into two levels.
    if (utf8.empty() || utf8 == "." || utf8 == ".." || utf8.find('\\') != std::string::npos) return {};
    const std::string sjis_part = sjis::FromUtf8(utf8);
    // The round trip back to UTF-8 differs when a character has no Shift-JIS form. That case
    // yields an empty name, which Create reports.
    if (sjis::ToUtf8(sjis_part) != utf8) return {};
    if (!name.empty()) name += '\\';
    name += sjis_part;
  }
  return sjis::ToLowerAscii(name);
}

// The kByType choice: names ending in one of the listed extensions, in any case, are stored; all
// others are deflated when that makes them smaller. For example, "bgm\title.OGG" is stored and
// "krbin\krcfg.kbn" is compressed.
resources::PackCompression DefaultCompression(std::string_view pack_name) {
  static constexpr std::string_view kCompressedAlready[] = {".png", ".jpg", ".jpeg", ".ogg", ".ogv", ".webp", ".gif"};
  const std::string lower = sjis::ToLowerAscii(pack_name);
  for (std::string_view ending : kCompressedAlready)
    if (LowerEndsWith(lower, ending)) return resources::PackCompression::kStored;
  return resources::PackCompression::kZlibWhenSmaller;
}

// Splits a stored name at '\' or '/' and converts each part to UTF-8 on its own. An empty, "." or
// ".." part refuses the whole name, so a leading, doubled or trailing separator ("a\\b", "\a",
// "a\") never yields a path above or outside the output folder. Reaching the end of the name is
// handled as a final separator that closes the last part.
std::optional<fs::path> ExtractPath(std::string_view pack_name) {
  fs::path out;
  size_t start = 0;
  size_t i = 0;
  while (true) {
    if (i >= pack_name.size() || pack_name[i] == '\\' || pack_name[i] == '/') {
      const std::string_view part = pack_name.substr(start, std::min(i, pack_name.size()) - start);
      if (part.empty() || part == "." || part == "..") return std::nullopt;
      out /= sjis::ToUtf8(part);
      if (i >= pack_name.size()) break;
      start = ++i;
      continue;
    }
    // NUL would cut the host name; ':' would name a drive or a stream.
    if (pack_name[i] == '\0' || pack_name[i] == ':') return std::nullopt;
    // A trail byte may be 0x5C: double-byte characters are stepped over whole.
    i += sjis::IsLeadByte(pack_name[i]) && i + 1 < pack_name.size() ? 2 : 1;
  }
  return out;
}

// Collects the files, checks their names, sorts them and rejects duplicates or too many entries
// before anything is written. Any failure after the replacement is opened returns before Commit,
// so an existing pack at that path stays as it was.
int Create(const fs::path& pack, const fs::path& folder, const CreateOptions& options, Console& console) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    console.err << "krpack: " << Quote(folder) << ": not a folder\n";
    return kExitFailed;
  }
  // Leftovers of an interrupted write beside the pack are not packed.
  auto is_leftover = [&pack](const fs::path& path) {
    // Compares the path with each of the kReplacementNames temporary names the replacement may
    // use. equivalent yields false when either path does not exist.
    std::error_code status_ec;
    for (int k = 0; k < kReplacementNames; ++k)
      if (fs::equivalent(path, ReplacementName(pack.string(), k), status_ec)) return true;
    return false;
  };

  struct Source {
    std::string name;
    fs::path path;
  };
  std::vector<Source> sources;
  fs::recursive_directory_iterator it(folder, ec);
  // increment(ec) ends the loop on a folder that cannot be read, leaving ec set for the check
  // after the loop instead of throwing.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    // Folders and other non-regular entries are skipped. directory_entry::is_regular_file follows
    // links, so a link to a file is packed under the link's own name.
    if (!it->is_regular_file(status_ec)) continue;
    // The pack being written may lie inside the folder.
    if (fs::equivalent(it->path(), pack, status_ec) || is_leftover(it->path())) continue;
    // lexically_relative is purely textual, which works because the iterator's paths all begin
    // with folder.
    const fs::path relative = it->path().lexically_relative(folder);
    std::string name = PackName(relative);
    if (name.empty()) {
      console.err << "krpack: " << Quote(it->path()) << ": the name cannot be written in Shift-JIS\n";
      return kExitFailed;
    }
    // The limit applies to the Shift-JIS byte length, which can differ from the length of the
    // UTF-8 name.
    if (name.size() > resources::kMaxPackNameLength) {
      console.err << "krpack: " << Quote(it->path()) << ": the name is longer than 255 bytes in the pack\n";
      return kExitFailed;
    }
    sources.push_back({std::move(name), it->path()});
  }
  if (ec) {
    console.err << "krpack: " << Quote(folder) << ": " << ec.message() << "\n";
    return kExitFailed;
  }
  // Byte order of the pack names makes the entry order independent of directory iteration order.
  // It also puts equal names next to each other, which the duplicate loop below relies on.
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.name < b.name; });
  // The engine refuses a pack holding a name twice; names differing only in
  // case become one name in the pack.
  for (size_t i = 1; i < sources.size(); ++i) {
    if (sources[i].name == sources[i - 1].name) {
      console.err << "krpack: " << Quote(sources[i - 1].path) << " and " << Quote(sources[i].path)
                  << " both become the entry '" << Utf8Name(sources[i].name) << "'\n";
      return kExitFailed;
    }
  }
  // Checked after duplicates, so a name clash is reported first even in an oversized folder.
  if (sources.size() > resources::kMaxPackEntries) {
    console.err << "krpack: " << sources.size() << " files; a pack holds at most " << resources::kMaxPackEntries
                << "\n";
    return kExitFailed;
  }

  // The pack is written to a new temporary file beside it and renamed over
  // it once complete; an old pack stays whole until then.
  FileReplacement replacement(pack);
  // Null when replacement.Open() could not make the temporary file beside the pack.
  std::unique_ptr<resources::FilePackOutput> output = resources::FilePackOutput::Over(replacement.Open());
  if (!output) {
    console.err << "krpack: " << Quote(pack) << ": no new file can be made beside it\n";
    return kExitFailed;
  }
  const fs::path tmp = replacement.temporary();
  // Closes the output before returning, so the temporary can be removed by the replacement when it
  // goes out of scope without a Commit.
  auto fail = [&](const std::string& message) {
    console.err << "krpack: " << message << "\n";
    output->Close();
    return kExitFailed;  // the replacement removes its temporary file
  };

  resources::PackWriter writer(*output);
  std::vector<std::string> names;
  names.reserve(sources.size());
  for (const Source& s : sources) names.push_back(s.name);
  // The writer receives every name, in sorted order, before any data. Add is then called once per
  // source in that same order.
  if (!writer.Begin(names)) return fail(writer.error());

  Progress progress(console, "create", sources.size(), sources.size() >= 20);
  uint64_t total_in = 0;
  std::vector<uint8_t> bytes;
  for (const Source& s : sources) {
    std::string error;
    if (!ReadWholeFile(s.path, &bytes, &error)) return fail(error);
    resources::PackEntryOptions entry;
    // The kind first comes from the name's extension and is changed to kcg below when the content
    // is, or becomes, KCG.
    entry.kind = resources::KindFromExtension(s.name);
    entry.repair_record = options.repair_records;
    // The engine decodes an entry by its kind: a picture converted to KCG
    // keeps its name, and a KCG file is one whatever its name.
    bool kcg_entry = false;
    // Sniffed from the content, so a KCG file stored under a .png name is recognised and not
    // converted a second time.
    const bool already_kcg = resources::SniffPictureKind(bytes) == resources::kKindKcg;
    if (options.kcg && IsConvertiblePicture(entry.kind) && !already_kcg) {
      std::string kcg_error;
      std::optional<std::vector<uint8_t>> kcg = PictureToKcg(bytes, *options.kcg, &kcg_error);
      if (!kcg) return fail(Quote(s.path) + ": " + kcg_error);
      bytes = std::move(*kcg);
      kcg_entry = true;
    }
    // A converted picture keeps its name but carries kind kcg, so "cg\bg01.png" is decoded by the
    // engine as KCG.
    if (kcg_entry || already_kcg) entry.kind = resources::kKindKcg;
    switch (options.compression) {
      case CompressionMode::kByType:
        entry.compression = DefaultCompression(s.name);
        // Compressed halves are stored as they are; raw pixels are deflated.
        if (entry.kind == resources::kKindKcg) {
          // A KCG with the raw method holds plain pixels and is worth deflating. Any other method
          // holds halves that are already compressed, and a header that does not parse is stored.
          const std::optional<resources::KcgHeader> header = resources::ReadKcgHeader(bytes);
          entry.compression = header && header->method == static_cast<uint32_t>(resources::KcgMethod::kRaw)
                                  ? resources::PackCompression::kZlibWhenSmaller
                                  : resources::PackCompression::kStored;
        }
        break;
      case CompressionMode::kStoreAll:
        entry.compression = resources::PackCompression::kStored;
        break;
      case CompressionMode::kCompressAll:
        entry.compression = resources::PackCompression::kZlibWhenSmaller;
        break;
    }
    if (!writer.Add(bytes, entry)) return fail(writer.error());
    // Counts bytes as handed to the writer, after any KCG conversion, not the sizes of the source
    // files.
    total_in += bytes.size();
    progress.Advance(1);
  }
  if (!writer.Finish()) return fail(writer.error());
  // Read before Close, while the output still reports its size.
  const uint64_t pack_size = output->size();
  // Both the output and the temporary must close cleanly before Commit renames the temporary over
  // the pack.
  if (!output->Close() || !replacement.Close()) return fail(Quote(tmp) + ": write error");
  if (!replacement.Commit()) return fail(Quote(pack) + ": cannot be replaced");
  if (!console.quiet)
    console.out << "krpack: " << sources.size() << " files, " << total_in << " bytes, packed into " << pack.string()
                << " (" << pack_size << " bytes)\n";
  return kExitOk;
}

// The short form prints one UTF-8 name per line in table order. The long form adds a header row
// and fixed-width columns before each name.
int List(const fs::path& path, bool long_format, Console& console) {
  OpenedPack pack;
  if (!OpenPack(path, &pack, console)) return kExitFailed;
  if (long_format) {
    char header[96];
    std::snprintf(header, sizeof header, "%-5s %-6s %10s %10s %-6s ", "KIND", "METHOD", "SIZE", "STORED", "REPAIR");
    console.out << header << "NAME\n";
  }
  for (const PackEntry& e : pack.entries) {
    if (!long_format) {
      console.out << Utf8Name(e.name) << "\n";
      continue;
    }
    // Compression codes other than stored and compressed show as "?" instead of failing the
    // listing.
    const char* method = e.compression == resources::kPackStored       ? "stored"
                         : e.compression == resources::kPackCompressed ? "zlib"
                                                                       : "?";
    uint8_t field[4];
    const char* repair = "?";
    // Looks at the four bytes just after the stored data: a non-zero value shows "repair", zero
    // shows "-", and a failed or out-of-range read shows "?". The comparison is written as size
    // minus offset, after checking offset <= size, so the offset-plus-length sum is never formed
    // unchecked.
    if (e.data_offset <= pack.file->size() && e.stored_length() <= pack.file->size() - e.data_offset &&
        pack.file->Read(e.data_offset + e.stored_length(), field))
      repair = field[0] | field[1] | field[2] | field[3] ? "repair" : "-";
    char line[96];
    // e.size is printed with %u, and stored_length is cast to unsigned long long to match %llu.
    std::snprintf(line, sizeof line, "%-5s %-6s %10u %10llu %-6s ", KindName(e.kind), method, e.size,
                  static_cast<unsigned long long>(e.stored_length()), repair);
    console.out << line << Utf8Name(e.name) << "\n";
  }
  return kExitOk;
}

// Typed names are matched case-insensitively, and each entry is selected at most once. A typed
// name that matches nothing is counted as a failure, but the other entries are still extracted,
// and any failure makes the exit status kExitFailed.
int Extract(const fs::path& path, const fs::path& output, const std::vector<std::string>& names,
            Console& console) {
  OpenedPack pack;
  if (!OpenPack(path, &pack, console)) return kExitFailed;
  std::vector<std::string> wanted;
  for (const std::string& n : names) wanted.push_back(NameFromCommandLine(n));
  std::vector<bool> found(wanted.size(), false);

  std::error_code ec;
  fs::create_directories(output, ec);
  if (!fs::is_directory(output, ec)) {
    console.err << "krpack: " << Quote(output) << ": not a folder\n";
    return kExitFailed;
  }

  std::vector<const PackEntry*> selected;
  for (const PackEntry& e : pack.entries) {
    // When no names are given, every entry is selected.
    if (wanted.empty()) {
      selected.push_back(&e);
      continue;
    }
    // The loop stops at the first typed name that matches. If the same name is typed twice, only
    // the first copy is marked found, and the second is reported as not in the pack.
    for (size_t i = 0; i < wanted.size(); ++i) {
      if (!sjis::EqualsIgnoreCase(e.name, wanted[i])) continue;
      found[i] = true;
      selected.push_back(&e);
      break;
    }
  }

  int failures = 0;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (found[i]) continue;
    console.err << "krpack: '" << names[i] << "': not in the pack\n";
    ++failures;
  }

  Progress progress(console, "extract", selected.size(), selected.size() >= 20);
  for (const PackEntry* e : selected) {
    // Advanced before the work, so refused and failed entries also count toward the progress.
    progress.Advance(1);
    const std::string shown = Utf8Name(e->name);
    const std::optional<fs::path> relative = ExtractPath(e->name);
    if (!relative) {
      console.err << "krpack: '" << shown << "': refused, the name would leave the output folder\n";
      ++failures;
      continue;
    }
    // The parent folders are made one level at a time through MakeFoldersInside. The target itself
    // is checked with is_symlink, so a link that already stands at the file's own path is refused
    // as well.
    const fs::path target = output / *relative;
    // A link already in the output folder must not lead the file elsewhere.
    if (!MakeFoldersInside(output, relative->parent_path()) || fs::is_symlink(target, ec)) {
      console.err << "krpack: '" << shown << "': refused, the path leads outside the output folder\n";
      ++failures;
      continue;
    }
    // read.ok() also accepts kRepaired. That case is written out after the notice below.
    resources::EntryRead read = resources::ReadPackEntry(*pack.file, e->tail_position());
    if (!read.ok()) {
      console.err << "krpack: '" << shown << "': " << StatusText(read.status) << "\n";
      ++failures;
      continue;
    }
    if (read.status == EntryStatus::kRepaired) console.err << "krpack: '" << shown << "': damaged, repaired\n";
    // A failed write is counted and the loop moves on to the next entry.
    if (!ReplaceFileContents(target, read.bytes)) {
      console.err << "krpack: " << Quote(target) << ": write error\n";
      ++failures;
    }
  }
  return failures ? kExitFailed : kExitOk;
}

// Reports each entry whose name hash is wrong, whose name repeats (outside update packs), or whose
// data is repairable or unrepairable, then prints a summary line. The exit status is kExitFailed
// for any unrepairable entry or table problem, kExitRepairable when the only damage is repairable,
// and kExitOk otherwise.
int Verify(const fs::path& path, Console& console) {
  OpenedPack pack;
  if (!OpenPack(path, &pack, console)) return kExitFailed;
  // Whether this is an update pack is judged only from the file name, through a non-zero
  // UpdateNumber.
  const bool update_pack = resources::UpdateNumber(path.filename().string()) != 0;

  size_t intact = 0, repairable = 0, unrepairable = 0, problems = 0;
  std::set<std::string> seen;
  Progress progress(console, "verify", pack.entries.size(), pack.entries.size() >= 20);
  for (const PackEntry& e : pack.entries) {
    progress.Advance(1);
    const std::string shown = Utf8Name(e.name);
    // The hash of the stored Shift-JIS bytes must equal the stored name_hash. When it does not, a
    // lookup by hash cannot reach the entry.
    if (MurmurHash2(e.name) != e.name_hash) {
      console.out << "unreachable   " << shown << " (the stored name hash does not match the name)\n";
      ++problems;
    }
    // seen holds names as their stored bytes. insert fails for the second copy of a name, which
    // counts only in packs that are not update packs.
    if (!seen.insert(e.name).second && !update_pack) {
      console.out << "duplicate     " << shown << " (the engine refuses a name twice outside update packs)\n";
      ++problems;
    }
    const resources::EntryRead read = resources::ReadPackEntry(*pack.file, e.tail_position(), true);
    // Any status other than kOk or kRepaired is counted as unrepairable and printed with its
    // reason.
    switch (read.status) {
      case EntryStatus::kOk:
        ++intact;
        break;
      case EntryStatus::kRepaired:
        console.out << "repairable    " << shown << "\n";
        ++repairable;
        break;
      default:
        console.out << "unrepairable  " << shown << " (" << StatusText(read.status) << ")\n";
        ++unrepairable;
        break;
    }
  }
  console.out << pack.entries.size() << " entries: " << intact << " intact, " << repairable << " repairable, "
              << unrepairable << " unrepairable";
  if (problems) console.out << "; " << problems << " table problems";
  console.out << "\n";
  if (unrepairable || problems) return kExitFailed;
  return repairable ? kExitRepairable : kExitOk;
}

// The output is laid out as: the engine image (cut back to its own length if it already carries a
// payload), the payload header, the preview picture, krgame.txt, krcfg.dat, and then the pack
// bytes. The single marker block in the copied image is rewritten to point at the payload. The
// output's permissions are taken from the engine, with owner execute added.
int Embed(const fs::path& engine, const fs::path& pack_path, const fs::path& output, const EmbedOptions& options,
          Console& console) {
  const std::optional<fs::path>& preview = options.preview;
  std::vector<uint8_t> image;
  std::string error;
  if (!ReadWholeFile(engine, &image, &error)) {
    console.err << "krpack: " << error << "\n";
    return kExitFailed;
  }
  const std::vector<size_t> markers = resources::FindMarkerBlocks(image);
  // Exactly one marker block is required, because the patch must land in a single, known place.
  if (markers.size() != 1) {
    console.err << "krpack: " << Quote(engine)
                << (markers.empty() ? ": no marker block found; not a Kirano engine executable\n"
                                    : ": several marker blocks found; cannot tell which to patch\n");
    return kExitFailed;
  }
  const size_t field = markers[0] + resources::kMarkerOffsetField;
  // Reads the offset field as little-endian: the bytes 10 00 01 00 give 0x00010010, which is
  // 65552. The top byte is widened to uint32_t first, so the shift by 24 is done unsigned.
  const uint32_t old_offset = image[field] | image[field + 1] << 8 | image[field + 2] << 16 |
                              static_cast<uint32_t>(image[field + 3]) << 24;
  // An engine that already carries a payload is cut back to its own image.
  if (old_offset != resources::kNoAppendedData) {
    // An existing payload offset must lie past the marker block and within the file, and it must
    // start with a payload header that parses. The image is then cut at that offset, so embedding
    // again replaces the old payload instead of stacking a second one after it.
    if (old_offset < markers[0] + resources::kMarkerBlockSize || old_offset > image.size() ||
        !resources::ParsePayloadHeader(std::span<const uint8_t>(image).subspan(old_offset))) {
      console.err << "krpack: " << Quote(engine) << ": the marker block points at no payload\n";
      return kExitFailed;
    }
    image.resize(old_offset);
  }

  OpenedPack pack;
  if (!OpenPack(pack_path, &pack, console)) return kExitFailed;
  std::vector<uint8_t> picture;
  if (preview) {
    if (!ReadWholeFile(*preview, &picture, &error)) {
      console.err << "krpack: " << error << "\n";
      return kExitFailed;
    }
    // An empty vector otherwise means "no preview", so an empty preview file is refused here to
    // keep the two cases apart.
    if (picture.empty()) {
      console.err << "krpack: " << Quote(*preview) << ": empty preview picture\n";
      return kExitFailed;
    }
  }

  // The small files carried beside the pack: checked here, so that a game
  // made with them does not fail only on the player's machine.
  std::vector<uint8_t> identity, settings;
  // Without a path this returns true and leaves bytes empty. A given file must hold 1 to
  // kMaxCarriedFileSize bytes. The read error is written into the shared error string.
  auto read_carried = [&](const std::optional<fs::path>& path, std::vector<uint8_t>* bytes) {
    if (!path) return true;
    if (!ReadWholeFile(*path, bytes, &error)) {
      console.err << "krpack: " << error << "\n";
      return false;
    }
    if (bytes->empty() || bytes->size() > resources::kMaxCarriedFileSize) {
      console.err << "krpack: " << Quote(*path) << ": must hold 1 to " << resources::kMaxCarriedFileSize
                  << " bytes\n";
      return false;
    }
    return true;
  };
  if (!read_carried(options.identity, &identity) || !read_carried(options.settings, &settings)) return kExitFailed;
  // The identity file must parse as a game file against the default identity, and the parser's
  // problem text is reported when it does not.
  if (options.identity) {
    std::string problem;
    if (!core::ParseGameFile(std::string_view(reinterpret_cast<const char*>(identity.data()), identity.size()),
                             core::DefaultGameIdentity(), &problem)) {
      console.err << "krpack: " << Quote(*options.identity) << ": not a game file: " << problem << "\n";
      return kExitFailed;
    }
  }

  // ReadWholeFile keeps files below 2 GiB, so the offsets fit their fields.
  // The payload: header, preview picture, krgame.txt, krcfg.dat, pack.
  resources::MarkerBlock marker;
  // The payload starts where the image ends. The offsets below count from the start of the
  // payload: with header size H, a 1000-byte preview, a 200-byte krgame.txt and a 50-byte
  // krcfg.dat, game_file is at H+1000, settings at H+1200 and the pack at H+1250.
  marker.offset = static_cast<uint32_t>(image.size());
  uint32_t next = static_cast<uint32_t>(resources::kPayloadHeaderSize + picture.size());
  // An absent file leaves its marker field at its default. next still advances by that file's
  // size, which is zero.
  if (!identity.empty()) marker.game_file = {next, static_cast<uint32_t>(identity.size())};
  next += static_cast<uint32_t>(identity.size());
  if (!settings.empty()) marker.settings = {next, static_cast<uint32_t>(settings.size())};
  next += static_cast<uint32_t>(settings.size());
  const std::array<uint8_t, resources::kMarkerBlockSize> block = resources::MakeMarkerBlock(marker);
  // Overwrites the old marker block in the in-memory image before the image is written out.
  std::copy(block.begin(), block.end(), image.begin() + static_cast<std::ptrdiff_t>(markers[0]));
  resources::PayloadHeader header;
  header.preview_size = static_cast<uint32_t>(picture.size());
  header.pack_offset = next;

  FileReplacement replacement(output);
  std::unique_ptr<resources::FilePackOutput> out = resources::FilePackOutput::Over(replacement.Open());
  if (!out) {
    console.err << "krpack: " << Quote(output) << ": no new file can be made beside it\n";
    return kExitFailed;
  }
  const fs::path tmp = replacement.temporary();
  auto fail = [&](const std::string& message) {
    console.err << "krpack: " << message << "\n";
    out->Close();
    return kExitFailed;  // the replacement removes its temporary file
  };
  const auto header_bytes = resources::MakePayloadHeader(header);
  // The append order must match the offsets computed above: header, preview, identity, settings,
  // and then the pack.
  if (!out->Append(image) || !out->Append(header_bytes) || !out->Append(picture) || !out->Append(identity) ||
      !out->Append(settings))
    return fail(Quote(tmp) + ": write error");

  const uint64_t pack_size = pack.file->size();
  // Progress is counted in bytes and shown only for packs of 16 MiB or more.
  Progress progress(console, "embed", pack_size, pack_size >= (16u << 20));
  // The pack is copied in 1 MiB pieces, so it is never held in memory whole.
  std::vector<uint8_t> chunk(1u << 20);
  for (uint64_t at = 0; at < pack_size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), pack_size - at));
    std::span<uint8_t> part(chunk.data(), n);
    if (!pack.file->Read(at, part)) return fail(Quote(pack_path) + ": read error");
    if (!out->Append(part)) return fail(Quote(tmp) + ": write error");
    at += n;
    progress.Advance(n);
  }
  if (!out->Close() || !replacement.Close()) return fail(Quote(tmp) + ": write error");

  std::error_code ec;
  const fs::perms perms = fs::status(engine, ec).permissions();
  // Uses the engine's permissions, or owner_all when they cannot be read, and always adds owner
  // execute. A failure to set them is ignored. This runs before Commit, so the output appears with
  // its final mode.
  fs::permissions(tmp, (ec ? fs::perms::owner_all : perms) | fs::perms::owner_exec, ec);
  if (!replacement.Commit()) {
    console.err << "krpack: " << Quote(output) << ": cannot be replaced\n";
    return kExitFailed;
  }
  if (!console.quiet)
    console.out << "krpack: wrote " << output.string() << " (engine " << image.size() << " bytes, pack " << pack_size
                << " bytes" << (picture.empty() ? "" : ", preview picture") << (identity.empty() ? "" : ", krgame.txt")
                << (settings.empty() ? "" : ", krcfg.dat") << ")\n";
  return kExitOk;
}

// Reads the regular files directly in folder, without descending, sorted by file name. Files that
// are not pictures are left out with a note, while a picture that fails to decode stops the run.
// JPEG frames keep their original bytes as the colour picture; other frames are encoded. When
// alpha is chosen, every frame also gets an alpha picture.
int MakeSequence(const fs::path& folder, const fs::path& output, const SequenceOptions& options,
                 Console& console) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  if (ec) {
    console.err << "krpack: " << Quote(folder) << ": cannot be read\n";
    return kExitFailed;
  }
  // The names are compared as byte strings, so "f10.png" sorts before "f2.png". Frame names need
  // zero padding to play in numeric order.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  struct Frame {
    std::vector<uint8_t> bytes;
    std::unique_ptr<resources::Picture> picture;
    bool jpeg = false;
  };
  std::vector<Frame> frames;
  bool any_alpha = false;
  for (const fs::path& path : files) {
    Frame f;
    std::string error;
    if (!ReadWholeFile(path, &f.bytes, &error)) {
      console.err << "krpack: " << error << "\n";
      return kExitFailed;
    }
    const uint8_t kind = resources::SniffPictureKind(f.bytes);
    // A sniffed kind of 0 means the content was not recognised as any picture.
    if (kind == 0) {
      if (!console.quiet) console.err << "krpack: " << Quote(path) << ": not a picture, left out\n";
      continue;
    }
    f.picture = std::make_unique<resources::Picture>();
    if (!resources::DecodePicture(kind, f.bytes, *f.picture).ok) {
      console.err << "krpack: " << Quote(path) << ": the picture cannot be decoded\n";
      return kExitFailed;
    }
    f.jpeg = kind == resources::kKindJpg;
    any_alpha = any_alpha || f.picture->has_alpha != 0;
    frames.push_back(std::move(f));
  }
  if (frames.empty()) {
    console.err << "krpack: " << Quote(folder) << ": no pictures\n";
    return kExitFailed;
  }
  // Alpha pictures are written with "yes", or with "auto" when at least one frame had alpha. "no"
  // writes none, even for frames that have alpha.
  const bool alpha = options.alpha == SequenceOptions::Alpha::kAlways ||
                     (options.alpha == SequenceOptions::Alpha::kAuto && any_alpha);
  std::vector<movie::SequenceFrameFiles> files_out;
  for (Frame& f : frames) {
    const resources::Picture& p = *f.picture;
    // Rows are width × 4 bytes, which is how the decoded pixels are laid out.
    const size_t stride = static_cast<size_t>(p.width) * 4;
    movie::SequenceFrameFiles out;
    auto encode = [&](resources::JpegChannels channels, std::vector<uint8_t>* jpeg) {
      auto bytes =
          resources::EncodeJpeg(p.pixels.data(), p.width, p.height, stride, channels, options.quality);
      if (bytes) *jpeg = std::move(*bytes);
      return bytes.has_value();
    };
    // JPEG frames are kept as they are. The alpha picture of a frame
    // without alpha is opaque; its transparent pixels (grey with alpha 0
    // after decoding) keep alpha 0.
    if (f.jpeg) out.colour = std::move(f.bytes);
    // The colour picture is encoded only for frames that are not JPEG, and the alpha picture only
    // when alpha is on. Either failure stops the whole sequence.
    if ((!f.jpeg && !encode(resources::JpegChannels::kColour, &out.colour)) ||
        (alpha && !encode(resources::JpegChannels::kAlpha, &out.alpha))) {
      console.err << "krpack: a frame cannot be written as JPEG\n";
      return kExitFailed;
    }
    files_out.push_back(std::move(out));
  }
  // Without --values, the first frame's width and height and 0 are written, e.g. {640, 480, 0}.
  const std::array<int32_t, 3> values =
      options.values.value_or(std::array<int32_t, 3>{frames[0].picture->width, frames[0].picture->height, 0});
  // nullopt means the frames do not fit the sequence file's size limit.
  std::optional<std::vector<uint8_t>> sequence = movie::WriteSequenceFile(files_out, alpha, values);
  if (!sequence) {
    console.err << "krpack: the frames do not fit in a sequence file (4 GiB)\n";
    return kExitFailed;
  }
  if (!ReplaceFileContents(output, *sequence)) {
    console.err << "krpack: " << Quote(output) << ": cannot be written\n";
    return kExitFailed;
  }
  if (!console.quiet)
    console.out << "krpack: wrote " << output.string() << " (" << frames.size() << " frames"
                << (alpha ? " with alpha" : "") << ", " << sequence->size() << " bytes)\n";
  return kExitOk;
}

// args[0] is skipped as the program name. Options may stand before or after positionals until
// "--", and a lone "-" counts as a positional. --help and --version are handled only after the
// whole parse, so an unknown option or a missing value is still reported first.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Console console{out, err};
  std::vector<std::string> positional;
  std::optional<std::string> output, preview, identity, settings, method, kcg_method, quality, alpha, values;
  bool long_format = false, help = false, version = false, no_repair = false;
  int store = 0, compress = 0;
  auto usage_error = [&](const std::string& message) {
    err << "krpack: " << message << "\nTry 'krpack --help' for more information.\n";
    return kExitUsage;
  };

  bool options_end = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_end || a.empty() || a[0] != '-' || a == "-") {
      positional.push_back(a);
      continue;
    }
    // Accepts "--name=value", or else takes the next argument whatever it looks like, including
    // one that starts with '-'. "-o" matches only through the second form. It returns false when
    // no argument follows.
    auto value = [&](const std::string& name, std::optional<std::string>* slot) {
      const std::string eq = name + "=";
      if (a.starts_with(eq)) {
        *slot = a.substr(eq.size());
        return true;
      }
      if (i + 1 >= args.size()) return false;
      *slot = args[++i];
      return true;
    };
    if (a == "--") {
      options_end = true;
    } else if (a == "-h" || a == "--help") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else if (a == "-q" || a == "--quiet") {
      console.quiet = true;
    } else if (a == "-l" || a == "--long") {
      long_format = true;
    } else if (a == "--store") {
      store = 1;
    } else if (a == "--compress") {
      compress = 1;
    } else if (a == "--no-repair") {
      no_repair = true;
    } else if (a == "-o" || a == "--output" || a.starts_with("--output=")) {
      if (!value("--output", &output)) return usage_error("option '" + a + "' needs a value");
    } else if (a == "--preview" || a.starts_with("--preview=")) {
      if (!value("--preview", &preview)) return usage_error("option '" + a + "' needs a value");
    } else if (a == "--identity" || a.starts_with("--identity=")) {
      if (!value("--identity", &identity)) return usage_error("option '" + a + "' needs a value");
    } else if (a == "--settings" || a.starts_with("--settings=")) {
      if (!value("--settings", &settings)) return usage_error("option '" + a + "' needs a value");
    } else if (a == "--method" || a.starts_with("--method=")) {
      if (!value("--method", &method)) return usage_error("option '" + a + "' needs a value");
    } else if (a == "--kcg" || a.starts_with("--kcg=")) {
      if (!value("--kcg", &kcg_method)) return usage_error("option '" + a + "' needs a value");
    } else if (a == "--quality" || a.starts_with("--quality=")) {
      if (!value("--quality", &quality)) return usage_error("option '" + a + "' needs a value");
    } else if (a == "--alpha" || a.starts_with("--alpha=")) {
      if (!value("--alpha", &alpha)) return usage_error("option '" + a + "' needs a value");
    } else if (a == "--values" || a.starts_with("--values=")) {
      if (!value("--values", &values)) return usage_error("option '" + a + "' needs a value");
    } else {
      return usage_error("unknown option '" + a + "'");
    }
  }
  // Help takes precedence over version, and both ignore any command given.
  if (help) {
    out << kUsage;
    return kExitOk;
  }
  if (version) {
    out << "krpack " << build::kVersion << "\n";
    return kExitOk;
  }
  if (positional.empty()) return usage_error("no command given");

  const std::string command = positional[0];
  const std::vector<std::string> rest(positional.begin() + 1, positional.end());
  // Returns an error text only when an option is present but does not belong to the command. The
  // loop below keeps the first such text.
  auto only = [&](bool allowed, const char* option) {
    return allowed ? std::string() : std::string("option ") + option + " does not apply to '" + command + "'";
  };
  std::string misuse;
  // --quality is allowed for kcg and jseq, and for create only together with --kcg.
  for (const std::string& m :
       {only(command == "create" || (!store && !compress && !no_repair), "--store/--compress/--no-repair"),
        only(command == "list" || !long_format, "--long"),
        only(command == "embed" || !preview, "--preview"),
        only(command == "embed" || !identity, "--identity"),
        only(command == "embed" || !settings, "--settings"),
        only(command == "kcg" || !method, "--method"),
        only(command == "create" || !kcg_method, "--kcg"),
        only(command == "kcg" || command == "jseq" || (command == "create" && kcg_method) || !quality,
             "--quality"),
        only(command == "jseq" || !alpha, "--alpha"),
        only(command == "jseq" || !values, "--values"),
        only(command == "extract" || command == "embed" || command == "kcg" || command == "jseq" || !output,
             "--output")})
    if (misuse.empty() && !m.empty()) misuse = m;
  if (!misuse.empty()) return usage_error(misuse);

  // The KCG method and the WebP quality of "kcg" and "create --kcg".
  resources::KcgEncodeOptions kcg;
  // --method applies only to kcg and --kcg only to create, so after the misuse check at most one
  // of them is set here.
  if (method || kcg_method) {
    const std::optional<resources::KcgMethod> m = KcgMethodFromName(method ? *method : *kcg_method);
    if (!m) return usage_error("unknown KCG method '" + (method ? *method : *kcg_method) + "' (raw, zlib, snappy, webp)");
    kcg.method = *m;
  }
  // jseq is handled before the general --quality parse, because its quality is a JPEG quality of
  // 1..100 and is not tied to the webp method.
  if (command == "jseq") {
    if (rest.size() != 1) return usage_error("jseq needs one FOLDER");
    SequenceOptions options;
    if (quality) {
      char* end = nullptr;
      const long q = std::strtol(quality->c_str(), &end, 10);
      if (quality->empty() || *end != '\0' || q < 1 || q > 100)
        return usage_error("--quality takes 1..100 for jseq");
      options.quality = static_cast<int>(q);
    }
    if (alpha) {
      if (*alpha == "auto")
        options.alpha = SequenceOptions::Alpha::kAuto;
      else if (*alpha == "yes")
        options.alpha = SequenceOptions::Alpha::kAlways;
      else if (*alpha == "no")
        options.alpha = SequenceOptions::Alpha::kNever;
      else
        return usage_error("--alpha takes auto, yes or no");
    }
    if (values) {
      std::array<int32_t, 3> v{};
      std::istringstream in(*values);
      std::string item;
      size_t n = 0;
      // The value is split at commas, and strtoll with base 0 also accepts hexadecimal ("0x280")
      // and octal forms. An empty item, trailing characters, a value outside int32 or a fourth
      // item is refused; "640,480" stops with n = 2 and is refused after the loop.
      while (std::getline(in, item, ',')) {
        char* end = nullptr;
        const long long x = std::strtoll(item.c_str(), &end, 0);
        if (n >= 3 || item.empty() || *end != '\0' || x < INT32_MIN || x > INT32_MAX)
          return usage_error("--values takes three integers, W,H,V");
        v[n++] = static_cast<int32_t>(x);
      }
      if (n != 3) return usage_error("--values takes three integers, W,H,V");
      options.values = v;
    }
    // Trailing separators are dropped so that "frames/" yields the default output "frames.jsq"
    // rather than a file inside the folder.
    fs::path folder = fs::path(rest[0]);
    while (folder.has_parent_path() && !folder.has_filename()) folder = folder.parent_path();
    const fs::path target = output ? fs::path(*output) : fs::path(folder.string() + ".jsq");
    return MakeSequence(rest[0], target, options, console);
  }
  // Quality for kcg and create --kcg: 0..100, and only with the webp method. The method is taken
  // from --method/--kcg or from the KcgEncodeOptions default.
  if (quality) {
    char* end = nullptr;
    const long q = std::strtol(quality->c_str(), &end, 10);
    if (quality->empty() || *end != '\0' || q < 0 || q > 100) return usage_error("--quality takes 0..100");
    if (kcg.method != resources::KcgMethod::kWebp) return usage_error("--quality applies to the webp method only");
    kcg.webp_quality = static_cast<int32_t>(q);
  }

  if (command == "create") {
    if (rest.size() != 2) return usage_error("create needs PACK and FOLDER");
    // Both flags together are refused here. Neither one gives kByType.
    if (store && compress) return usage_error("--store and --compress exclude each other");
    CreateOptions options;
    options.compression =
        store ? CompressionMode::kStoreAll : compress ? CompressionMode::kCompressAll : CompressionMode::kByType;
    options.repair_records = !no_repair;
    // options.kcg is set only with --kcg, which is the only case where Create converts pictures.
    if (kcg_method) options.kcg = kcg;
    return Create(rest[0], rest[1], options, console);
  }
  if (command == "list") {
    if (rest.size() != 1) return usage_error("list needs one PACK");
    return List(rest[0], long_format, console);
  }
  if (command == "extract") {
    if (rest.empty()) return usage_error("extract needs a PACK");
    // Without -o, entries are extracted into the current folder.
    return Extract(rest[0], output ? fs::path(*output) : fs::path("."),
                   std::vector<std::string>(rest.begin() + 1, rest.end()), console);
  }
  if (command == "verify") {
    if (rest.size() != 1) return usage_error("verify needs one PACK");
    return Verify(rest[0], console);
  }
  if (command == "embed") {
    if (rest.size() != 2) return usage_error("embed needs ENGINE and PACK");
    if (!output) return usage_error("embed needs -o OUTPUT");
    EmbedOptions embed;
    if (preview) embed.preview = *preview;
    if (identity) embed.identity = *identity;
    if (settings) embed.settings = *settings;
    return Embed(rest[0], rest[1], *output, embed, console);
  }
  if (command == "kcg") {
    if (rest.size() != 1) return usage_error("kcg needs one PICTURE");
    // The default output swaps the extension for ".kcg". For an input that is already .kcg that
    // would name the input itself, so -o is required.
    fs::path target = output ? fs::path(*output) : fs::path(rest[0]).replace_extension(".kcg");
    if (!output && fs::path(rest[0]).extension() == ".kcg") return usage_error("kcg needs -o OUTPUT for a .kcg input");
    return ConvertToKcg(rest[0], target, kcg, console);
  }
  return usage_error("unknown command '" + command + "'");
}

}  // namespace kr::krpack
