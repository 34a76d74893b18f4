// The three sound commands as the script thread runs them: sound set (89)
// creates sounds and groups, loads files and changes every property;
// sound delete (90) removes a sound or a whole group; sound info (91) reads
// one property. They reach the sound thread only through its operation
// queue and, for a few fields, the records under the sound lock. The
// handlers that parse a script instruction into these requests are in
// sound/sound_command_handlers.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sound/sound_system.h"

namespace kr::resources {
class FileAccess;
}

namespace kr::core {
class ErrorReporter;
}

namespace kr::sound {

inline constexpr int kSoundCommand = 89;
inline constexpr int kSoundDeleteCommand = 90;
inline constexpr int kSoundInfoCommand = 91;

inline constexpr int32_t kErrorFileForGroup = 101292;  // "グループにはファイルを読み込めません。\n\n%s"
inline constexpr int32_t kErrorNotASoundFile = 100030;  // "対応していない形式のファイルです。\n\n%s %s"

// Parameter ids of sound set.
namespace sound_arg {
enum : int {
  kName = 0,
  kSwitch = 1,
  kFile = 2,
  kPlay = 3,  // 1 play, anything else stop
  kPause = 4,  // 1 pause, anything else resume
  kFade = 5,
  kStart = 6,
  kLoopStart = 7,
  kLoopEnd = 8,
  kCount = 9,
  kVolume = 10,
  kPan = 11,
  kFrequency = 12,
  kMarker = 13,
  kIds = 14,
};
}  // namespace sound_arg

// Parameter ids of sound info: 1..22 choose what is read, 23 is the output.
namespace sound_info_arg {
enum : int {
  kName = 0,
  kLoaded = 1,
  kSwitch = 2,
  kPlaying = 3,
  kPaused = 4,
  kVolume = 5,
  kPan = 6,
  kFrequency = 7,
  kFile = 8,
  kKind = 9,
  kStart = 10,
  kLoopStart = 11,
  kLoopEnd = 12,
  kCount = 13,
  kPasses = 14,
  kPosition = 15,
  kLength = 16,
  kChannels = 17,
  kBits = 18,
  kRate = 19,
  kLevel1 = 20,
  kLevel2 = 21,
  kFormat = 22,
  kOut = 23,
};
}  // namespace sound_info_arg

struct SoundSetRequest {
  std::string name;
  std::optional<std::string> file;
  std::array<std::optional<int64_t>, sound_arg::kIds> value;  // the number parameters by id
  std::string command_name;  // for the reports
};

struct SoundInfoRequest {
  std::string name;
  std::array<bool, sound_info_arg::kOut> given{};  // by id
};

struct SoundInfoAnswer {
  enum class Kind { kNone, kClear, kNumber, kText };
  Kind kind = Kind::kNone;  // kNone: nothing is written
  int64_t number = 0;
  std::string text;
};

class SoundCommands {
 public:
  // `files` resolves the names of sound files (may be null in tests: no file
  // is then found).
  SoundCommands(SoundSystem& sound, resources::FileAccess* files, core::ErrorReporter& errors);

  // The base path scripts name sounds from ("S0" unless a script changes
  // it); "S0" while no source is set.
  void SetBasePathSource(const std::string* base) { base_ = base; }

  // Each returns 0, or -1 when the command fails (after its report).
  int Set(const SoundSetRequest& r);
  int Delete(std::string_view name);
  int Info(const SoundInfoRequest& r, SoundInfoAnswer* answer);

 private:
  struct Resolved {
    std::string path;
    bool group = false;
  };
  bool Resolve(std::string_view name, Resolved* out);
  SoundNode* Find(const Resolved& path);
  // Posts unload for `node` and waits until it is idle.
  void Unload(SoundNode* node);
  // Loads a file into a sound (step 3 of sound set); -1 on failure.
  int LoadFile(SoundNode* node, const std::string& file, const std::string& command_name);
  // Unlinks `node` with everything below it and frees it.
  void Remove(SoundNode* node);

  SoundSystem& sound_;
  resources::FileAccess* files_;
  core::ErrorReporter& errors_;
  const std::string* base_ = nullptr;
};

}  // namespace kr::sound
