// E-mote players and the E-mote control command.
//
// Animated E-mote characters are drawn by an outside vendor's driver reached
// through a wrapper library that exports its functions by ordinal. The
// driver does not exist on this platform, so binding fails quietly, E-mote
// stays unavailable, no driver or player is ever made and the command finds
// no player to drive. The player table and its release functions are kept
// all the same, so a layer that carries a player is released correctly
// whenever a wrapper is present (a test provides one).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "graphics/layer_record.h"
#include "movie/movie_environment.h"

namespace kr::movie {

inline constexpr int kEmotePlayerSlots = 128;

// One argument of a call into the wrapper: a handle, a 32-bit float, an
// integer, a text (UTF-8 or Shift-JIS as the call says) or a byte block.
struct EmoteArgument {
  enum class Kind { kHandle, kFloat, kInteger, kText, kBytes, kHandleField } kind = Kind::kInteger;
  void* handle = nullptr;
  float number = 0;
  int64_t integer = 0;
  std::string text;
  std::span<const uint8_t> bytes;
  void** field = nullptr;  // where a call writes a new handle

  static EmoteArgument Handle(void* h) { return {Kind::kHandle, h}; }
  static EmoteArgument Float(float f) { return {Kind::kFloat, nullptr, f}; }
  static EmoteArgument Integer(int64_t i) { return {Kind::kInteger, nullptr, 0, i}; }
  static EmoteArgument Text(std::string t) { return {Kind::kText, nullptr, 0, 0, std::move(t)}; }
  static EmoteArgument Bytes(std::span<const uint8_t> b) { return {Kind::kBytes, nullptr, 0, 0, {}, b}; }
  static EmoteArgument Field(void** f) { return {Kind::kHandleField, nullptr, 0, 0, {}, {}, f}; }
};

// The wrapper library: its exports by ordinal.
class EmoteWrapper {
 public:
  virtual ~EmoteWrapper() = default;
  // Calls export `ordinal`; the result is a handle (ordinal 2: the driver),
  // null for the calls that return nothing.
  virtual void* Call(int ordinal, std::span<const EmoteArgument> args) = 0;
};

// Start-up binding: the driver library must be installed and the wrapper
// loadable. Neither exists on this platform: null, without a message.
std::unique_ptr<EmoteWrapper> BindEmoteWrapper();

class EmotePlayers {
 public:
  // `wrapper` null: E-mote is unavailable.
  EmotePlayers(EmoteWrapper* wrapper, const MovieEnvironment& env) : wrapper_(wrapper), env_(env) {}
  ~EmotePlayers() { ReleaseAll(); }
  EmotePlayers(const EmotePlayers&) = delete;
  EmotePlayers& operator=(const EmotePlayers&) = delete;

  bool available() const { return wrapper_ != nullptr; }
  EmoteWrapper* wrapper() const { return wrapper_; }
  const MovieEnvironment& env() const { return env_; }

  // Releases the layer's player (ordinal 202): its slots are freed, its
  // player field and texture mode become 0.
  void ReleasePlayer(graphics::LayerRecord& layer);
  // Every player in the slots, then the driver (ordinal 102).
  void ReleaseAll();
  // A new driver for the display device (ordinals 2 and 110): 0 when a
  // driver exists now, 1 when the wrapper gave none.
  int CreateDriver(void* device);
  // A player for the layer from E-mote data (ordinals 119, 214, 218, 216):
  // 0, or -1 after one of the three messages.
  int LoadPlayer(graphics::LayerRecord& layer, std::span<const uint8_t> data);
  // The pacer's step: each player with pending time advances by it
  // (ordinal 254); then every occupied slot gets `elapsed_ms` (16 when it
  // exceeds 10000) as its pending time.
  void Advance(uint32_t elapsed_ms);

  void* driver() const { return driver_; }
  const graphics::LayerRecord* slot(int i) const { return slots_[static_cast<size_t>(i)]; }

 private:
  EmoteWrapper* wrapper_;
  MovieEnvironment env_;
  void* driver_ = nullptr;
  std::array<graphics::LayerRecord*, kEmotePlayerSlots> slots_{};
  std::array<float, kEmotePlayerSlots> pending_{};
};

// The E-mote control command (code 12): arguments by id.
struct EmoteRequest {
  std::string name;                               // 0
  std::optional<int64_t> number;                  // 1
  std::optional<int64_t> value1, value2, value3;  // 2, 3, 4 (hundredths of a percent)
  std::optional<int64_t> coefficients;            // 5
  std::optional<int64_t> coef[5];                 // 6..10
  std::optional<int64_t> stop;                    // 11
  std::optional<std::string> timeline;            // 12 (Shift-JIS)
  std::optional<int64_t> timeline_flag;           // 13
  std::optional<int64_t> time;                    // 14
  // Ids 15 and 16 with 17: the (name, value) pairs, at most 256, cut at the
  // first pair without a name (the handler collects them).
  std::vector<std::pair<std::string, float>> variables;
  bool has_variables = false;
};

// Runs the command: 0, or -1 when the name could not be resolved. A
// missing layer or a layer without a player ends it with 0.
int EmoteControl(EmotePlayers& players, const EmoteRequest& request);

}  // namespace kr::movie
