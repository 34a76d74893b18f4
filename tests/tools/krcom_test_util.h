// Compiles sources held in memory, for the compiler's unit tests.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/krcom/compiler.h"
#include "tools/krcom/dump.h"

namespace kr::krcom::testing {

struct Compiled {
  std::optional<CompiledGame> game;
  std::string errors;  // "file:line:col: error: ..." lines
};

// files: (path, UTF-8 text); the first is the main script.
inline Compiled CompileFiles(const std::vector<std::pair<std::string, std::string>>& files,
                             const Project& project = Project()) {
  MemoryReader reader;
  for (const auto& [path, text] : files) reader.Add(path, text);
  CompileInput input;
  input.sources = {files.front().first};
  input.base_folder = "/game";
  input.project = project;
  std::vector<SourceFile> sources;
  Diagnostics diag;
  Compiled out;
  out.game = Compile(input, reader, &sources, diag);
  out.errors = diag.Format(sources);
  return out;
}

inline Compiled CompileText(const std::string& text) { return CompileFiles({{"/game/main.krs", text}}); }

// The dump of a script without its summary line. When the file ends with
// the guard that follows the top-level code (wait 60 frames, jump back),
// the guard is left out too, so golden texts show only what the source says.
inline std::string Code(const Compiled& c, size_t script = 0) {
  if (!c.game) return "compile failed:\n" + c.errors;
  std::string text = DumpScript(c.game->scripts.at(script), c.game->commands);
  text = text.substr(text.find('\n') + 1);
  size_t wait = text.rfind(" wait\n        frames = 60   (selector 1)\n");
  if (wait != std::string::npos && text.find("label = \"@idle", wait) != std::string::npos &&
      text.find("return", wait) == std::string::npos) {
    text = text.substr(0, text.rfind('\n', wait) + 1);
  }
  return text;
}

}  // namespace kr::krcom::testing
