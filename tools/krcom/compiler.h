// The compiler: source files of a game into the compiled files of its krbin
// folder. Two passes: the first reads every file (following includes) and
// collects variables, constants, subs and labels of all files, so a name can
// be used before or after the file that declares it; the second checks each
// statement and writes its instructions, argument records and expressions.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine_config.h"
#include "tools/krcom/project.h"
#include "tools/krcom/source.h"
#include "vm/compiled_files.h"

namespace kr::krcom {

// Where source texts come from: the file system, or memory in tests.
class SourceReader {
 public:
  virtual ~SourceReader() = default;
  // Reads a whole file; false when it cannot be read.
  virtual bool Read(const std::string& path, std::string* text) = 0;
};

class FileSystemReader : public SourceReader {
 public:
  bool Read(const std::string& path, std::string* text) override;
};

class MemoryReader : public SourceReader {
 public:
  void Add(const std::string& path, std::string text) { files_[path] = std::move(text); }
  bool Read(const std::string& path, std::string* text) override;

 private:
  std::map<std::string, std::string> files_;
};

struct CompileInput {
  // Source files given directly; the first is script 0. Includes add more.
  std::vector<std::string> sources;
  // Script names (shown in error reports) are paths relative to this folder.
  std::string base_folder;
  Project project;
};

// A name the harness and debuggers can map to a number (--symbols).
struct SymbolEntry {
  std::string kind;  // "var", "label"
  std::string name;  // UTF-8
  uint32_t number = 0;  // variable number, or instruction index for labels
  std::string type;     // int, float, str (variables); script number (labels)
  std::vector<uint32_t> dims;
  int scope = 0;
  std::string file;  // script name
};

struct CompiledGame {
  vm::CommandList commands;
  vm::VariableTableInfo table;
  vm::ScriptList script_list;
  vm::VariableDefinitions variables;
  vm::LabelFile labels;
  vm::ErrorTextFile errors;
  std::vector<vm::ScriptFile> scripts;
  core::EngineConfig config;
  std::array<uint32_t, 32> settings{};
  uint32_t script_key = 0;  // CRC-32 of the game identifier
  std::vector<SymbolEntry> symbols;
};

// Compiles a game. `files` receives every source read, indexed as the
// positions of `diag` are. Returns nothing when there were errors.
std::optional<CompiledGame> Compile(const CompileInput& input, SourceReader& reader, std::vector<SourceFile>* files,
                                    Diagnostics& diag);

// The name inside krbin of a file the engine names "krbin\...".
std::string KrbinName(std::string_view engine_name);
// The file images of krbin: (file name inside krbin, bytes), and krcfg.dat.
std::vector<std::pair<std::string, std::vector<uint8_t>>> GameFiles(const CompiledGame& game);
std::vector<uint8_t> SettingsFileImage(const std::array<uint32_t, 32>& values);

// The symbol listing written by --symbols: one line per variable and label.
std::string FormatSymbols(const CompiledGame& game);

}  // namespace kr::krcom
