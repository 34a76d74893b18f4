// `kirano`: the engine executable.
#include <cstdio>
#include <string>
#include <vector>

#include "base/build_settings.h"
#include "engine/command_line.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/posix_host.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  kr::engine::ParsedCommandLine parsed = kr::engine::ParseCommandLine(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "kirano: %s\nTry 'kirano --help' for more information.\n", parsed.error.c_str());
    return kr::engine::kExitStartupFailed;
  }
  if (parsed.options.help) {
    std::fputs(kr::engine::UsageText().c_str(), stdout);
    return 0;
  }
  if (parsed.options.version) {
    std::printf("kirano %s\n", kr::build::kVersion);
    return 0;
  }
  auto platform = kr::platform::CreatePlatform({parsed.options.headless, parsed.options.fixed_clock});
  if (!platform) {
    std::fprintf(stderr, "kirano: the display could not be opened; try --headless\n");
    return kr::engine::kExitStartupFailed;
  }
  int status = 0;
  bool restart = false;
  {
    kr::engine::Engine engine(*platform, parsed.options);
    status = engine.Run();
    restart = engine.restart_requested();
  }
  // The restart asked for by the game: once the run has shut down cleanly
  // (windows, sound, locks and sockets gone), the same executable takes
  // this process over with the same command line.
  platform.reset();
  if (restart) {
    kr::platform::Reexecute(kr::platform::PosixHost().ExecutablePath(), args);
    std::fprintf(stderr, "kirano: the engine could not be started again\n");
  }
  return status;
}
