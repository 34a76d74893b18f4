#include "sound/sound_commands.h"

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include "core/tree_path.h"
#include "resources/file_access.h"
#include "core/error_report.h"
#include "base/sjis.h"

namespace kr::sound {
namespace {

// Script numbers are 64-bit; the queue carries 32 bits, saturated.
int32_t Param(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

SoundCommands::SoundCommands(SoundSystem& sound, resources::FileAccess* files, core::ErrorReporter& errors)
    : sound_(sound), files_(files), errors_(errors) {}

bool SoundCommands::Resolve(std::string_view name, Resolved* out) {
  static const std::string kDefaultBase = "S0";
  Result<core::NormalisedPath> p = core::NormalisePath(name, base_ ? *base_ : kDefaultBase);
  if (!p.ok()) {
    errors_.Report(p.error(), false, true);
    return false;
  }
  out->path = std::move(p->path);
  out->group = p->group;
  return true;
}

SoundNode* SoundCommands::Find(const Resolved& path) {
  if (path.path.empty()) return nullptr;
  std::lock_guard lock(sound_.lock());
  return sound_.tree().Find(path.path, path.group ? core::FindMode::kGroup : core::FindMode::kLeaf);
}

void SoundCommands::Unload(SoundNode* node) { sound_.WaitForOperation(sound_.Post(node, kOpUnload, 0)); }

int SoundCommands::LoadFile(SoundNode* node, const std::string& file, const std::string& command_name) {
  // a. A sound that holds a file lets it go first.
  bool busy;
  {
    std::lock_guard lock(sound_.lock());
    busy = node->payload->state != kStateIdle;
  }
  if (busy) Unload(node);
  // b. The name as a sound file: the extensions are tried in the game's
  // order when it has none of its own.
  if (files_ == nullptr) return 0;
  resources::FileRecord record;
  std::string found;
  const int32_t resolved = files_->ResolveResource(record, &found, file, resources::ResourceClass::kSound);
  if (resolved < 0) return -1;
  if (resolved > 0) {
    // The game goes on silently, as it expects; its maker learns of the typo.
    errors_.WarnMissingFile("sound", file);
    return 0;
  }
  uint8_t kind;
  if (record.kind == resources::kKindWav) {
    kind = kKindWav;
  } else if (record.kind == resources::kKindOgg) {
    kind = kKindOgg;
  } else {
    errors_.Report(Error(kErrorNotASoundFile, {command_name, found}), false, true);
    return -1;
  }
  // c. The sound thread reads and prepares the file before anything else
  // of this command is posted.
  {
    std::lock_guard lock(sound_.lock());
    node->payload->kind = kind;
  }
  sound_.WaitForOperation(sound_.Post(node, kOpLoad, 0, found));
  // A file that was read but cannot be played (no channels, no rate, a
  // sample or block size that does not add up, a damaged stream) stays
  // silent and the game goes on, as with a missing file; its maker learns
  // which one it was.
  bool unplayable;
  {
    std::lock_guard lock(sound_.lock());
    unplayable = std::exchange(node->payload->unplayable, false);
  }
  if (unplayable)
    errors_.Warn("the sound file \"" + sjis::ToUtf8(found) +
                 "\" cannot be played: it is damaged or of a format the engine does not play; the game goes on "
                 "without it");
  return 0;
}

int SoundCommands::Set(const SoundSetRequest& r) {
  if (sound_.mode() == 0) return 0;
  Resolved path;
  if (!Resolve(r.name, &path)) return -1;
  // A group never holds a file (new or not: a group that loaded one would
  // play without ever being served).
  if (path.group && r.file) {
    errors_.Report(Error(kErrorFileForGroup, {r.command_name}), false, true);
    return -1;
  }
  SoundNode* node = Find(path);
  if (node == nullptr) {
    // A sound is made only to load a file into it.
    if (!path.group && !r.file) return 0;
    std::lock_guard lock(sound_.lock());
    Result<SoundNode*> made =
        sound_.tree().Create(path.path, path.group, kScriptSoundOrder, std::make_unique<SoundRecord>());
    if (!made.ok()) {
      errors_.Report(made.error(), false, true);
      return -1;
    }
    node = *made;
  }
  if (r.file && LoadFile(node, *r.file, r.command_name) < 0) return -1;

  auto given = [&](int id) { return r.value[static_cast<size_t>(id)].has_value(); };
  auto value = [&](int id) { return Param(*r.value[static_cast<size_t>(id)]); };
  using namespace sound_arg;
  if (given(kSwitch)) {
    int32_t volume;
    {
      std::lock_guard lock(sound_.lock());
      node->payload->switch_on = static_cast<uint8_t>(value(kSwitch));
      volume = node->payload->volume;
    }
    sound_.Post(node, kOpSetVolume, volume);
  }
  if (given(kStart)) sound_.Post(node, kOpSetStartPosition, value(kStart));
  if (given(kLoopStart)) sound_.Post(node, kOpSetLoopStart, value(kLoopStart));
  if (given(kLoopEnd)) sound_.Post(node, kOpSetLoopEnd, value(kLoopEnd));
  if (given(kCount)) {
    {
      std::lock_guard lock(sound_.lock());
      node->payload->play_count = value(kCount);
    }
    sound_.Post(node, kOpSetLoopCount, value(kCount));
  }
  if (given(kPan)) sound_.Post(node, kOpSetPan, value(kPan));
  if (given(kFrequency)) sound_.Post(node, kOpSetFrequency, value(kFrequency));
  if (given(kMarker)) sound_.Post(node, kOpMarker, 0);
  if (given(kVolume)) sound_.Post(node, given(kPlay) ? kOpSetTargetVolume : kOpSetVolume, value(kVolume));
  if (given(kPlay)) {
    const int32_t fade = given(kFade) ? value(kFade) : 0;
    sound_.Post(node, value(kPlay) == 1 ? kOpPlay : kOpStop, fade);
  }
  if (given(kPause)) sound_.Post(node, kOpPause, value(kPause) == 1 ? 1 : 0);
  return 0;
}

void SoundCommands::Remove(SoundNode* node) {
  std::unique_ptr<SoundNode> gone;
  {
    std::lock_guard lock(sound_.lock());
    sound_.ForgetOperationsOf(node);
    sound_.ReleaseNode(node);
    gone = sound_.tree().Unlink(node);
  }
}

int SoundCommands::Delete(std::string_view name) {
  if (sound_.mode() == 0) return 0;
  Resolved path;
  if (!Resolve(name, &path)) return -1;
  SoundNode* node = Find(path);
  // A group named without the "/" goes as a whole as well: its sounds
  // could not be named any more, yet would go on playing.
  if (node == nullptr && !path.group) node = Find(Resolved{path.path, true});
  if (node == nullptr) return 0;
  // Every sound below (children in order, a group's sounds before the
  // group) and the node itself is unloaded, in that order; the whole
  // subtree goes once the last unload is served.
  std::vector<SoundNode*> order;
  {
    std::lock_guard lock(sound_.lock());
    // Post-order: descendants before their group.
    std::vector<std::pair<SoundNode*, bool>> work{{node, false}};
    while (!work.empty()) {
      auto [n, expanded] = work.back();
      work.pop_back();
      if (expanded) {
        order.push_back(n);
        continue;
      }
      work.push_back({n, true});
      std::vector<SoundNode*> children;
      for (SoundNode* c : n->children()) children.push_back(c);
      for (auto it = children.rbegin(); it != children.rend(); ++it) work.push_back({*it, false});
    }
  }
  int last = -1;
  for (SoundNode* n : order) {
    const int index = sound_.Post(n, kOpUnload, 0);
    if (index >= 0) last = index;
  }
  sound_.WaitForOperation(last);
  Remove(node);
  return 0;
}

int SoundCommands::Info(const SoundInfoRequest& r, SoundInfoAnswer* answer) {
  *answer = SoundInfoAnswer();
  if (sound_.mode() == 0) return 0;
  Resolved path;
  if (!Resolve(r.name, &path)) return -1;
  using namespace sound_info_arg;
  // The first of 1..7 that is given; otherwise the last given of 9, 8,
  // 10..22 in that order.
  int pick = 0;
  for (int id = kLoaded; id <= kFrequency && pick == 0; ++id)
    if (r.given[static_cast<size_t>(id)]) pick = id;
  if (pick == 0) {
    static constexpr int kLater[] = {kKind, kFile, kStart, kLoopStart, kLoopEnd, kCount, kPasses, kPosition,
                                     kLength, kChannels, kBits, kRate, kLevel1, kLevel2, kFormat};
    for (int id : kLater)
      if (r.given[static_cast<size_t>(id)]) pick = id;
  }
  std::lock_guard lock(sound_.lock());
  SoundNode* node = path.path.empty() ? nullptr
                                      : sound_.tree().Find(path.path, path.group ? core::FindMode::kGroup
                                                                                  : core::FindMode::kLeaf);
  if (node == nullptr) {
    answer->kind = SoundInfoAnswer::Kind::kClear;
    return 0;
  }
  if (pick == 0) return 0;
  const SoundRecord& s = *node->payload;
  answer->kind = SoundInfoAnswer::Kind::kNumber;
  int64_t& v = answer->number;
  switch (pick) {
    case kLoaded: v = s.kind != kKindNone; break;
    case kSwitch: v = s.switch_on; break;
    case kPlaying: v = s.state >= kStateFading && s.state <= kStateStopping; break;
    case kPaused: v = s.paused; break;
    case kVolume: v = s.volume; break;
    case kPan: v = s.pan; break;
    case kFrequency: v = s.frequency; break;
    case kFile:
      answer->kind = SoundInfoAnswer::Kind::kText;
      answer->text = s.file_name;
      break;
    case kKind: v = s.kind; break;
    case kStart: v = s.start_position; break;
    case kLoopStart: v = s.loop_start; break;
    case kLoopEnd: v = s.loop_end; break;
    case kCount: v = s.play_count; break;
    case kPasses: v = s.passes_done; break;
    case kPosition: v = s.bytes_per_second > 0 ? s.played_bytes * 1000 / s.bytes_per_second : 0; break;
    case kLength: v = s.length; break;
    case kChannels: v = s.format.channels; break;
    case kBits: v = s.format.bits; break;
    case kRate: v = s.format.rate; break;
    case kLevel1: v = LevelProbe(s, 0); break;
    case kLevel2: v = LevelProbe(s, 1); break;
    case kFormat: v = s.data_format; break;
    default: break;
  }
  return 0;
}

}  // namespace kr::sound
