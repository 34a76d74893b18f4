// The engine context: every subsystem of one run, created in start-up order
// and torn down in reverse. Subsystems receive the pieces they need from it;
// nothing is a hidden global.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/engine_config.h"
#include "core/engine_lock.h"
#include "core/error_report.h"
#include "core/game_identity.h"
#include "core/object_tree.h"
#include "core/run_state.h"
#include "core/worker_pool.h"
#include "devtools/system_functions.h"
#include "display/display.h"
#include "display/presenter.h"
#include "engine/command_line.h"
#include "engine/frame_pacer.h"
#include "graphics/layer_record.h"
#include "platform/main_thread.h"
#include "platform/platform.h"
#include "resources/file_access.h"
#include "save/settings_files.h"
#include "sound/sound_record.h"
#include "vm/task.h"
#include "windows/dialog_service.h"
#include "windows/input_state.h"
#include "windows/menu_tree.h"
#include "windows/message_queue.h"
#include "windows/window_chrome.h"
#include "windows/window_system.h"

namespace kr::resources {
class FileAccess;
class ImageLoader;
class PackRegistry;
}

namespace kr::vm {
class Machine;
class FrameRateControl;
}  // namespace kr::vm

namespace kr::windows {
class WindowCommands;
class InputVariables;
class SystemServices;
}

namespace kr::graphics {
class LayerSpace;
class Compositor;
class LayerImages;
class LayerCommands;
class ImageCommands;
}

namespace kr::text {
class TextSystem;
}

namespace kr::save {
class SaveData;
class SaveCommands;
}
namespace kr::sound {
class AudioRecorder;
class SoundSystem;
class SoundCommands;
class SoundEnabledVariable;
}  // namespace kr::sound
namespace kr::movie {
class MovieSystem;
class EmoteWrapper;
class MovieSoundOutput;
}  // namespace kr::movie

namespace kr::engine {

// Exit statuses of the process.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitStartupFailed = 1;
inline constexpr int kExitFatalError = 2;
inline constexpr int kExitUsage = 2;  // a wrong command line

// A --headless run stops when one script pass runs more instructions than
// this without waiting: far more than any frame of a real game runs, and
// reached within seconds by a loop that never waits.
inline constexpr int64_t kHeadlessInstructionLimit = 100'000'000;

// What start-up learns about the process and its folders.
struct StartupState {
  std::string executable_path;     // host form
  std::string game_folder;         // host form, no trailing '/'
  std::string game_folder_engine;  // engine form: lower case, '\' separators, trailing '\'
  std::string app_data_folder;     // engine form
  std::string documents_folder;    // engine form
  std::array<std::string, 8> args;  // the first 8 script arguments, missing ones empty
  bool appended_data = false;
  bool screen_saver = false;
  uint64_t appended_pack_base = 0;  // where the carried pack starts in the executable
  uint64_t preview_offset = 0;      // the screen-saver preview picture in the executable
  uint32_t preview_size = 0;
  int os_level = 255;  // this platform counts as the newest system
  bool restart = false;
  bool folder_not_writable = false;  // no file could be made in the game folder
  uint32_t start_tick = 0;
  uint32_t script_key = 0;  // CRC-32 of the game identifier
  // The game's identifier and maker name: --game-id, else the identity the
  // executable carries, else the game folder's krgame.txt, else the
  // defaults. They name the save folder, the locks and the registry store.
  core::GameIdentity identity = core::DefaultGameIdentity();
  std::string identity_source = "the default";  // where the identifier came from, for messages
  std::vector<uint8_t> carried_settings;        // the krcfg.dat the executable carries (embedded games)
  // The compiled files the script compiler handed over at start (a game
  // folder holding a compiler project); the file layer reads them first.
  std::vector<resources::MemoryFile> compiled_files;
};

// Payloads of the trees until their subsystems arrive.
using TaskPayload = vm::TaskContext;  // the script virtual machine's task context
using SoundPayload = sound::SoundPayload;  // the sound record

// The four named object trees.
struct Trees {
  core::ObjectTree<graphics::LayerPayload> layers;  // root group "W0"
  core::ObjectTree<TaskPayload> tasks;    // the root is the group with the empty name; it holds "SYSTEM"
  core::ObjectTree<SoundPayload> sounds;  // root group "S0"
  core::ObjectTree<windows::MenuItemRecord> menus;  // root group "M0"
};

class Engine {
 public:
  Engine(platform::Platform& platform, CommandLine options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The entry point: single-instance guard, start-up, main loop, shutdown.
  // Returns the process exit status.
  int Run();

  // Parts of the context, for subsystems and tests.
  core::RunState& run_state() { return run_; }
  core::EngineLock& engine_lock() { return engine_lock_; }
  core::ErrorReporter& errors() { return errors_; }
  const StartupState& startup() const { return startup_; }
  // The game identifier and maker name of this run (UTF-8).
  const core::GameIdentity& game_identity() const { return startup_.identity; }
  const save::EngineSettings& settings() const { return settings_; }
  const std::string& save_folder() const { return save_folder_; }
  const core::EngineConfig& config() const { return config_; }
  windows::WindowSystem& windows() { return windows_; }
  display::Display& display() { return display_; }
  display::Presenter& presenter() { return presenter_; }
  windows::InputState& input() { return input_; }
  windows::WindowCommands* window_commands() { return window_commands_.get(); }
  windows::WindowChrome& chrome() { return chrome_; }
  windows::SystemServices* services() { return services_.get(); }
  FramePacer& pacer() { return pacer_; }
  Trees* trees() { return trees_.get(); }
  vm::Machine* vm() { return vm_.get(); }
  core::WorkerPool* workers() { return workers_.get(); }
  graphics::LayerSpace* layers() { return layers_.get(); }
  graphics::Compositor* compositor() { return compositor_.get(); }
  resources::FileAccess* files() { return files_.get(); }
  resources::PackRegistry* packs() { return packs_.get(); }
  resources::ImageLoader* loader() { return loader_.get(); }
  graphics::LayerCommands* layer_commands() { return layer_commands_.get(); }
  text::TextSystem* text() { return text_.get(); }
  save::SaveData* save_data() { return save_data_.get(); }
  sound::SoundSystem* sound() { return sound_.get(); }
  movie::MovieSystem* movies() { return movies_.get(); }
  int64_t frames_run() const { return frames_run_; }
  windows::DialogService& dialogs() { return dialogs_; }
  // The end-engine command asked for the engine to be started again after
  // this run (main() does it once everything is shut down).
  bool restart_requested() const { return startup_.restart; }

 private:
  // Start-up and shutdown.
  bool AcquireInstance();
  // The screen-saver start of an executable that carries one: the exit
  // status when the engine is not to start (preview, version box), nullopt
  // when the game runs.
  std::optional<int> StartScreenSaver();
  bool Initialise();
  bool InitialiseWindowSize();
  bool CreateMainWindow();
  void CreateTrees();
  void CreateSound();
  bool StartSound();
  void CreateMovies();
  void InitialiseEngineTables();
  bool LoadCompiledScript();
  void Shutdown();
  void BringRunningInstanceForward();

  // Main loop.
  void MainLoop();
  int FrameStep();
  void RequestClose();
  bool DrainMessages();
  // The inactive pause's message step; false when the run is over.
  bool PumpWhilePaused();
  bool ReachedFrameLimit() const;
  void FrameThreadMain();
  // The main thread's turn in frame-thread mode: the frame thread's calls
  // to the window system are made here.
  void ServeFrameThread();
  // Main thread, debug mode: the mouse for the frame thread's corner check.
  void SampleCursor();
  bool Compose();
  bool Present();
  bool DrawingAllowed() const;
  void PresentHeldPicture();
  void PresentWindowMovie();
  // Presents window `handle`'s picture again in full (after a menu or
  // dialog drawn over it closed).
  void RepaintWindow(platform::WindowHandle handle);

  // Writes --screenshot, --dump-vars and --audio-out after the run; false
  // when one of them could not be written. The picture is taken during
  // shutdown, before the window movie goes.
  void CaptureShownPicture();
  bool WriteRunOutputs();
  // A start-up failure a player meets, in plain words on stderr beside the
  // game's own message.
  void SayStartupFailure(const std::string& english);

  // In frame-thread mode the window system, dialogs and clipboard are still
  // called on the main thread: platform_ hands the frame thread's calls over
  // through main_thread_.
  platform::MainThreadCalls main_thread_;
  platform::MainThreadPlatform guarded_platform_;
  platform::Platform& platform_;
  CommandLine options_;
  core::RunState run_;
  core::EngineLock engine_lock_;
  // Every dialog of the run: the desktop's, else the engine's own over the
  // main window.
  windows::DialogService dialogs_;
  core::ErrorReporter errors_;
  StartupState startup_;
  save::EngineSettings settings_;
  std::string save_folder_;
  core::EngineConfig config_;
  windows::MessageQueue messages_;
  // Every window goes through the chrome, which draws the menu bar strip,
  // menus and dialogs around and over the pictures.
  windows::WindowChrome chrome_;
  display::Display display_;  // the main window's display state, shared with windows_
  windows::WindowSystem windows_;
  windows::InputState input_;
  display::Presenter presenter_;
  FramePacer pacer_;
  std::unique_ptr<resources::PackRegistry> packs_;  // outlives files_, which reads through it
  std::unique_ptr<resources::FileAccess> files_;
  std::unique_ptr<Trees> trees_;
  std::unique_ptr<core::WorkerPool> workers_;
  // The script virtual machine; it runs the tasks of trees_->tasks.
  std::unique_ptr<vm::FrameRateControl> frame_rate_control_;
  std::unique_ptr<vm::Machine> vm_;
  std::unique_ptr<windows::WindowCommands> window_commands_;  // registered with vm_
  devtools::SystemFunctionContext devtools_functions_;        // registered with vm_
  std::unique_ptr<windows::InputVariables> input_variables_;  // answers vm_'s input and window variables
  std::unique_ptr<windows::SystemServices> services_;  // menus, cursors, tray, clipboard, files ...; registered with vm_
  std::unique_ptr<graphics::LayerSpace> layers_;     // over trees_->layers
  std::unique_ptr<graphics::Compositor> compositor_;  // composes layers_ on workers_
  // The decoder and preload threads; they read through files_ and stop
  // before it goes.
  std::unique_ptr<resources::ImageLoader> loader_;
  std::unique_ptr<graphics::LayerImages> layer_images_;      // pictures into layers_
  std::unique_ptr<graphics::LayerCommands> layer_commands_;  // registered with vm_
  std::unique_ptr<text::TextSystem> text_;                    // fonts and styles; registered with vm_
  std::unique_ptr<graphics::ImageCommands> image_commands_;  // draws text through text_; registered with vm_
  std::unique_ptr<save::SaveData> save_data_;  // pending blocks, memory slots and save files, over layers_
  std::unique_ptr<save::SaveCommands> save_commands_;  // the save and load commands over save_data_; registered with vm_
  // The sound thread over trees_->sounds, reading through files_; it stops
  // (and goes) before both. --audio-out records through recorder_.
  std::unique_ptr<sound::AudioRecorder> recorder_;
  std::unique_ptr<sound::SoundSystem> sound_;
  std::unique_ptr<sound::SoundCommands> sound_commands_;        // registered with vm_
  std::unique_ptr<sound::SoundEnabledVariable> sound_enabled_;  // answers vm_'s system variable 4
  std::string audio_out_path_;  // --audio-out, absolute
  bool audio_out_failed_ = false;
  // Movies into layers and over the window, frame sequences, E-mote players;
  // registered with vm_. The E-mote wrapper stays null on this platform.
  // A movie's sound track plays through movie_sound_ into sound_'s mixer;
  // its streams end with the movies, before the sound system goes.
  std::unique_ptr<movie::EmoteWrapper> emote_wrapper_;
  std::unique_ptr<movie::MovieSoundOutput> movie_sound_;
  std::unique_ptr<movie::MovieSystem> movies_;
  std::vector<platform::WindowEvent> events_;  // reused by every message turn
  std::vector<uint8_t> shown_;                 // window 0's last picture, for --screenshot
  int shown_width_ = 0, shown_height_ = 0;
  int window_width_ = 0, window_height_ = 0;  // initial client size of window 0

  std::unique_ptr<platform::NamedLock> startup_guard_, game_guard_, folder_guard_;
  std::unique_ptr<platform::ForwardListener> forward_listener_;
  std::string folder_guard_name_;

  std::thread frame_thread_;
  std::atomic<bool> frame_thread_done_{false};
  // The mouse in desktop coordinates (x in the high half), read by the main
  // thread for the debug-mode corner check of the frame thread.
  std::atomic<int64_t> sampled_cursor_{0};
  std::atomic<int64_t> frames_run_{0};
  int exit_code_ = kExitNormal;
  bool skip_previous_ = false;
  bool first_frame_shown_ = false;
  bool second_instance_ = false;
};

}  // namespace kr::engine
