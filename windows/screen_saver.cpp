/*
 * Decides how a screen-saver executable starts from its command line, and draws the preview.
 * IsScreenSaverWord and DecideScreenSaverStart both read switches through SwitchLetter; a preview
 * decision carries the window id from ParseWindowId, which RunScreenSaverPreview attaches to, then
 * paints the decoded picture into it until the window closes or the program is asked to quit.
 */
#include "windows/screen_saver.h"

#include <cctype>
#include <charconv>

#include "base/sjis.h"
#include "resources/image_decoders.h"
#include "resources/picture.h"

namespace kr::windows {
namespace {

// The switch letter of "/p", "-P", "/c:1234"; 0 for any other word.
char SwitchLetter(const std::string& w) {
  if (w.size() < 2 || (w[0] != '/' && w[0] != '-')) return 0;
  // "/c:1234" gives 'c', "/P" gives 'p', and "/px" gives 0.
  if (w.size() > 2 && w[2] != ':') return 0;
  return static_cast<char>(std::tolower(static_cast<unsigned char>(w[1])));
}

bool ParseWindowId(const std::string& s, uint64_t* id) {
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const char* begin = s.data() + (hex ? 2 : 0);
  const char* end = s.data() + s.size();
  // "0x1A" gives 26; "12x" fails because parsing stops before the end, and 0 is rejected as an id.
  auto [p, ec] = std::from_chars(begin, end, *id, hex ? 16 : 10);
  return ec == std::errc() && p == end && *id != 0;
}

}  // namespace

bool IsScreenSaverWord(const std::string& word) {
  const char c = SwitchLetter(word);
  return c == 'p' || c == 'a' || c == 'c' || c == 's' || word == "-window-id" || word == "-root";
}

ScreenSaverDecision DecideScreenSaverStart(const std::vector<std::string>& words) {
  ScreenSaverDecision d;
  const size_t n = words.size();
  // The program name alone opens the version box.
  if (n <= 1) {
    d.start = ScreenSaverStart::kConfigure;
    return d;
  }
  const std::string& first = words[1];
  if (first == "-window-id") {
    // A bad or missing id leaves the default kRun.
    if (n >= 3 && ParseWindowId(words[2], &d.window)) d.start = ScreenSaverStart::kPreview;
    return d;
  }
  const char c = SwitchLetter(first);
  // "/p" needs exactly one word after it; "/c" counts only with nothing after it, so "/c:1234"
  // configures but "/c 1234" runs the game.
  if (n == 3 && c == 'p' && ParseWindowId(words[2], &d.window)) {
    d.start = ScreenSaverStart::kPreview;
  } else if (c == 'a') {
    d.start = ScreenSaverStart::kPasswordChange;
  } else if (n == 2 && c == 'c') {
    d.start = ScreenSaverStart::kConfigure;
  }
  return d;
}

std::string ScreenSaverVersionCaption() { return sjis::FromUtf8("情報"); }
std::string ScreenSaverVersionText() { return sjis::FromUtf8("スクリーンセーバー\n\nVersion 1.00"); }

int RunScreenSaverPreview(platform::Video& video, platform::Clock& clock, uint64_t window,
                          std::span<const uint8_t> bytes) {
  resources::Picture picture;
  resources::DecodeOptions options;
  options.name = "preview";
  if (!resources::DecodePicture(resources::SniffPictureKind(bytes), bytes, picture, options).ok ||
      picture.image_bytes() == 0)
    return 1;
  const platform::WindowHandle h = video.AttachForeignWindow(window);
  if (h == platform::kNoWindow) return 1;
  // Rows are width * 4 bytes apart.
  auto paint = [&] { video.Present(h, picture.pixels.data(), picture.width, picture.height, picture.width * 4); };
  paint();
  std::vector<platform::WindowEvent> events;
  for (;;) {
    events.clear();
    video.PollEvents(&events);
    bool again = false;
    // A quit request, or a close of this window, ends the preview at once; exposure or resize asks
    // for one repaint per poll.
    for (const platform::WindowEvent& e : events) {
      using T = platform::WindowEvent::Type;
      if (e.type == T::kQuitRequested || (e.window == h && e.type == T::kCloseRequested)) {
        video.DestroyWindow(h);
        return 0;
      }
      if (e.window == h && (e.type == T::kExposed || e.type == T::kResized)) again = true;
    }
    // The window went away with its owner.
    if (video.ClientRect(h).w <= 0) break;
    if (again) paint();
    // The loop polls every 20 ms.
    clock.IdleMs(20);
  }
  video.DestroyWindow(h);
  return 0;
}

}  // namespace kr::windows
