// An engine carrying its game and a preview picture started as a screen
// saver: the preview is drawn into a window the test makes on an X server
// of its own (Xvfb; the test is skipped without it), and the other start
// words show the version box, do nothing, or run the game.
#include <gtest/gtest.h>


#include <chrono>
#include <filesystem>
#include <thread>

#include "base/sjis.h"
#include "platform/posix_host.h"
#include "platform/subprocess.h"
#include "resources/image_writers.h"
#include "tests/support/game_folder.h"

// Xlib last: its macros (Status, None, Bool ...) would meet the engine's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kr {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

constexpr uint32_t kPreviewColour = 0x20C040;

// Builds `saver`: a copy of kirano carrying a game (a minimal one, or
// `script` compiled by krcom) and a 64 x 48 preview picture of one colour;
// krcfg.dat lies beside it.
fs::path BuildSaver(const TempFolder& dir, const std::string& script = "") {
  const fs::path game = dir.path() / "game";
  testing::WriteMinimalGame(game);
  if (!script.empty()) {
    testing::WriteFile(dir.path() / "main.krs", std::vector<uint8_t>(script.begin(), script.end()));
    platform::Subprocess::Options o;
    o.argv = {KRCOM_BINARY, "-q", "-o", game.string(), (dir.path() / "main.krs").string()};
    std::string out, err;
    EXPECT_EQ(platform::RunProgram(o, 60000, &out, &err), 0) << err;
  }
  std::vector<uint8_t> pixels(64 * 48 * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = kPreviewColour & 0xFF;
    pixels[i + 1] = (kPreviewColour >> 8) & 0xFF;
    pixels[i + 2] = (kPreviewColour >> 16) & 0xFF;
    pixels[i + 3] = 255;
  }
  testing::WriteFile(dir.path() / "preview.bmp", resources::EncodeBmp(pixels, 64, 48));
  const fs::path exe = dir.path() / "saver";
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{KRPACK_BINARY, "create", (dir.path() / "game.kpf").string(), game.string()},
        std::vector<std::string>{KRPACK_BINARY, "embed", "--preview", (dir.path() / "preview.bmp").string(), "-o",
                                 exe.string(), KIRANO_BINARY, (dir.path() / "game.kpf").string()}}) {
    platform::Subprocess::Options o;
    o.argv = argv;
    std::string out, err;
    EXPECT_EQ(platform::RunProgram(o, 60000, &out, &err), 0) << err;
  }
  testing::WriteFile(dir.path() / "krcfg.dat", testing::SettingsFile());
  return exe;
}

struct Outcome {
  int status = -1;
  std::string err;
};

Outcome Start(const fs::path& exe, std::vector<std::string> words, const TempFolder& runtime) {
  platform::Subprocess::Options o;
  o.argv = {exe.string()};
  o.argv.insert(o.argv.end(), words.begin(), words.end());
  o.environment = {{"XDG_RUNTIME_DIR", runtime.str()}, {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}};
  std::string out;
  Outcome r;
  r.status = platform::RunProgram(o, 60000, &out, &r.err);
  return r;
}

// The game run as a screen saver reads the size of its window.
constexpr char kWindowSizeScript[] = R"(
int cw, ch
window_info(window = 0, client_width, out = cw)
window_info(window = 0, client_height, out = ch)
loop { wait(frames = 10) }
)";

TEST(ScreenSaver, TheStartWordsOtherThanThePreview) {
  TempFolder dir{"kirano-saver"}, runtime{"kirano-saver-run"};
  const fs::path exe = BuildSaver(dir, kWindowSizeScript);
  Outcome r = Start(exe, {"--headless", "/c"}, runtime);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("情報: スクリーンセーバー"), std::string::npos) << r.err;
  r = Start(exe, {"--headless"}, runtime);  // the program name alone
  EXPECT_NE(r.err.find("Version 1.00"), std::string::npos) << r.err;
  r = Start(exe, {"--headless", "-A"}, runtime);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.empty()) << r.err;
  // The run request starts the game, in a window as large as the screen
  // (the headless screen: 1920 x 1080) whatever the game's picture size.
  const fs::path vars = dir.path() / "vars.txt";
  r = Start(exe, {"--headless", "--fixed-clock", "--frames", "3", "--dump-vars", vars.string(), "/S"}, runtime);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Version"), std::string::npos) << r.err;
  const std::vector<uint8_t> dump = testing::ReadFile(vars);
  const std::string text(dump.begin(), dump.end());
  EXPECT_NE(text.find("v1000 i 1 : 1920\n"), std::string::npos) << text;  // cw
  EXPECT_NE(text.find("v1001 i 1 : 1080\n"), std::string::npos) << text;  // ch
}

// An X server of the test's own. Xvfb picks a free display number itself
// and writes it to its standard output (-displayfd), so tests running at
// the same time never start two servers for one display and end up sharing
// the server that the other test stops.
class XServer {
 public:
  XServer() {
    const std::string xvfb = platform::FindProgram("Xvfb");
    if (xvfb.empty()) return;
    const fs::path number_file = folder_.path() / "display.txt";
    platform::Subprocess::Options o;
    o.argv = {xvfb, "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"};
    o.stdout_path = number_file.string();
    o.stderr_path = "/dev/null";
    process_ = platform::Subprocess::Start(o);
    if (!process_) return;
    // Ready once it has named its display and takes connections (up to ten
    // seconds).
    for (int i = 0; i < 200 && !display_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (name_.empty()) {
        const std::vector<uint8_t> bytes = testing::ReadFile(number_file);
        const std::string text(bytes.begin(), bytes.end());
        if (text.empty() || text.back() != '\n') continue;
        name_ = ":" + text.substr(0, text.size() - 1);
      }
      display_ = XOpenDisplay(name_.c_str());
    }
  }
  ~XServer() {
    if (display_) XCloseDisplay(display_);
    if (process_) process_->Kill();
  }
  Display* display() const { return display_; }
  const std::string& name() const { return name_; }

 private:
  TempFolder folder_{"kirano-xvfb"};
  std::string name_;
  std::unique_ptr<platform::Subprocess> process_;
  Display* display_ = nullptr;
};

std::string StderrOf(const TempFolder& dir) {
  const std::vector<uint8_t> bytes = testing::ReadFile(dir.path() / "stderr.txt");
  return {bytes.begin(), bytes.end()};
}

// The environment of an engine on the test's X server. SDL's X11 driver
// keeps a session-bus connection it never frees, and when it lets go of a
// foreign window it leaves two small blocks whose stacks end in libraries
// without frame pointers, so no suppression can name them: the sanitizer
// build does not count leaks in these children (the engine's own leaks are
// counted by every other test).
std::vector<std::pair<std::string, std::string>> XEnvironment(const TempFolder& dir, const TempFolder& runtime,
                                                              const XServer& x) {
  const std::string text = "leak:libdbus-1.so\n";
  testing::WriteFile(dir.path() / "lsan.supp", std::vector<uint8_t>(text.begin(), text.end()));
  return {{"XDG_RUNTIME_DIR", runtime.str()},
          {"DISPLAY", x.name()},
          {"SDL_VIDEODRIVER", "x11"},
          {"SDL_AUDIODRIVER", "dummy"},
          {"LSAN_OPTIONS", "suppressions=" + (dir.path() / "lsan.supp").string()},
          {"ASAN_OPTIONS", "detect_leaks=0"}};
}

uint32_t PixelAt(Display* d, Window w, int x, int y) {
  XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return 0xFFFFFFFF;
  const uint32_t p = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return p;
}

TEST(ScreenSaver, ThePreviewIsDrawnIntoTheWindowItIsGiven) {
  XServer x;
  if (!x.display()) GTEST_SKIP() << "no Xvfb";
  TempFolder dir{"kirano-saver-x"}, runtime{"kirano-saver-x-run"};
  const fs::path exe = BuildSaver(dir);
  Display* d = x.display();
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 150, 0, WhitePixel(d, 0), WhitePixel(d, 0));
  XMapWindow(d, w);
  XSync(d, False);
  platform::Subprocess::Options o;
  o.argv = {exe.string(), "-P", std::to_string(w)};
  o.environment = XEnvironment(dir, runtime, x);
  o.stderr_path = (dir.path() / "stderr.txt").string();
  auto saver = platform::Subprocess::Start(o);
  ASSERT_TRUE(saver);
  // The picture shows at the top-left corner (waiting up to twenty seconds
  // for the process to start and draw); the rest of the window is black.
  uint32_t inside = 0;
  for (int i = 0; i < 400 && inside != kPreviewColour; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    inside = PixelAt(d, w, 10, 10);
  }
  EXPECT_EQ(inside, kPreviewColour) << std::hex << inside;
  EXPECT_EQ(PixelAt(d, w, 63, 47), kPreviewColour);
  EXPECT_EQ(PixelAt(d, w, 100, 100), 0u);
  // The window grows: the part that is new (white from the X server) is
  // painted black too, the picture stays where it was.
  XResizeWindow(d, w, 320, 240);
  XSync(d, False);
  uint32_t grown = PixelAt(d, w, 300, 220);
  for (int i = 0; i < 400 && grown != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    grown = PixelAt(d, w, 300, 220);
  }
  EXPECT_EQ(grown, 0u) << std::hex << grown;
  EXPECT_EQ(PixelAt(d, w, 10, 10), kPreviewColour);
  // The desktop ends a preview by asking it to quit.
  saver->Terminate();
  ASSERT_TRUE(saver->Wait(20000));
  EXPECT_EQ(saver->exit_code(), 0) << StderrOf(dir);
  // The window is the test's: it is still there.
  XWindowAttributes a;
  EXPECT_NE(XGetWindowAttributes(d, w, &a), 0);
}

TEST(ScreenSaver, ThePreviewEndsWhenItsWindowIsDestroyed) {
  XServer x;
  if (!x.display()) GTEST_SKIP() << "no Xvfb";
  TempFolder dir{"kirano-saver-gone"}, runtime{"kirano-saver-gone-run"};
  const fs::path exe = BuildSaver(dir);
  Display* d = x.display();
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 120, 90, 0, WhitePixel(d, 0), WhitePixel(d, 0));
  XMapWindow(d, w);
  XSync(d, False);
  platform::Subprocess::Options o;
  o.argv = {exe.string(), "/p", std::to_string(w)};
  o.environment = XEnvironment(dir, runtime, x);
  o.stderr_path = (dir.path() / "stderr.txt").string();
  auto saver = platform::Subprocess::Start(o);
  ASSERT_TRUE(saver);
  for (int i = 0; i < 400 && PixelAt(d, w, 10, 10) != kPreviewColour; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(PixelAt(d, w, 10, 10), kPreviewColour);
  // The settings page closes and takes its preview window with it.
  XDestroyWindow(d, w);
  XSync(d, False);
  const bool ended = saver->Wait(20000);
  if (!ended) saver->Kill();
  ASSERT_TRUE(ended);
  EXPECT_EQ(saver->exit_code(), 0) << StderrOf(dir);
  // Asked again for the window that is gone: a failed start with a clear
  // line, not the X library's own complaint.
  o.stderr_path.clear();
  std::string out, err;
  EXPECT_EQ(platform::RunProgram(o, 60000, &out, &err), 1);
  EXPECT_NE(err.find("kirano: the preview cannot be drawn into window"), std::string::npos) << err;
  EXPECT_EQ(err.find("X Error"), std::string::npos) << err;
}

}  // namespace
}  // namespace kr
