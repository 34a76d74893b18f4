// Keeps the platform layer honest: only platform/ may include SDL or the
// operating system's own headers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(Layering, OnlyThePlatformLayerIncludesSdlOrSystemHeaders) {
  const fs::path root = KIRANO_SOURCE_DIR;
  const std::regex forbidden(
      R"(^\s*#\s*include\s*<(SDL[^>]*|unistd\.h|fcntl\.h|dlfcn\.h|pthread\.h|iconv\.h|signal\.h|spawn\.h|dirent\.h|sys/[^>]*|netinet/[^>]*|arpa/[^>]*|linux/[^>]*|windows\.h)>)");
  std::vector<std::string> offenders;
  for (const char* folder : {"base", "engine", "vm", "save", "graphics", "text", "display", "resources", "sound",
                             "movie", "windows", "devtools", "tools"}) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      auto ext = entry.path().extension();
      if (ext != ".h" && ext != ".cpp" && ext != ".inc") continue;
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

}  // namespace
