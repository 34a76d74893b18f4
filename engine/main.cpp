// `kirano`: the engine executable.
#include <cstdio>
#include <string>
#include <vector>

#include "base/build_settings.h"
#include "engine/command_line.h"
#include "engine/config_command.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/posix_host.h"
#include "resources/embedded_pack.h"
#include "resources/pack_format.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // An executable that carries its game hands every positional argument to
  // the script.
  const bool embedded = kr::resources::AppendedDataOffset() != kr::resources::kNoAppendedData;
  kr::engine::ParsedCommandLine parsed = kr::engine::ParseCommandLine(args, embedded);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "kirano: %s\nTry 'kirano --help' for more information.\n", parsed.error.c_str());
    return kr::engine::kExitUsage;
  }
  if (parsed.options.help) {
    std::fputs(kr::engine::UsageText().c_str(), stdout);
    return 0;
  }
  if (parsed.options.version) {
    std::printf("kirano %s\n", kr::build::kVersion);
    return 0;
  }
  if (parsed.options.config) return kr::engine::RunConfigCommand(parsed.options, stdout, stderr);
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
