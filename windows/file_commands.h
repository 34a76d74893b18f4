// The file command (slot 20) and the file query (slot 21).
//
// The file command, in this order: queues a file for the preload thread,
// saves a layer's picture as BMP, PNG, JPEG or WebP, creates a folder (every
// level of it), copies a file over another, deletes a file and an empty
// folder, runs a program or opens a document or web address (and waits for
// it to end when asked). Every path it writes, reads or runs stays inside
// the folders ScriptPaths allows; anything else fails as a file that cannot
// be created or found fails, and nothing is written.
//
// The file query asks whether a folder on disk or a data, image or sound
// file the engine can load exists, a data file's size on disk, or the
// program the desktop opens a file with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "core/error_report.h"
#include "windows/script_paths.h"

namespace kr::vm {
class Machine;
}
namespace kr::graphics {
class LayerSpace;
}
namespace kr::resources {
class FileAccess;
class ImageLoader;
}  // namespace kr::resources

namespace kr::windows {

inline constexpr int kSlotFileCommand = 20;
inline constexpr int kSlotFileQuery = 21;

enum class ImageFormat { kBmp, kPng, kJpeg, kWebp };

struct FileCommandRequest {
  std::string file, target, folder;  // ids 0, 1, 2 (Shift-JIS, as given)
  bool folder_given = false;
  bool make_folder = false, copy = false, remove = false, run = false, run_wait = false;  // ids 3..7 (non-zero)
  std::string parameters;            // id 8
  std::optional<int64_t> quality;    // id 9
  std::optional<std::string> layer;  // id 10
  std::optional<int64_t> layer_number;  // id 11
  ImageFormat format = ImageFormat::kPng;  // ids 12..15
  int64_t preload = 0;                     // id 16
};

// The file query's name (the last of ids 0..3 given) and question.
struct FileQueryRequest {
  int kind = -1;  // 0 disk path, 1 data file, 2 image, 3 sound; -1 none
  std::string name;
  int question = 0;  // 4 exists, 5 size, 6 program; 0 none
};

struct FileQueryAnswer {
  bool answered = false;
  bool is_text = false;  // the associated program
  int64_t number = 0;
  std::string text;
};

// A command line's parameters as the words a program gets: blanks separate
// them, double quotes keep blanks inside one ("" within quotes, or \", is a
// quote). UTF-8 words from a Shift-JIS text.
std::vector<std::string> SplitParameters(std::string_view parameters);

// Encoding settings of a layer save: the PNG level 0..9 (5 by default), the
// JPEG quality 1..100 (90; 0 or below gives 1), the WebP quality 0..101 (90;
// 101 asks for lossless output).
int32_t PngLevel(std::optional<int64_t> value);
int32_t JpegQuality(std::optional<int64_t> value);
int32_t WebpQuality(std::optional<int64_t> value);

class FileCommands {
 public:
  struct Context {
    core::ErrorReporter& errors;
    platform::Host& host;
    ScriptPaths paths;
    graphics::LayerSpace* layers = nullptr;
    resources::FileAccess* files = nullptr;
    resources::ImageLoader* loader = nullptr;
    bool preload_option = true;  // option 3 of the user settings
  };
  explicit FileCommands(Context context) : ctx_(std::move(context)) {}

  void Register(vm::Machine& machine);

  // The command's work; false when it fails (after its message or report).
  bool Run(const FileCommandRequest& request, const std::string& command_name);
  FileQueryAnswer Query(const FileQueryRequest& request);

  const ScriptPaths& paths() const { return ctx_.paths; }

 private:
  bool SaveLayer(const FileCommandRequest& r, const std::string& command_name);

  Context ctx_;
};

}  // namespace kr::windows
