/*
 * Registers the VM's file command and file query. Each handler parses the arguments into a request
 * for FileCommands. Run carries out the request's steps in a fixed order: preload, save a layer,
 * make a folder, copy, delete, run. SaveLayer finds the layer, encodes it in the chosen format and
 * writes it. Query answers whether a name exists, a data file's size, or the program associated
 * with a file. Every script path is Shift-JIS; it is normalised to backslashes and then resolved
 * through ctx_.paths, whose lookup can reject it.
 */
#include "windows/file_commands.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "base/file_replace.h"
#include "base/format.h"
#include "base/sjis.h"
#include "graphics/layer_commands.h"
#include "graphics/layer_tree.h"
#include "resources/codecs.h"
#include "resources/file_access.h"
#include "resources/image_loader.h"
#include "resources/image_writers.h"
#include "resources/picture.h"
#include "vm/machine.h"
#include "windows/window_commands.h"

namespace kr::windows {
namespace {

namespace fs = std::filesystem;

// Turns UTF-8 literals into the Shift-JIS that error messages expect.
std::string Sjis(const char* utf8) { return sjis::FromUtf8(utf8); }

// '/' becomes '\', double-byte characters stepped over whole.
std::string Normalised(std::string name) {
  // Skipping past a lead byte keeps the second byte of a double-byte character from being taken
  // for a separator.
  for (size_t i = 0; i < name.size(); ++i) {
    if (sjis::IsLeadByte(name[i]))
      ++i;
    else if (name[i] == '/')
      name[i] = '\\';
  }
  return name;
}

// Copies a regular file over another (written beside it, renamed at the end).
bool CopyFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // Only a regular file is copied, and never onto a directory.
  if (!fs::is_regular_file(from, ec) || fs::is_directory(to, ec)) return false;
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) return false;
  FileReplacement out(to);
  std::FILE* f = out.Open();
  bool ok = f != nullptr;
  // The file is read in 64 KiB chunks; a short read ends the loop, and ferror then tells end of
  // file from a read error.
  char buffer[1 << 16];
  while (ok) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, in);
    if (n > 0 && std::fwrite(buffer, 1, n, f) != n) ok = false;
    if (n < sizeof buffer) {
      ok = ok && !std::ferror(in);
      break;
    }
  }
  std::fclose(in);
  // The target is replaced only when every write, the close and the commit all succeed.
  return ok && out.Close() && out.Commit();
}

// File command (20): ids 0 file, 1 copy target, 2 folder, 3 create the
// folder, 4 copy, 5 delete, 6 run, 7 run and wait, 8 parameters, 9
// quality, 10/11 layer and number to save, 12..15 BMP / PNG / JPEG / WebP,
// 16 preload group + 1. Fails when a save fails.
uint8_t FileCommandHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  FileCommandRequest r;
  r.file = std::string(a.Text(0));
  r.target = std::string(a.Text(1));
  r.folder = std::string(a.Text(2));
  r.folder_given = a.Given(2);
  // A switch counts as on only when it is given with a nonzero value.
  auto on = [&](int id) { return a.Given(id) && a.Number(id) != 0; };
  r.make_folder = on(3);
  r.copy = on(4);
  r.remove = on(5);
  r.run = on(6);
  r.run_wait = on(7);
  r.parameters = std::string(a.Text(8));
  if (a.Given(9)) r.quality = a.Number(9);
  if (a.Given(10)) r.layer = std::string(a.Text(10));
  if (a.Given(11)) r.layer_number = a.Number(11);
  // PNG unless asked otherwise; a later switch overrides an earlier one.
  if (a.Given(12)) r.format = a.Number(12) == 1 ? ImageFormat::kBmp : ImageFormat::kPng;
  if (a.Number(13) == 1 && a.Given(13)) r.format = ImageFormat::kPng;
  if (a.Number(14) == 1 && a.Given(14)) r.format = ImageFormat::kJpeg;
  if (a.Number(15) == 1 && a.Given(15)) r.format = ImageFormat::kWebp;
  r.preload = a.Number(16);
  // The error is reported under the script's name for the file command.
  return static_cast<FileCommands*>(owner)->Run(r, std::string(m.CommandName(kSlotFileCommand))) ? vm::kContinue
                                                                                                  : vm::kYieldError;
}

// File query (21): the name in the last given of ids 0 (disk), 1 (data
// file), 2 (image), 3 (sound); id 4 exists, 5 size, 6 associated program;
// id 7 the output.
uint8_t FileQueryHandler(vm::Machine& m, void* owner) {
  if (m.ParseArguments() != 0) return vm::kYieldError;
  const vm::ArgumentTable& a = m.args();
  FileQueryRequest r;
  // The last given name id sets the kind, while the first given of ids 4 to 6 sets the question.
  for (int id = 0; id <= 3; ++id) {
    if (!a.Given(id)) continue;
    r.kind = id;
    r.name = std::string(a.Text(id));
  }
  for (int id : {4, 5, 6}) {
    if (a.Given(id)) {
      r.question = id;
      break;
    }
  }
  const FileQueryAnswer answer = static_cast<FileCommands*>(owner)->Query(r);
  // Without an answer or an output variable, the query still succeeds.
  if (!answer.answered || !a.Given(7)) return vm::kContinue;
  const vm::VarRef out = m.ArgumentRef(7);
  if (m.stopped()) return vm::kYieldError;
  bool ok;
  if (answer.is_text)
    ok = m.TypeOf(out.number) == vm::kTypeText ? m.StoreText(out, answer.text) : m.StoreInteger(out, 0);
  else
    ok = m.StoreInteger(out, answer.number);
  return ok ? vm::kContinue : vm::kYieldError;
}

}  // namespace

// Splits Shift-JIS parameters into UTF-8 words at spaces and tabs outside quotes. Quotes group
// words, and \" outside quotes or "" inside quotes gives a literal quote. For example, a "b c"
// d\"e gives a, b c and d"e, and "" alone gives an empty word, because any marks that a word was
// started.
std::vector<std::string> SplitParameters(std::string_view parameters) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  const std::string utf8 = sjis::ToUtf8(parameters);
  for (size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c == '\\' && i + 1 < utf8.size() && utf8[i + 1] == '"') {
      word += '"';
      ++i;
      any = true;
    } else if (c == '"') {
      if (quoted && i + 1 < utf8.size() && utf8[i + 1] == '"') {
        word += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any) words.push_back(std::move(word));
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(std::move(word));
  return words;
}

int32_t PngLevel(std::optional<int64_t> v) {
  // Out-of-range levels are clamped: 12 becomes 9, and -3 becomes 0.
  return v ? static_cast<int32_t>(std::clamp<int64_t>(*v, 0, 9)) : resources::codecs::kPngDefaultLevel;
}
int32_t JpegQuality(std::optional<int64_t> v) { return v ? static_cast<int32_t>(std::clamp<int64_t>(*v, 1, 100)) : 90; }
// Quality is clamped to 0..101; SaveLayer passes 101 to the encoder as -1.
int32_t WebpQuality(std::optional<int64_t> v) { return v ? static_cast<int32_t>(std::clamp<int64_t>(*v, 0, 101)) : 90; }

void FileCommands::Register(vm::Machine& machine) {
  machine.RegisterCommand(kSlotFileCommand, FileCommandHandler, this);
  machine.RegisterCommand(kSlotFileQuery, FileQueryHandler, this);
}

bool FileCommands::SaveLayer(const FileCommandRequest& r, const std::string& command_name) {
  // The layer, by name and number, against the layer base path.
  const graphics::LayerRecord* layer = nullptr;
  if (ctx_.layers) {
    Result<graphics::ResolvedLayerPath> path =
        ctx_.layers->ResolveLayerPath(graphics::LayerCommandName(*r.layer, r.layer_number), true);
    if (path) layer = graphics::RecordOf(ctx_.layers->FindLayer(path->path, graphics::LayerFind::kEither));
  }
  if (!layer) {
    const FormatArg args[] = {command_name, *r.layer};
    ctx_.errors.ReportFormatted(kErrorNameNotFound, true, args);
    return false;
  }
  // The file name gets the format's extension when it lacks it.
  static constexpr const char* kExtensions[] = {".bmp", ".png", ".jpg", ".webp"};
  // The table follows the order of ImageFormat's enumerators, which it is indexed by.
  const char* ext = kExtensions[static_cast<int>(r.format)];
  std::string name = Normalised(r.file);
  // The extension test ignores case: pic.PNG is kept, and pic becomes pic.png.
  if (!sjis::EndsWithIgnoreCase(name, ext)) name += ext;
  const std::optional<fs::path> path = ctx_.paths.Resolve(name);
  const bool has_image = graphics::HasImage(*layer);
  // A layer without an image yields an empty pixel span.
  const std::span<const uint8_t> pixels(layer->pixels.data(), has_image ? graphics::ImageBytes(*layer) : 0);
  const FormatArg name_arg[] = {name};
  // A path outside the allowed folders is refused like a file that cannot
  // be created: nothing is written.
  switch (r.format) {
    case ImageFormat::kBmp: {
      const std::vector<uint8_t> bytes = resources::EncodeBmp(pixels, layer->width, layer->height);
      // An empty encoding counts as a failed write.
      if (!path || bytes.empty() || !ReplaceFileContents(*path, bytes)) {
        ctx_.errors.MessageBox("", "File Create Error.");
        return false;
      }
      return true;
    }
    case ImageFormat::kPng: {
      // A missing path or a layer without an image is reported as a file that could not be
      // created, which shows the name. Other codec results are reported as PNG failures.
      const int32_t result = path && has_image ? resources::codecs::SavePng(*path, pixels, layer->width, layer->height,
                                                                             layer->has_alpha != 0, PngLevel(r.quality))
                                               : resources::codecs::kPngFileNotCreated;
      if (result == resources::codecs::kPngSaved) return true;
      if (result == resources::codecs::kPngFileNotCreated || result == resources::codecs::kPngBadArguments)
        ctx_.errors.MessageBox("", FormatText("[SavePNG] File Create Error.\r\n\r\n%s", name_arg));
      else
        ctx_.errors.Report(resources::kErrorPngFailed, true);
      return false;
    }
    case ImageFormat::kJpeg: {
      const std::vector<uint8_t> bytes =
          resources::EncodeJpeg(pixels, layer->width, layer->height, JpegQuality(r.quality));
      if (!path || bytes.empty() || !ReplaceFileContents(*path, bytes)) {
        ctx_.errors.MessageBox("", "File Create Error.");
        return false;
      }
      return true;
    }
    case ImageFormat::kWebp: {
      const int32_t quality = WebpQuality(r.quality);
      const std::vector<uint8_t> bytes =
          has_image ? resources::codecs::WebpEncode(pixels, layer->width, layer->height, quality == 101 ? -1 : quality)
                    : std::vector<uint8_t>();
      // With a usable path, an empty encoding is reported as an encoding error; a layer with no
      // image ends up here too.
      if (path && bytes.empty()) {
        ctx_.errors.MessageBox("", Sjis("エンコードエラー."));
        return false;
      }
      if (!path || !ReplaceFileContents(*path, bytes)) {
        ctx_.errors.MessageBox("", FormatText("[SaveWEBP] File Create Error.\r\n\r\n%s", name_arg));
        return false;
      }
      return true;
    }
  }
  return false;
}

bool FileCommands::Run(const FileCommandRequest& r, const std::string& command_name) {
  std::error_code ec;
  // 1. Preloading: the name for the preload thread, when the user allows it.
  if (r.preload != 0 && ctx_.preload_option && ctx_.loader)
    ctx_.loader->EnqueuePreload(Normalised(r.file), static_cast<int32_t>(std::clamp<int64_t>(r.preload - 1, -1, 4)));
  // 2. A layer's picture into a file.
  if (r.layer && !SaveLayer(r, command_name)) return false;
  // 3. A folder, every level of it.
  if (r.make_folder && r.folder_given) {
    // Errors from creating folders are ignored.
    if (const auto folder = ctx_.paths.Resolve(Normalised(r.folder))) fs::create_directories(*folder, ec);
  }
  // 4. A copy, replacing the target.
  if (r.copy) {
    const auto from = ctx_.paths.Resolve(Normalised(r.file));
    const auto to = ctx_.paths.Resolve(Normalised(r.target));
    // A failed copy is ignored.
    if (from && to) CopyFile(*from, *to);
  }
  // 5. Deleting a file, and an empty folder.
  if (r.remove) {
    if (!r.file.empty()) {
      // A file is deleted only when the name does not name a directory, and a folder only when it
      // is empty.
      if (const auto file = ctx_.paths.Resolve(Normalised(r.file)); file && !fs::is_directory(*file, ec))
        fs::remove(*file, ec);
    }
    if (r.folder_given) {
      if (const auto folder = ctx_.paths.Resolve(Normalised(r.folder));
          folder && fs::is_directory(*folder, ec) && fs::is_empty(*folder, ec))
        fs::remove(*folder, ec);
    }
  }
  // 6. Running or opening, and waiting when asked.
  if ((r.run || r.run_wait) && !r.file.empty()) {
    std::string target;
    if (ScriptPaths::IsWebAddress(r.file)) {
      // A web address is passed on as it is, without path resolution.
      target = sjis::ToUtf8(r.file);
    } else if (const auto file = ctx_.paths.Resolve(Normalised(r.file))) {
      target = file->string();
    }
    // The wait flag is set only when id 7 is given without id 6.
    if (!target.empty()) ctx_.host.Open(target, SplitParameters(r.parameters), !r.run);
  }
  return true;
}

FileQueryAnswer FileCommands::Query(const FileQueryRequest& r) {
  FileQueryAnswer a;
  // A negative kind or a zero question leaves the answer unanswered, so nothing is stored.
  if (r.kind < 0 || r.question == 0) return a;
  a.answered = true;
  std::error_code ec;
  const std::string name = Normalised(r.name);
  // A data, image or sound file as the engine would load it: its name.
  auto resolve = [&](std::string* found) {
    if (!ctx_.files) return false;
    resources::FileRecord record;
    const resources::ResourceClass cls = r.kind == 1   ? resources::ResourceClass::kAny
                                         : r.kind == 2 ? resources::ResourceClass::kImage
                                                       : resources::ResourceClass::kSound;
    // A name counts as found only when the lookup returns 0. Kind 1 searches any class, 2 images,
    // and any other kind sounds.
    return ctx_.files->ResolveResource(record, found, name, cls) == 0;
  };
  switch (r.question) {
    case 4: {
      std::string found;
      if (r.kind == 0) {
        // A path on disk counts only when it names a folder.
        const auto p = ctx_.paths.Locate(name);
        a.number = p && fs::is_directory(*p, ec) ? 1 : 0;
      } else {
        a.number = resolve(&found) ? 1 : 0;
      }
      break;
    }
    case 5: {
      // The size on disk of a data file (0 for folders and missing files).
      if (r.kind == 1) {
        const auto p = ctx_.paths.Locate(name);
        if (p && fs::is_regular_file(*p, ec)) a.number = static_cast<int64_t>(fs::file_size(*p, ec));
        // Any filesystem error on the way gives a size of 0.
        if (ec) a.number = 0;
      }
      break;
    }
    case 6: {
      a.is_text = true;
      if (r.kind == 0) break;
      std::string file = name;
      while (!file.empty() && file.back() == ' ') file.pop_back();
      if (r.kind >= 2) {
        std::string found;
        if (!resolve(&found)) break;
        file = found;
      }
      // A file that cannot be located, or does not exist, leaves the text empty.
      if (const auto p = ctx_.paths.Locate(file); p && fs::exists(*p, ec))
        a.text = sjis::FromUtf8(ctx_.host.AssociatedProgram(p->string()));
      break;
    }
    default:
      break;
  }
  return a;
}

}  // namespace kr::windows
