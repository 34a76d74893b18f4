// Keeps the layers honest. The folders form one chain, lowest first (the
// list below, explained in docs/architecture.md): a folder includes and
// links only the folders before it, so nothing includes engine/ and nothing
// under vm/ knows the layers above it. Only platform/ includes SDL or the
// operating system's own headers, and only executables link the platform
// implementations (kr_platform).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The layer order, lowest first.
const std::vector<std::string> kLayers = {
    "base",      // shared types, hashes, Shift-JIS, byte readers
    "platform",  // platform interfaces (kr_platform_core) and their implementations
    "core",      // object trees, worker pool, run state, error reports, engine configuration, pixel buffer
    "resources", // file access, packs, codecs, decoders, loaders
    "vm",        // compiled files, interpreter, system functions
    "graphics",  // layers, blending, composition, scalers, layer and image commands
    "text",      // fonts, glyphs, text styles
    "display",   // presentation, display modes
    "sound",     // sound thread, sources, sound commands
    "movie",     // movies and external players
    "save",      // settings files, save data
    "windows",   // windows, input, menus and dialogs, system services
    "devtools",  // developer tools
    "engine",    // start-up, main loop, wiring, `kirano`
};

// Folders outside the chain and the layers they may use: the tools and the
// demo's picture, sound and movie programs link the format code from below
// (the tone writer writes its WAV files with sound/'s format code; of movie/,
// the frame-sequence format and the movie encoder).
const std::map<std::string, std::set<std::string>> kOutside = {
    {"tools", {"base", "platform", "core", "resources", "vm", "sound", "movie"}},
    {"demo", {"base", "platform", "core", "resources", "vm", "sound", "movie"}},
};

// Rules narrower than the order: files of `folder` do not include `forbidden`
// unless their name contains one of `except`.
struct Narrower {
  std::string folder;
  std::string forbidden;
  std::vector<std::string> except;
};
// The save formats and folder rules know nothing of the interpreter; only
// the files that face the script machine (its command handlers and its
// system functions) include vm/.
const std::vector<Narrower> kNarrower = {
    {"save", "vm", {"command_handler", "system_functions"}},
};

int LayerIndex(const std::string& folder) {
  auto it = std::find(kLayers.begin(), kLayers.end(), folder);
  return it == kLayers.end() ? -1 : static_cast<int>(it - kLayers.begin());
}

bool IsChecked(const std::string& folder) { return LayerIndex(folder) >= 0 || kOutside.count(folder) != 0; }

// Whether code in `from` may include or link code in `to` (both top folders).
bool MayUse(const std::string& from, const std::string& to) {
  if (from == to) return true;
  const int to_index = LayerIndex(to);
  if (to_index < 0) return true;  // tests/, bench/, generated files: not a layer
  if (auto it = kOutside.find(from); it != kOutside.end()) return it->second.count(to) != 0;
  const int from_index = LayerIndex(from);
  return from_index >= 0 && to_index <= from_index;
}

bool IsSource(const fs::path& p) {
  const auto ext = p.extension();
  return ext == ".h" || ext == ".cpp" || ext == ".inc";
}

// Every `#include "folder/..."` of the checked folders below `root` that
// breaks the order or a narrower rule, as "file:line: text".
std::vector<std::string> IncludeOffenders(const fs::path& root) {
  const std::regex include(R"(^\s*#\s*include\s*"([a-z_0-9]+)/[^"]*")");
  std::vector<std::string> offenders;
  for (const auto& top : fs::directory_iterator(root)) {
    const std::string folder = top.path().filename().string();
    if (!top.is_directory() || !IsChecked(folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
      if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
      const std::string name = entry.path().filename().string();
      std::ifstream in(entry.path());
      std::string line;
      int number = 0;
      while (std::getline(in, line)) {
        ++number;
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const std::string target = m[1].str();
        bool bad = !MayUse(folder, target);
        for (const Narrower& rule : kNarrower) {
          if (rule.folder != folder || rule.forbidden != target) continue;
          bool excepted = false;
          for (const auto& e : rule.except) excepted = excepted || name.find(e) != std::string::npos;
          bad = bad || !excepted;
        }
        if (bad)
          offenders.push_back(fs::relative(entry.path(), root).string() + ":" + std::to_string(number) +
                              ": " + line);
      }
    }
  }
  return offenders;
}

// The CMake target graph of the checked folders: every library and
// executable, the folder that defines it, and what it links.
struct Target {
  std::string folder;
  bool executable = false;
  std::vector<std::string> links;  // kr_* names only
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, Target> TargetGraph(const fs::path& root) {
  std::map<std::string, Target> targets;
  std::vector<std::pair<std::string, std::string>> link_calls;  // target, argument text
  const std::regex define(R"((add_library|add_executable)\(\s*([A-Za-z0-9_]+))");
  const std::regex link(R"(target_link_libraries\(\s*([A-Za-z0-9_]+)([^)]*)\))");
  for (const auto& top : fs::directory_iterator(root)) {
    const std::string folder = top.path().filename().string();
    if (!top.is_directory() || !IsChecked(folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
      if (entry.path().filename() != "CMakeLists.txt") continue;
      const std::string text = Slurp(entry.path());
      for (std::sregex_iterator it(text.begin(), text.end(), define), end; it != end; ++it)
        targets[(*it)[2].str()] = Target{folder, (*it)[1].str() == "add_executable", {}};
      for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it)
        link_calls.emplace_back((*it)[1].str(), (*it)[2].str());
    }
  }
  const std::regex library(R"(\bkr_[a-z0-9_]+)");
  for (const auto& [name, args] : link_calls) {
    auto t = targets.find(name);
    if (t == targets.end()) continue;
    for (std::sregex_iterator it(args.begin(), args.end(), library), end; it != end; ++it)
      t->second.links.push_back(it->str());
  }
  return targets;
}

// Links that break the order, and libraries that link the platform
// implementations.
std::vector<std::string> LinkOffenders(const std::map<std::string, Target>& targets) {
  std::vector<std::string> offenders;
  for (const auto& [name, t] : targets) {
    for (const std::string& used : t.links) {
      auto u = targets.find(used);
      if (u == targets.end()) continue;  // defined outside the checked folders (kr_snappy)
      if (!MayUse(t.folder, u->second.folder))
        offenders.push_back(name + " (" + t.folder + "/) links " + used + " (" + u->second.folder + "/)");
      if (used == "kr_platform" && !t.executable)
        offenders.push_back(name + " is a library and links the platform implementations (kr_platform)");
    }
  }
  return offenders;
}

class ScratchTree {
 public:
  ScratchTree() {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ =
        fs::temp_directory_path() / ("kr_layering_" + test + "_" + std::to_string(std::random_device()()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~ScratchTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void Write(const std::string& relative, const std::string& text) const {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

TEST(Layering, OnlyThePlatformLayerIncludesSdlOrSystemHeaders) {
  const fs::path root = KIRANO_SOURCE_DIR;
  const std::regex forbidden(
      R"(^\s*#\s*include\s*<(SDL[^>]*|unistd\.h|fcntl\.h|dlfcn\.h|pthread\.h|iconv\.h|signal\.h|spawn\.h|dirent\.h|sys/[^>]*|netinet/[^>]*|arpa/[^>]*|linux/[^>]*|windows\.h)>)");
  std::vector<std::string> folders;
  for (const auto& layer : kLayers)
    if (layer != "platform") folders.push_back(layer);
  for (const auto& [folder, uses] : kOutside) folders.push_back(folder);
  std::vector<std::string> offenders;
  for (const auto& folder : folders) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (!IsSource(entry.path())) continue;
      std::ifstream in(entry.path());
      std::string line;
      int number = 0;
      while (std::getline(in, line)) {
        ++number;
        if (std::regex_search(line, forbidden))
          offenders.push_back(fs::relative(entry.path(), root).string() + ":" + std::to_string(number) + ": " + line);
      }
    }
  }
  for (const auto& o : offenders) ADD_FAILURE() << o;
}

TEST(Layering, EveryFolderIncludesOnlyTheFoldersBelowIt) {
  for (const auto& o : IncludeOffenders(KIRANO_SOURCE_DIR)) ADD_FAILURE() << o;
}

TEST(Layering, LibrariesLinkOnlyTheLayersBelowThem) {
  const auto targets = TargetGraph(KIRANO_SOURCE_DIR);
  // The graph was read: the main libraries of each end are there.
  for (const char* name : {"kr_base", "kr_platform_core", "kr_core", "kr_vm", "kr_engine", "kirano"})
    EXPECT_TRUE(targets.count(name)) << name;
  EXPECT_EQ(targets.at("kr_core").folder, "core");
  for (const auto& o : LinkOffenders(targets)) ADD_FAILURE() << o;
}

// The checks themselves: a scratch tree with one wrong include or link each
// must be caught, and the allowed ones must pass.
TEST(Layering, TheChecksCatchAnIncludeOfAHigherFolder) {
  ScratchTree tree;
  tree.Write("core/ok.h",
             "#include \"base/result.h\"\n#include \"platform/clock.h\"\n#include \"core/trace.h\"\n");
  tree.Write("vm/ok.cpp", "#include \"resources/file_access.h\"\n");
  tree.Write("core/up.h", "#include \"vm/machine.h\"\n");
  tree.Write("resources/up.cpp", "#include \"vm/error_report.h\"\n");
  tree.Write("graphics/up.cpp", "#include \"engine/engine.h\"\n");
  tree.Write("save/settings.cpp", "#include \"vm/machine.h\"\n");
  tree.Write("save/save_command_handlers.cpp", "#include \"vm/machine.h\"\n");
  tree.Write("tools/krx/main.cpp",
             "#include \"vm/compiled_files.h\"\n#  include \"graphics/layer_tree.h\"\n");
  tree.Write("tests/any_test.cpp", "#include \"engine/engine.h\"\n");
  std::vector<std::string> found = IncludeOffenders(tree.root());
  std::sort(found.begin(), found.end());
  const std::vector<std::string> expected = {
      "core/up.h:1: #include \"vm/machine.h\"",
      "graphics/up.cpp:1: #include \"engine/engine.h\"",
      "resources/up.cpp:1: #include \"vm/error_report.h\"",
      "save/settings.cpp:1: #include \"vm/machine.h\"",
      "tools/krx/main.cpp:2: #  include \"graphics/layer_tree.h\"",
  };
  EXPECT_EQ(found, expected);
}

TEST(Layering, TheChecksCatchALinkOfAHigherLayer) {
  ScratchTree tree;
  tree.Write("core/CMakeLists.txt",
             "add_library(kr_core STATIC a.cpp)\ntarget_link_libraries(kr_core PUBLIC kr_base)\n");
  tree.Write("base/CMakeLists.txt", "add_library(kr_base STATIC a.cpp)\n");
  tree.Write("platform/CMakeLists.txt", "add_library(kr_platform STATIC a.cpp)\n");
  tree.Write("vm/CMakeLists.txt",
             "add_library(kr_vm STATIC a.cpp)\ntarget_link_libraries(kr_vm PUBLIC\n  kr_core kr_engine)\n");
  tree.Write(
      "engine/CMakeLists.txt",
      "add_library(kr_engine STATIC a.cpp)\ntarget_link_libraries(kr_engine PUBLIC kr_vm kr_platform)\n"
      "add_executable(kirano main.cpp)\ntarget_link_libraries(kirano PRIVATE kr_engine kr_platform)\n");
  std::vector<std::string> found = LinkOffenders(TargetGraph(tree.root()));
  std::sort(found.begin(), found.end());
  const std::vector<std::string> expected = {
      "kr_engine is a library and links the platform implementations (kr_platform)",
      "kr_vm (vm/) links kr_engine (engine/)",
  };
  EXPECT_EQ(found, expected);
}

}  // namespace
