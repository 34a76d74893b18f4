// Start-up and shutdown, in the engine's fixed order. Steps that belong to
// subsystems still to come are named calls that do nothing yet.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "base/build_settings.h"
#include "base/bytes.h"
#include "base/file_replace.h"
#include "base/hash.h"
#include "base/sjis.h"
#include "core/game_identity.h"
#include "core/pixel_buffer.h"
#include "devtools/compiler_link.h"
#include "devtools/editor_launch.h"
#include "devtools/environment_report.h"
#include "devtools/system_functions.h"
#include "engine/engine.h"
#include "graphics/blend_modes.h"
#include "graphics/compose.h"
#include "graphics/image_command.h"
#include "graphics/image_command_handler.h"
#include "graphics/layer_command.h"
#include "graphics/layer_command_handlers.h"
#include "graphics/layer_image.h"
#include "graphics/layer_tree.h"
#include "graphics/pixel_ops.h"
#include "movie/emote.h"
#include "movie/mixer_sound_output.h"
#include "movie/movie_system.h"
#include "resources/embedded_pack.h"
#include "resources/file_access.h"
#include "resources/image_loader.h"
#include "resources/pack_format.h"
#include "resources/pack_registry.h"
#include "save/save_command_handlers.h"
#include "sound/audio_recorder.h"
#include "sound/sound_command_handlers.h"
#include "sound/sound_commands.h"
#include "sound/sound_system.h"
#include "text/text_command_handlers.h"
#include "text/text_commands.h"
#include "text/text_system.h"
#include "vm/machine.h"
#include "vm/system_variables.h"
#include "windows/input_variables.h"
#include "windows/screen_saver.h"
#include "windows/system_services.h"
#include "windows/window_commands.h"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;

std::string Sjis(const char* utf8) { return sjis::FromUtf8(utf8); }

bool HoldsGame(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder / "krbin", ec)) return true;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string ext = entry.path().extension().string();
    if (sjis::ToLowerAscii(ext) == ".kpf") return true;
  }
  return false;
}

// The game folder: the one named on the command line, else the executable's
// folder when it holds a game, else the demo game installed beside an
// installed engine (<prefix>/share/kirano/demo), else the current folder.
std::string FindGameFolder(const std::string& given, const std::string& executable, const std::string& current) {
  std::error_code ec;
  if (!given.empty()) return fs::absolute(given, ec).lexically_normal().string();
  fs::path exe_dir = fs::path(executable).parent_path();
  if (!exe_dir.empty()) {
    // An executable that carries its game's data belongs to its own folder.
    if (resources::AppendedDataOffset() != resources::kNoAppendedData) return exe_dir.string();
    if (HoldsGame(exe_dir)) return exe_dir.string();
    const fs::path installed_demo = exe_dir.parent_path() / "share" / "kirano" / "demo";
    if (HoldsGame(installed_demo)) return installed_demo.string();
  }
  return current;
}

// The pack search flags and extension orders of the compiled configuration.
resources::SearchSettings SearchSettingsFrom(const core::EngineConfig& config, resources::SearchSettings s) {
  s.folder_first_loose = config.folder_first_loose != 0;
  s.folder_first_packed = config.folder_first_packed != 0;
  std::copy(config.image_extension_order.begin(), config.image_extension_order.end(), s.image_extension_order);
  std::copy(config.sound_extension_order.begin(), config.sound_extension_order.end(), s.sound_extension_order);
  return s;
}

// The save folder as a host path: a relative one lies in the game folder.
std::string SaveFolderHost(const std::string& save_folder, const std::string& game_folder) {
  std::string host = save::HostFromEngineForm(save_folder);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  if (!host.empty() && host.front() != '/') host = game_folder + "/" + host;
  return host;
}

std::string TrimSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The DirectX version system variable 3 reports: the level the checks of
// games written for the original guard against, so that they run.
constexpr int32_t kReportedDirectXVersion = 9;

// Initialise step 12: whether the game folder takes new files, tried with a
// temporary file made exclusively beside nothing of the game's and removed
// again. Installed games often live in folders the player cannot write to;
// scripts read the answer as system variable 9.
bool FolderTakesNewFiles(const std::string& folder) {
  FileReplacement probe(fs::path(folder) / "kirano-write-test");
  return probe.Open() != nullptr;  // the destructor removes what Open made
}

// A small file of the game folder (krgame.txt); nullopt when it is missing,
// not a regular file or larger than `limit`.
std::optional<std::string> ReadSmallFile(const fs::path& path, uintmax_t limit) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > limit || ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The game's identity: --game-id, else what the executable carries, else the
// game folder's krgame.txt, else the defaults. The maker name comes from the
// same files. A file that cannot be read as a game file is reported and left
// out.
void ResolveGameIdentity(const CommandLine& options, const resources::EmbeddedPayload& payload,
                         const fs::path& executable, StartupState& s, core::ErrorReporter& errors) {
  core::GameIdentity id = core::DefaultGameIdentity();
  std::string source = "the default";
  auto take = [&](const std::string& text, const std::string& where) {
    std::string problem;
    if (auto parsed = core::ParseGameFile(text, id, &problem)) {
      id = *parsed;
      source = "from " + where;
    } else {
      errors.Warn(where + ": " + problem + "; the file is not used");
    }
  };
  const fs::path folder_file = fs::path(s.game_folder) / core::kGameFileName;
  if (auto text = ReadSmallFile(folder_file, core::kMaxGameFileSize)) take(*text, folder_file.string());
  if (payload.kind == resources::AppendedData::kPack) {
    const resources::MarkerBlock marker = resources::OwnMarkerBlock();
    if (auto bytes = resources::ReadCarriedFile(executable, payload.payload_offset, marker.game_file))
      take(std::string(bytes->begin(), bytes->end()),
           "the " + std::string(core::kGameFileName) + " " + executable.filename().string() + " carries");
    if (auto bytes = resources::ReadCarriedFile(executable, payload.payload_offset, marker.settings))
      s.carried_settings = std::move(*bytes);
  }
  if (!options.game_id.empty()) {
    id.game_id = options.game_id;
    source = "given with --game-id";
  }
  s.identity = id;
  s.identity_source = source;
  s.script_key = core::ScriptKey(id.game_id);
}

// Steps of subsystems that arrive later; each is a named call so the order
// of start-up stays visible here.
void BuildPackNameTables() {}
void CreateMenuStrip() {}
void RegisterTouch() {}
void ReleaseGpuResources() {}
void FreeScriptBuffers() {}
void ReleaseLibraries() {}

// How long the engine lets the script compiler run at start: two minutes,
// or KIRANO_COMPILER_TIME_LIMIT seconds.
int CompilerTimeLimitMs() {
  if (const char* v = std::getenv("KIRANO_COMPILER_TIME_LIMIT")) {
    char* end = nullptr;
    const long seconds = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && seconds > 0 && seconds <= 24 * 3600) return static_cast<int>(seconds * 1000);
  }
  return 120000;
}

// Initialise step 10: the link to the script compiler. The compiled files
// it hands over are kept for the file layer, and the folder it names
// becomes the game folder. False after the user was told why.
bool LinkCompiler(platform::Host& host, core::ErrorReporter& errors, StartupState& s,
                  const std::function<void(const std::string&)>& say) {
  devtools::CompilerLinkOptions options;
  const char* search_path = std::getenv("PATH");
  options.compiler = devtools::FindCompiler(s.game_folder, s.executable_path, search_path ? search_path : "");
  if (options.compiler.empty()) {
    errors.SetTitle(core::kLicenceDialogTitle);
    errors.ReportPlain(100000, false);
    say(s.game_folder + " holds a compiler project (*.krp) but no script compiler was found: neither "
        "system/KRCom/krcom in the game folder, nor krcom beside " + s.executable_path + ", nor krcom on the PATH");
    return false;
  }
  options.game_folder = s.game_folder;
  options.time_limit_ms = CompilerTimeLimitMs();
  devtools::CompilerLinkOutcome link = devtools::RunCompilerLink(host, errors, options);
  using Status = devtools::CompilerLinkOutcome::Status;
  if (link.status == Status::kFailed) {
    // The compiler's own messages (file:line:col: ...) in the error dialog.
    std::string text = link.compiler_messages.empty() ? "the scripts did not compile" : link.compiler_messages;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    errors.MessageBox(core::kDebugDialogTitle, sjis::FromUtf8(text));
  }
  if (link.status != Status::kCompiled) {
    say(link.detail);
    return false;
  }
  s.compiled_files = std::move(link.files);
  if (link.game_folder != s.game_folder) {
    if (!host.SetCurrentFolder(link.game_folder)) {
      say("the game folder " + link.game_folder + " the script compiler named cannot be opened");
      return false;
    }
    s.game_folder = link.game_folder;
    std::string engine_form = save::EngineFormFromHost(s.game_folder);
    if (engine_form.empty() || engine_form.back() != '\\') engine_form += '\\';
    s.game_folder_engine = sjis::ToLowerAscii(engine_form);
  }
  return true;
}

// Initialise step 4: the font list, the coverage tables and the text
// styles with their default font.
std::unique_ptr<text::TextSystem> InitialiseTextTables(core::ErrorReporter& errors) {
  (void)text::Coverage();
  return std::make_unique<text::TextSystem>(errors, *text::MakeFontconfigSource());
}

// Initialise step 13: the decoder and preload threads, whose cache the file
// layer searches first. Their waiting flags are the frame-thread mode's.
std::unique_ptr<resources::ImageLoader> StartLoaderThreads(resources::FileAccess& files,
                                                           core::ErrorReporter& errors, core::RunState& run) {
  auto loader = std::make_unique<resources::ImageLoader>(
      files, errors,
      resources::LoaderWaitingFlags{&run.waiting[core::kLoaderWaiting], &run.waiting[core::kPreloadWaiting]});
  files.SetPreloadCache(loader.get());
  loader->Start();
  return loader;
}

// Shutdown step 3: both loader threads end; nobody is left waiting on them.
void StopLoaderThreads(resources::ImageLoader* loader) {
  if (loader != nullptr) loader->Stop();
}

// Entry step 5: the marker block's R and the payload it points at. False
// when R is missing (the engine then shows "FS" and ends).
bool DetectAppendedData(StartupState& startup) {
  const resources::EmbeddedPayload payload =
      resources::DetectAppendedData(startup.executable_path, resources::AppendedDataOffset());
  if (payload.kind == resources::AppendedData::kMissingResource) return false;
  startup.appended_data = payload.kind == resources::AppendedData::kPack;
  startup.appended_pack_base = payload.pack_base;
  startup.preview_offset = payload.preview_offset;
  startup.preview_size = payload.preview_size;
  startup.screen_saver = startup.appended_data && payload.preview_size != 0;
  return true;
}

// Initialise step 9: the pack index, from the executable's own pack or from
// the game folder.
bool ScanPackFiles(const StartupState& startup, core::ErrorReporter& errors,
                   std::unique_ptr<resources::PackRegistry>* packs) {
  *packs = std::make_unique<resources::PackRegistry>(errors);
  if (startup.appended_data) return (*packs)->UseEmbeddedPack(startup.executable_path, startup.appended_pack_base);
  return (*packs)->ScanGameFolder(startup.game_folder);
}

// The folders besides the game folder that scripts may write files in: the
// save folder, the user's documents folder, and the maker's folder in the
// application-data folder (where save data of location 1 lives).
std::vector<std::string> ScriptFolders(const StartupState& startup, const std::string& save_folder,
                                       const std::string& maker) {
  std::vector<std::string> out;
  std::string save = save::HostFromEngineForm(save_folder);
  if (!save.empty() && save[0] != '/') save = startup.game_folder + "/" + save;
  out.push_back(save);
  out.push_back(save::HostFromEngineForm(startup.documents_folder));
  out.push_back(save::HostFromEngineForm(startup.app_data_folder) + "/" + sjis::ToUtf8(maker) + "_SaveData");
  return out;
}

// The frame-rate command's view of the frame pacer.
class PacerFrameRate final : public vm::FrameRateControl {
 public:
  explicit PacerFrameRate(FramePacer& pacer) : pacer_(pacer) {}
  void SetFrameRate(int32_t fps) override { pacer_.SetFrameRate(fps); }
  void SetFrameSkip(bool allowed) override { pacer_.SetFrameSkip(allowed); }

 private:
  FramePacer& pacer_;
};

}  // namespace

Engine::Engine(platform::Platform& platform, CommandLine options)
    : guarded_platform_(platform, main_thread_),
      platform_(guarded_platform_),
      options_(std::move(options)),
      dialogs_(platform_.dialogs()),
      errors_(dialogs_, run_.stop_flag),
      chrome_(platform_.video(), platform_.clock()),
      display_(chrome_, errors_),
      windows_(chrome_, dialogs_, messages_, display_),
      input_(chrome_, windows_),
      presenter_(chrome_, display_),
      pacer_(platform_.clock()) {
  // Output paths are the user's, relative to the folder kirano started in
  // (start-up makes the game folder current).
  if (!options_.audio_out.empty()) {
    std::error_code ec;
    audio_out_path_ = fs::absolute(options_.audio_out, ec).string();
    if (ec) audio_out_path_ = options_.audio_out;
  }
  // The loaders and the sound thread never wait for a dialog: theirs are
  // shown by the main thread in its next message turn.
  dialogs_.SetDeferral([this](std::function<void()> show) {
    if (main_thread_.MayWait()) return false;
    main_thread_.Post(std::move(show));
    return true;
  });
}

Engine::~Engine() {
  if (workers_) workers_->Stop();
  if (frame_thread_.joinable()) frame_thread_.join();
  errors_.SetLocationSource(nullptr);
  vm_.reset();
}

// Initialise step 11: the command handler table and the evaluator (the
// virtual machine), and the random generators: the Mersenne Twister seeded
// with the tick, the C-library style one with the time of day (with the
// tick as well under --fixed-clock, so that such runs repeat).
void Engine::InitialiseEngineTables() {
  vm_ = std::make_unique<vm::Machine>(errors_, platform_.clock(), dialogs_, run_.stop_flag);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const uint32_t c_seed = options_.fixed_clock
                              ? platform_.clock().NowMs()
                              : static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  vm_->SeedRandom(platform_.clock().NowMs(), c_seed);
  errors_.SetLocationSource(vm_.get());
}

// Initialise step 21: the compiled script in its fixed order, then the task
// "SYSTEM" at "SYSTEM_START".
bool Engine::LoadCompiledScript() {
  vm::MachineEnvironment env;
  env.script_key = startup_.script_key;
  env.debug_mode = config_.debug_mode;
  env.sound_mode = config_.sound_mode;
  env.os_level = startup_.os_level;
  env.args = startup_.args;
  env.arg_count = static_cast<int32_t>(std::min<size_t>(options_.args.size(), env.args.size()));
  env.engine_folder = save::EngineFormFromHost(fs::path(startup_.executable_path).parent_path().string());
  env.game_folder = startup_.game_folder_engine;
  env.game_folder_host = startup_.game_folder;
  env.save_folder = save_folder_;
  env.app_data_folder = startup_.app_data_folder;
  env.documents_folder = startup_.documents_folder;
  env.save_location = save::ReadSaveLocation(startup_.game_folder + "/" + save::kSaveLocationFileName);
  env.settings_value_10 = settings_.system_variable_121;
  env.screen_width = config_.screen_width;
  env.screen_height = config_.screen_height;
  const platform::Rect desktop = platform_.video().WorkArea();
  env.desktop_width = desktop.w;
  env.desktop_height = desktop.h;
  env.directx_version = kReportedDirectXVersion;
  env.folder_not_writable = startup_.folder_not_writable;
  env.memory_status = [this](int64_t* total, int64_t* load, int64_t* available) {
    const platform::MemoryStatus m = platform_.host().Memory();
    *total = static_cast<int64_t>(std::min<uint64_t>(m.total_bytes, std::numeric_limits<int64_t>::max()));
    *load = m.load_percent;
    *available = static_cast<int64_t>(std::min<uint64_t>(m.available_bytes, std::numeric_limits<int64_t>::max()));
  };
  env.start_tick = startup_.start_tick;
  env.start_time = vm::LocalNow();
  env.frame_number = &run_.frame_number;
  env.descramble_hint = "the script files were read with the game identifier \"" + startup_.identity.game_id +
                        "\" (" + startup_.identity_source +
                        "); a game compiled with another identifier needs it in krgame.txt beside krcfg.dat "
                        "(krcom writes that file) or on the command line: kirano --game-id ID";
  frame_rate_control_ = std::make_unique<PacerFrameRate>(pacer_);
  vm_->SetEnvironment(env);
  vm_->SetFileAccess(files_.get());
  vm_->SetTaskTree(&trees_->tasks);
  vm_->SetFrameRateControl(frame_rate_control_.get());
  // Without a window nobody can end a loop that never waits.
  if (options_.headless) vm_->SetInstructionLimit(kHeadlessInstructionLimit);
  return vm_->LoadCompiledScript() && vm_->StartSystemTask();
}

void Engine::BringRunningInstanceForward() {
  // The running instance listens beside its folder guard (or, when it runs
  // from appended data, its game guard) and raises its main window.
  second_instance_ = true;
  bool sent = (!folder_guard_name_.empty() && platform_.host().SendForward(folder_guard_name_)) ||
              platform_.host().SendForward(startup_.identity.game_id);
  if (!sent) errors_.MessageBox("", Sjis("ソフトウェアが起動中です。"));
  std::fprintf(stderr, "kirano: %s is already running; %s\n", startup_.identity.game_id.c_str(),
               sent ? "its window was brought to the front" : "its window could not be reached");
}

void Engine::SayStartupFailure(const std::string& english) {
  std::fprintf(stderr, "kirano: %s\n", english.c_str());
  std::fflush(stderr);
}

bool Engine::AcquireInstance() {
  platform::Host& host = platform_.host();
  bool held = false;
  // Runs without a window (tests, tools) have nothing to bring forward and
  // take no guard, so several runs of one game can go side by side.
  const bool guarded = !options_.headless;
  // 1. The start-up guard: another instance is starting right now.
  // A guard that cannot be made at all (no usable runtime folder) does not
  // stop the game: it runs without the single-instance check.
  if (guarded) {
    startup_guard_ = host.TryLock("kirano1", &held);
    if (!startup_guard_ && held) {
      second_instance_ = true;
      std::fprintf(stderr, "kirano: another game is starting right now; try again in a moment\n");
      return false;
    }
  }
  // 2. Folders. Output files named on the command line belong to the
  // folder the engine was started in, not to the game folder it moves to.
  startup_.executable_path = host.ExecutablePath();
  const std::string start_folder = host.CurrentFolder();
  // "-" as the dump's file is standard output.
  for (std::string* output : {&options_.screenshot, &options_.dump_vars})
    if (!output->empty() && !(output == &options_.dump_vars && *output == kStandardOutput))
      *output = (fs::path(start_folder) / *output).lexically_normal().string();
  startup_.game_folder = TrimSlash(FindGameFolder(options_.game_dir, startup_.executable_path, start_folder));
  std::string engine_form = save::EngineFormFromHost(startup_.game_folder);
  if (engine_form.empty() || engine_form.back() != '\\') engine_form += '\\';
  startup_.game_folder_engine = sjis::ToLowerAscii(engine_form);
  startup_.app_data_folder = save::EngineFormFromHost(host.ApplicationDataFolder());
  startup_.documents_folder = save::EngineFormFromHost(host.DocumentsFolder());
  ResolveGameIdentity(
      options_, resources::DetectAppendedData(startup_.executable_path, resources::AppendedDataOffset()),
      startup_.executable_path, startup_, errors_);
  const std::string& game_id = startup_.identity.game_id;
  folder_guard_name_ = guarded ? game_id + "-" + std::to_string(Crc32(startup_.game_folder)) : std::string();
  // 3. The game guard.
  if (guarded) {
    game_guard_ = host.TryLock(game_id, &held);
    if (!game_guard_ && held) {
      BringRunningInstanceForward();
      startup_guard_.reset();
      return false;
    }
  }
  // 4. Release the start-up guard and make the game folder current.
  startup_guard_.reset();
  if (!host.SetCurrentFolder(startup_.game_folder)) {
    errors_.MessageBox("", sjis::FromUtf8("ゲームフォルダ [ " + startup_.game_folder + " ] を開けませんでした。"));
    SayStartupFailure("the game folder " + startup_.game_folder + " cannot be opened (does it exist?)");
    return false;
  }
  return true;
}

int Engine::Run() {
  if (!AcquireInstance()) {
    game_guard_.reset();
    return second_instance_ ? kExitNormal : kExitStartupFailed;
  }
  // 5. Data appended to the executable.
  if (!DetectAppendedData(startup_)) {
    errors_.MessageBox("", "FS");
    SayStartupFailure("this executable's marker block is damaged; it cannot find the game it carries");
    game_guard_.reset();
    return kExitStartupFailed;
  }
  // 6. An executable carrying a screen saver starts as Windows and
  // xscreensaver start screen savers; any other hands such words to its
  // script.
  if (!startup_.screen_saver && !options_.screen_saver_words.empty()) {
    options_.args.insert(options_.args.begin(), options_.screen_saver_words.begin(),
                         options_.screen_saver_words.end());
    options_.screen_saver_words.clear();
  }
  if (startup_.screen_saver) {
    std::optional<int> done = StartScreenSaver();
    if (done) {
      game_guard_.reset();
      return *done;
    }
  }
  // 7.-8. Start-up, then the main loop.
  bool ok = Initialise();
  if (ok) MainLoop();
  // 9. Shutdown in reverse order, then the guards.
  Shutdown();
  const bool written = WriteRunOutputs();
  // The socket goes before the guards: a new run that takes a guard next
  // makes its own socket, which this one must not remove.
  forward_listener_.reset();
  folder_guard_.reset();
  game_guard_.reset();
  if (!ok) return second_instance_ ? kExitNormal : kExitStartupFailed;
  if (errors_.ended_by_fatal() || (vm_ && vm_->instruction_limit_reached())) return kExitFatalError;
  if (!written || audio_out_failed_) return kExitStartupFailed;
  return exit_code_;
}

std::optional<int> Engine::StartScreenSaver() {
  std::vector<std::string> words{startup_.executable_path};
  words.insert(words.end(), options_.screen_saver_words.begin(), options_.screen_saver_words.end());
  const windows::ScreenSaverDecision d = windows::DecideScreenSaverStart(words);
  switch (d.start) {
    case windows::ScreenSaverStart::kRun:
      return std::nullopt;
    case windows::ScreenSaverStart::kPasswordChange:
      return kExitNormal;
    case windows::ScreenSaverStart::kConfigure:
      dialogs_.MessageBox(windows::ScreenSaverVersionCaption(), windows::ScreenSaverVersionText(),
                          platform::Buttons::kOk);
      return kExitNormal;
    case windows::ScreenSaverStart::kPreview: {
      // The preview picture: the payload's bytes after its header, which
      // must lie inside the executable (and be of a sane size) before any
      // memory is set aside for them.
      constexpr uint64_t kMostPreviewBytes = uint64_t{64} << 20;
      std::error_code ec;
      const uint64_t file_size = fs::file_size(startup_.executable_path, ec);
      if (ec || startup_.preview_size > kMostPreviewBytes || startup_.preview_offset > file_size ||
          startup_.preview_size > file_size - startup_.preview_offset)
        return kExitStartupFailed;
      std::vector<uint8_t> picture(startup_.preview_size);
      std::ifstream in(startup_.executable_path, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(startup_.preview_offset));
      if (!in.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(picture.size())))
        return kExitStartupFailed;
      if (windows::RunScreenSaverPreview(chrome_, platform_.clock(), d.window, picture) == 0) return kExitNormal;
      std::fprintf(stderr, "kirano: the preview cannot be drawn into window 0x%llx\n",
                   static_cast<unsigned long long>(d.window));
      return kExitStartupFailed;
    }
  }
  return std::nullopt;
}

bool Engine::Initialise() {
  // 1. The script's command-line arguments.
  for (size_t i = 0; i < startup_.args.size(); ++i)
    startup_.args[i] = i < options_.args.size() ? sjis::FromUtf8(options_.args[i]) : std::string();

  // 2. krcfg.dat: without it the engine does not start. A game carried by
  // the executable brings a default one; a krcfg.dat beside it wins. A
  // game being made gets its first krcfg.dat from the compiler at step 10,
  // so there it is read after the compiler has run.
  auto read_settings = [&]() -> bool {
    const std::string settings_path = startup_.game_folder + "/" + save::kSettingsFileName;
    auto settings = save::ReadSettingsFile(settings_path);
    std::error_code ec;
    if (!settings && !startup_.carried_settings.empty() && !fs::exists(settings_path, ec)) {
      std::array<uint32_t, save::kSettingsValueCount> raw{};
      ByteReader reader(startup_.carried_settings.data(), startup_.carried_settings.size());
      for (uint32_t& v : raw) v = reader.failed() ? 0 : reader.U32();
      settings = save::DecodeEngineSettings(raw);
    }
    if (!settings) {
      errors_.MessageBox("", save::SettingsFailureText(settings.error()));
      SayStartupFailure(fs::exists(settings_path, ec)
                            ? settings_path + " cannot be read"
                            : "no game here: krcfg.dat is missing in " + startup_.game_folder);
      return false;
    }
    settings_ = settings.value();
    if (options_.scale_mode >= 0) settings_.scale_mode = options_.scale_mode;
    return true;
  };
  std::error_code ec;
  const bool compiler_project = !startup_.appended_data && devtools::HoldsCompilerProject(startup_.game_folder);
  const bool settings_after_link =
      compiler_project && !fs::exists(startup_.game_folder + "/" + save::kSettingsFileName, ec);
  if (!settings_after_link && !read_settings()) return false;

  // 3. krsfs.dat and the save folder, named after the game's maker and
  // identifier.
  int location = save::ReadSaveLocation(startup_.game_folder + "/" + save::kSaveLocationFileName);
  save_folder_ =
      save::SaveFolder(location, startup_.app_data_folder, startup_.documents_folder,
                       sjis::FromUtf8(startup_.identity.maker), sjis::FromUtf8(startup_.identity.game_id));

  // 4. Text tables, processors and colour depth.
  text_ = InitialiseTextTables(errors_);

  // 5. Systems older than the engine supports are refused.
  if (startup_.os_level >= 1 && startup_.os_level <= 19) {
    dialogs_.MessageBox(Sjis("エラー"), Sjis("Windows95/NT3.5/NT4 では起動できません。"),
                                   platform::Buttons::kOk);
    return false;
  }

  // 6. The script descramble key (made with the game identity in step 2)
  // and the pack-name tables.
  BuildPackNameTables();

  // 7. "/krcfg" starts the settings tool instead of the game; "/info" shows
  // the licence notice.
  if (startup_.args[0] == "/krcfg") {
    fs::path tool = fs::path(startup_.game_folder) / sjis::ToUtf8(Sjis("エンジン設定"));
    if (!platform_.host().Spawn(tool.string(), {"/krcfg"}))
      errors_.MessageBox("", Sjis("設定ツールを起動できませんでした。"));
    return false;
  }
  if (startup_.args[0] == "/info") {
    errors_.SetTitle(core::kLicenceDialogTitle);
    errors_.ReportPlain(100000, false);
    return false;
  }

  // 8. The codec libraries are linked into the engine; nothing to load.
  // 9. Pack files.
  if (!ScanPackFiles(startup_, errors_, &packs_)) return false;

  // 10. The folder guard: one run per game folder (headless runs take no
  // guard and listen for nobody).
  if (!startup_.appended_data) {
    if (!folder_guard_name_.empty()) {
      bool held = false;
      folder_guard_ = platform_.host().TryLock(folder_guard_name_, &held);
      if (!folder_guard_ && held) {
        BringRunningInstanceForward();
        return false;
      }
      game_guard_.reset();
      forward_listener_ = platform_.host().ListenForward(folder_guard_name_);
    }
    // A game folder holding a compiler project is a game being made: its
    // scripts are compiled now and run from the compiler's hand-over.
    // Other folders without a pack of their krbin run the krbin as it lies.
    if (!packs_->config_packed() && compiler_project) {
      if (!LinkCompiler(platform_.host(), errors_, startup_, [this](const std::string& m) { SayStartupFailure(m); }))
        return false;
      // The compiler writes the game's identity (krgame.txt) beside the
      // project: the scripts it compiled are scrambled with it.
      ResolveGameIdentity(options_, {}, startup_.executable_path, startup_, errors_);
      save_folder_ = save::SaveFolder(save::ReadSaveLocation(startup_.game_folder + "/" + save::kSaveLocationFileName),
                                      startup_.app_data_folder, startup_.documents_folder,
                                      sjis::FromUtf8(startup_.identity.maker),
                                      sjis::FromUtf8(startup_.identity.game_id));
    }
    if (settings_after_link && !read_settings()) return false;
  } else if (!options_.headless) {
    forward_listener_ = platform_.host().ListenForward(startup_.identity.game_id);
  }

  // 11.-12. Engine tables (command handlers, evaluator, blend tables, random
  // generators), and whether the game folder takes new files.
  InitialiseEngineTables();
  startup_.folder_not_writable = !FolderTakesNewFiles(startup_.game_folder);
  // The pixel routines first (the SSE options of krcfg.dat and the
  // processor choose the build), then the blend tables the rows read.
  const graphics::PixelOps& pixel_ops = graphics::GetPixelOps(graphics::ChoosePixelBuild(settings_.sse, settings_.sse2));
  (void)graphics::GetBlendTables();

  // 13. File access and the loader threads.
  resources::SearchSettings search;
  search.config_packed = packs_->config_packed();
  search.embedded_pack = startup_.appended_data;
  files_ = std::make_unique<resources::FileAccess>(errors_, search);
  files_->SetGameFolder(startup_.game_folder);
  files_->SetPackSource(packs_.get());
  files_->SetCompilerMemoryFiles(std::move(startup_.compiled_files));
  loader_ = StartLoaderThreads(*files_, errors_, run_);

  // 14. The compiled engine configuration.
  {
    resources::FileRecord record;
    if (files_->FileLoad(record, "krbin\\krcfg.kbn", true, true) != 0) {
      if (files_->FileLocate(record, "krbin\\krcfg.kbn", false) <= 0)
        SayStartupFailure("no compiled game here: " + startup_.game_folder +
                          " has no krbin/krcfg.kbn (krcom writes it) and no pack that holds it");
      return false;
    }
    auto config = core::ParseEngineConfig(record.data);
    if (!config) {
      errors_.Report(config.error(), false, false);
      return false;
    }
    config_ = config.value();
    files_->SetSearchSettings(SearchSettingsFrom(config_, search));
  }
  // The error dialog: in debug mode its Edit button opens the failing
  // script line in the developer's editor; it always brings the cursor back.
  errors_.SetDebugMode(config_.debug_mode != 0);
  errors_.SetEditHandler([this](const core::ErrorLocation& where) {
    if (!devtools::LaunchEditor(platform_.host(), devtools::ProcessEnvironment(), startup_.game_folder, where))
      errors_.Notice("kirano", "no editor could be started for " + sjis::ToUtf8(where.script_name) +
                                   " (set VISUAL or EDITOR, or give .krs files a program on the desktop)", false);
  });
  errors_.SetBeforeDialog([this] {
    input_.SetCursorAutoHide(false, windows::kDefaultCursorHideDelay);
    input_.RequestCursor(true);
  });

  // 15. Window size (each window's picture is its composed display set).
  if (!InitialiseWindowSize()) return false;

  // 16. The main window.
  if (!CreateMainWindow()) {
    dialogs_.MessageBox(Sjis("エラー"), Sjis("ウィンドウが生成できませんでした。"), platform::Buttons::kOk);
    SayStartupFailure(
        "no window could be created: no display was found (is DISPLAY or WAYLAND_DISPLAY set?); "
        "--headless runs without one");
    return false;
  }
  // From now on the engine can draw its own dialogs over it.
  dialogs_.Attach(&chrome_, [this] {
    return windows_.exists(0) ? windows_.record(0)->handle : platform::kNoWindow;
  });
  dialogs_.SetModalHook([this](bool open) {
    windows_.SetModalPause(open);
    if (open && windows_.exists(0)) {
      chrome_.ShowCursor(true);
      windows_.record(0)->cursor_hidden = 0;
    }
  });
  // The player's choice of full screen or a window holds for the whole run.
  if (options_.screen != ScreenChoice::kGame) {
    windows_.settings().full_screen_fixed = true;
    if (options_.screen == ScreenChoice::kFullScreen) windows_.SetFullScreen(true);
  }

  // 17. Menu strip, object trees, joysticks, start time.
  CreateMenuStrip();
  CreateTrees();
  compositor_ = std::make_unique<graphics::Compositor>(*layers_, pixel_ops);
  // Layer names start from the machine's layer base path (variable 128).
  if (vm_) {
    layers_->SetBasePathSource(&vm_->base_path(0));
    vm_->RegisterCommand(graphics::kLayerDeleteCommand, graphics::LayerDeleteHandler, layers_.get());
  }
  // Pictures into layers, and the layer and layer-information commands.
  layer_images_ = std::make_unique<graphics::LayerImages>(*files_, *loader_, errors_, &platform_.clock());
  layer_commands_ =
      std::make_unique<graphics::LayerCommands>(*layers_, layer_images_.get(), compositor_.get());
  layer_commands_->SetWindowProbe([this](int window) -> std::optional<graphics::WindowView> {
    const windows::WindowRecord* r = windows_.exists(window) ? windows_.record(window) : nullptr;
    if (r == nullptr) return std::nullopt;
    return graphics::WindowView{r->screen_width, r->screen_height, r->mouse_x, r->mouse_y};
  });
  if (vm_) {
    vm_->RegisterCommand(graphics::kLayerCommand, graphics::LayerHandler, layer_commands_.get());
    vm_->RegisterCommand(graphics::kLayerInfoCommand, graphics::LayerInfoHandler, layer_commands_.get());
  }
  // The image-operation command, which draws text with the text styles,
  // and the text-style and text-information commands.
  image_commands_ = std::make_unique<graphics::ImageCommands>(*layers_, compositor_.get());
  image_commands_->SetTextOperations(text_.get());
  // The pixel scatter draws from the C library style generator.
  if (vm_) image_commands_->SetRandomSource([m = vm_.get()] { return m->CRandom(); });
  if (vm_) {
    vm_->RegisterCommand(graphics::kImageCommand, graphics::ImageHandler, image_commands_.get());
    vm_->RegisterCommand(text::kTextStyleCommand, text::TextStyleHandler, text_.get());
    vm_->RegisterCommand(text::kTextInfoCommand, text::TextInfoHandler, text_.get());
  }
  // The save data commands: variables and layer pictures into the save
  // folder and the memory slots.
  save_data_ = std::make_unique<save::SaveData>(layers_.get(), platform_.storage(),
                                                SaveFolderHost(save_folder_, startup_.game_folder));
  if (vm_) {
    save_commands_ = std::make_unique<save::SaveCommands>(*vm_, *save_data_);
    save::RegisterSaveCommands(*vm_, save_commands_.get());
  }
  // The window commands (their handlers go into the table before the
  // script is loaded) and the joysticks.
  window_commands_ = std::make_unique<windows::WindowCommands>(windows_, errors_, layers_.get());
  // The system services: menus, cursors, tray, clipboard, dialogs, files.
  windows::ServicesContext services{platform_, chrome_, windows_, input_, errors_, trees_->menus, dialogs_, {}};
  services.end_engine = [this](bool restart) {
    startup_.restart = restart;
    run_.stop_flag = 1;
  };
  services.layers = layers_.get();
  services.files = files_.get();
  services.loader = loader_.get();
  services.preload_option = settings_.preload;
  services.game_folder = startup_.game_folder;
  services.script_folders = ScriptFolders(startup_, save_folder_, sjis::FromUtf8(startup_.identity.maker));
  services.game_id = startup_.identity.game_id;
  services_ = std::make_unique<windows::SystemServices>(services);
  chrome_.SetRepaint([this](platform::WindowHandle handle) { RepaintWindow(handle); });
  window_commands_->SetGameId(startup_.identity.game_id);
  {
    windows::WindowCommands::Hooks hooks;
    hooks.menu_exists = [this](const std::string& path) { return services_->MenuExists(path); };
    hooks.show_menu_bar = [this](int window, const std::string& path) { services_->ShowMenuBar(window, path); };
    // The background mode decides whether the sound and the scripts go on
    // while the main window is inactive.
    hooks.set_background_sound_mode = [this](int64_t mode) {
      if (sound_) sound_->SetBackgroundMode(mode);
      if (vm_) vm_->SetKeepRunningWhenInactive(mode != 0);
    };
    window_commands_->SetHooks(std::move(hooks));
  }
  if (vm_) {
    window_commands_->Register(*vm_);
    services_->Register(*vm_);
    devtools_functions_ = {packs_.get(), &windows_, &errors_};
    devtools_functions_.files = files_.get();
    devtools_functions_.host = &platform_.host();
    devtools_functions_.settings_path = startup_.game_folder + "/" + save::kSettingsFileName;
    devtools_functions_.developer_setting = settings_.developer_dialog;
    devtools::RegisterSystemFunctions(*vm_, devtools_functions_);
    vm_->SetCursorRequest([this](bool show) { input_.RequestCursor(show); });
    // The inactive pause handles the window's messages while it holds the
    // scripts.
    vm_->SetMessagePump([this] { return PumpWhilePaused(); });
    // The debug-mode corner check reads the mouse while a script runs
    // without yielding. In frame-thread mode it reads what the main thread
    // last sampled, so a long script run does not wait on the main thread.
    vm_->SetMouseHook([this](int32_t* x, int32_t* y) {
      if (run_.frame_thread_mode && !main_thread_.OnMainThread()) {
        const int64_t c = sampled_cursor_.load();
        *x = static_cast<int32_t>(c >> 32);
        *y = static_cast<int32_t>(c & 0xFFFFFFFF);
        return true;
      }
      const platform::Cursor c = platform_.video().CursorState();
      *x = c.x;
      *y = c.y;
      return true;
    });
    // Checks 26 and 27 follow the main window's screen size as the window
    // commands change it.
    vm_->SetScreenSizeSource([this](int32_t* width, int32_t* height) {
      if (const windows::WindowRecord* r = windows_.record(0)) {
        *width = r->screen_width;
        *height = r->screen_height;
      }
    });
    // Key counters, mouse positions, window events and dropped files as
    // system variables.
    input_variables_ = std::make_unique<windows::InputVariables>(input_, windows_, *vm_);
    input_variables_->Register();
  }
  // The sound commands (the thread starts at step 23).
  CreateSound();
  input_.OpenJoysticks();
  startup_.start_tick = platform_.clock().NowMs();

  // 18. No E-mote player library exists on this platform, so every layer
  // is composed in memory. The movie subsystem keeps the player table all
  // the same.
  emote_wrapper_ = movie::BindEmoteWrapper();
  bool gpu_compose = emote_wrapper_ != nullptr && settings_.gpu_compose;
  CreateMovies();

  // 19. Touch input.
  RegisterTouch();

  // 20. WebP is linked in; the environment report goes with the GPU path.
  if (gpu_compose)
    devtools::WriteEnvironmentReport(startup_.game_folder, startup_.os_level, platform_.host().ProcessorCount());

  // 21. The compiled script, with the task "SYSTEM" at "SYSTEM_START".
  if (!LoadCompiledScript()) {
    messages_.Post({windows::Message::Kind::kClose, 0});
    return false;
  }

  // 22. The image workers.
  int processors = platform_.host().ProcessorCount();
  int limit = settings_.worker_limit < 1 ? 1 : settings_.worker_limit;
  workers_ = std::make_unique<core::WorkerPool>(processors < limit ? processors : limit,
                                                &run_.waiting[core::kWorkersWaiting]);
  if (!workers_->started()) {
    errors_.MessageBox("", Sjis("[エラー]\n\nスレッドが起動できませんでした。"));
    messages_.Post({windows::Message::Kind::kClose, 0});
    return false;
  }
  compositor_->SetWorkerPool(workers_.get());
  loader_->SetWorkerPool(workers_.get());
  presenter_.SetWorkerPool(workers_.get());
  image_commands_->SetWorkerPool(workers_.get());

  // 23. Sound, then the frame thread. A device creation that froze ends
  // the engine.
  if (!StartSound()) return false;
  run_.frame_thread_mode = config_.frame_thread != 0;
  pacer_.SetWaitingFlags(&run_.waiting[core::kPacerWaiting], run_.frame_thread_mode ? &run_.inside_window_procedure : nullptr);
  pacer_.Start();
  // The four script timers count from here.
  if (vm_) vm_->StartTimers(platform_.clock().NowMs());
  if (run_.frame_thread_mode) {
    SampleCursor();
    frame_thread_ = std::thread([this] { FrameThreadMain(); });
  }
  run_.running = 1;
  return true;
}

bool Engine::InitialiseWindowSize() {
  int w = config_.screen_width, h = config_.screen_height;
  platform::Rect desktop = platform_.video().WorkArea();
  if (w == 0 && h == 0) {
    w = desktop.w;
    h = desktop.h;
  }
  if (w > core::kMaxImageWidth || w <= 0 || h <= 0) {
    const FormatArg args[] = {int64_t{w}, int64_t{h}};
    errors_.MessageBox("", FormatText(Sjis(core::kImageTooLargeText), args));
    errors_.ReportPlain(core::kErrorImageTooWide, false);
    return false;
  }
  config_.screen_width = w;
  config_.screen_height = h;
  if (config_.texture_width == 0) config_.texture_width = core::WorkingTextureExtent(w);
  if (config_.texture_height == 0) config_.texture_height = core::WorkingTextureExtent(h);
  // A desktop smaller than the picture starts with a window of half the
  // desktop; the picture is scaled into it.
  window_width_ = w;
  window_height_ = h;
  // A screen saver covers the whole screen, the picture scaled to it.
  const platform::Rect screen = platform_.video().DisplayBounds(0);
  if (startup_.screen_saver && screen.w > 0 && screen.h > 0) {
    window_width_ = screen.w;
    window_height_ = screen.h;
  } else if (desktop.w > 0 && desktop.h > 0 && (desktop.w < w || desktop.h < h)) {
    window_width_ = desktop.w / 2;
    window_height_ = desktop.h / 2;
  }
  return true;
}

bool Engine::CreateMainWindow() {
  // How the picture is brought to the window's size, from the user settings.
  display::DisplaySettings& ds = display_.settings();
  ds.cpu_bilinear = settings_.cpu_bilinear;
  ds.scale_mode = settings_.scale_mode;
  ds.change_display_mode = settings_.change_display_mode;
  ds.frame_thread = config_.frame_thread != 0;
  windows_.settings().caption_double_click = settings_.caption_double_click;
  windows_.settings().screen_saver_mode = startup_.screen_saver;
  auto record = std::make_unique<windows::WindowRecord>();
  record->screen_width = config_.screen_width;
  record->screen_height = config_.screen_height;
  record->visible = static_cast<uint8_t>(config_.window_start_mode);
  record->title = config_.caption.empty() ? std::string(" ") : config_.caption;
  record->resizable = config_.resizable_frame != 0;
  record->framed = config_.frame_setting != 0;
  if (!windows_.Create(0, std::move(record), window_width_, window_height_)) return false;
  // The engine's own icon (the application icon) until a game sets another.
  {
    constexpr int kIconSize = 32;
    const std::vector<uint8_t> icon = windows::EngineIcon(kIconSize);
    chrome_.SetWindowIcon(windows_.record(0)->handle, icon.data(), kIconSize, kIconSize, kIconSize * 4);
  }
  // When the start mode does not wait for the first composed frame, the
  // window shows at once.
  if (config_.window_start_mode != 1 && !options_.headless) windows_.Show(0, true);
  return true;
}

// Initialise step 18: layer movies, the window movie and Flash, frame
// sequences and E-mote players, with their commands.
void Engine::CreateMovies() {
  movie::MovieEnvironment env;
  env.layers = layers_.get();
  env.files = files_.get();
  env.errors = &errors_;
  env.clock = &platform_.clock();
  env.screen_size = [this] {
    const windows::WindowRecord* r = windows_.record(0);
    return r != nullptr ? movie::ScreenSize{r->screen_width, r->screen_height}
                        : movie::ScreenSize{config_.screen_width, config_.screen_height};
  };
  // A movie's sound track plays through the mixer (without sound it is only
  // decoded, for its sample position).
  if (sound_) {
    movie_sound_ = std::make_unique<movie::MixerSoundOutput>(*sound_);
    env.sound = movie_sound_.get();
  }
  movies_ = std::make_unique<movie::MovieSystem>(env, display_, platform_.video(), emote_wrapper_.get());
  if (vm_) {
    movies_->Register(*vm_);
    vm_->set_emote_available(movies_->emote().available());
  }
  // Players advance by the time the pacer measured.
  if (movies_->emote().available())
    pacer_.SetBeforeSleep([this](uint32_t elapsed) { movies_->emote().Advance(elapsed); });
}

void Engine::CreateTrees() {
  trees_ = std::make_unique<Trees>();
  // The layer root has the screen size; the set "W0" below it is what
  // window 0 shows first.
  layers_ = std::make_unique<graphics::LayerSpace>(trees_->layers, errors_);
  layers_->CreateScreen(config_.screen_width, config_.screen_height);
  // The tree's own root is the task group with the empty name.
  (void)trees_->tasks.Create("SYSTEM", false, 100);
  (void)trees_->sounds.Create("S0", true, 0);
  (void)trees_->menus.Create("M0", true, 0);
}

// The sound system over the sound tree and the file layer, and its
// commands, which must be in the handler table before the script loads.
void Engine::CreateSound() {
  sound::SoundSystemContext context;
  context.clock = &platform_.clock();
  context.dialogs = &platform_.dialogs();
  context.errors = &errors_;
  context.output = &platform_.audio();
  context.converter = &platform_.wav_converter();
  context.tree = &trees_->sounds;
  context.stop_flag = &run_.stop_flag;
  context.engine_lock = &engine_lock_;
  resources::FileAccess* files = files_.get();
  context.read_file = [files](std::string_view name, std::vector<uint8_t>* bytes) {
    resources::FileRecord record;
    if (files == nullptr || files->FileLoad(record, name, false, true) != 0) return false;
    *bytes = std::move(record.data);
    return true;
  };
  if (!audio_out_path_.empty()) {
    recorder_ = std::make_unique<sound::AudioRecorder>();
    if (!recorder_->Open(audio_out_path_, sound::kMixRate)) {
      std::fprintf(stderr, "kirano: could not write %s\n", options_.audio_out.c_str());
      audio_out_failed_ = true;
      recorder_.reset();
    }
  }
  context.recorder = recorder_.get();
  sound::SoundSystemOptions options;
  options.mode = config_.sound_mode;
  // A fixed clock and an output that follows it: the sound thread serves
  // once per frame, so the run repeats exactly.
  options.stepped = options_.fixed_clock && platform_.audio().PacedByEngineClock();
  sound_ = std::make_unique<sound::SoundSystem>(std::move(context), options);
  sound_commands_ = std::make_unique<sound::SoundCommands>(*sound_, files_.get(), errors_);
  sound_enabled_ = std::make_unique<sound::SoundEnabledVariable>(*sound_);
  if (vm_) {
    sound_commands_->SetBasePathSource(&vm_->base_path(1));
    sound::RegisterSoundCommands(*vm_, *sound_commands_, *sound_enabled_);
  }
}

// Initialise step 23: the sound thread and its device.
bool Engine::StartSound() { return !sound_ || sound_->Start() == 0; }

void Engine::Shutdown() {
  // 1. Wait for the frame thread (and the service threads, when they exist).
  if (frame_thread_.joinable()) {
    run_.stop_flag = 1;
    // It may be waiting for a window-system call on this thread.
    while (!frame_thread_done_.load()) main_thread_.ServeFor(std::chrono::milliseconds(1));
    frame_thread_.join();
  }
  // The sound thread, which reads through the file layer and walks the
  // sound tree.
  if (sound_) sound_->Stop();
  // 2. The image workers.
  if (workers_) workers_->Stop();
  // 3. The loader threads.
  StopLoaderThreads(loader_.get());
  // Message boxes those threads left for this one.
  main_thread_.Serve(true);
  // 4.-7. Devices, movies, menus, script buffers, libraries.
  ReleaseGpuResources();
  CaptureShownPicture();
  if (movies_) movies_->Shutdown();
  FreeScriptBuffers();
  ReleaseLibraries();
  if (services_) services_->Shutdown();
  // The desktop gets its own display mode back before the windows go.
  if (windows_.exists(0)) display_.LeaveFullScreen(windows_.record(0)->handle, false);
  display_.state().shutting_down = true;
  for (int i = windows::kWindowCount - 1; i >= 0; --i) windows_.Destroy(i);
}

}  // namespace kr::engine
