// The sound record: one per node of the sound tree, group or sound. The
// sound thread owns every field while it serves a cycle; the script thread
// reads and writes the few fields the sound commands touch only under the
// sound lock (sound/sound_system.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/object_tree.h"
#include "sound/mixer.h"
#include "sound/ogg_stream.h"

namespace kr::sound {

// Kinds (what the file was when it was named).
inline constexpr uint8_t kKindNone = 0;
inline constexpr uint8_t kKindOgg = 1;
inline constexpr uint8_t kKindWav = 2;

// Data formats (how the samples reach the ring).
inline constexpr uint8_t kFormatPcmWav = 0;     // played from the file image
inline constexpr uint8_t kFormatOgg = 1;        // decoded while playing
inline constexpr uint8_t kFormatConverted = 2;  // converted to PCM at load

// States.
inline constexpr uint8_t kStateIdle = 0;
inline constexpr uint8_t kStateLoaded = 1;
inline constexpr uint8_t kStateFading = 2;   // playing, the volume moving
inline constexpr uint8_t kStateSteady = 3;   // playing
inline constexpr uint8_t kStateStopping = 4;  // fading out to stop

inline constexpr int32_t kFullVolume = 256;
inline constexpr int32_t kCentrePan = 256;
inline constexpr int32_t kOwnRate = 256;  // frequency: the file's own rate

// The order value of the keep-alive node "ROOT"; every node the sound
// command makes has order 1.
inline constexpr int64_t kKeepAliveOrder = 999999999;
inline constexpr int64_t kScriptSoundOrder = 1;

// Bytes decoded at most per step of a refill, and the size of the carry of
// a refill that overshot its half.
inline constexpr int32_t kChunkBytes = 4096;

struct SoundRecord {
  std::string file_name;  // the loaded file (at most 255 bytes), empty when none
  uint8_t kind = kKindNone;
  uint8_t switch_on = 1;  // 1 = on; any other value mutes
  uint8_t data_format = kFormatPcmWav;
  uint8_t state = kStateIdle;
  uint8_t paused = 0;  // paused by command
  // Set by a load whose file was read but cannot be played (a damaged or
  // unsupported format), for the command that asked for it to report.
  bool unplayable = false;
  int32_t play_count = 0;  // passes to play, 0 = endless
  int32_t passes_done = 0;
  int32_t loops_left = 0;  // passes still to decode, 0 = endless
  int64_t played_bytes = 0;  // position in the PCM stream
  int64_t length = 0;        // ms
  int32_t start_position = 0;  // ms
  int32_t loop_start = 0;      // ms
  uint32_t pause_time = 0;     // clock when paused by the pause step; 0 = not paused
  int32_t loop_end = 0;        // ms; the length after a load
  int32_t pending_loop_start = 0, pending_loop_end = 0;  // in force when the decoder last wrapped
  int32_t pan = kCentrePan;   // 0..512
  int32_t frequency = 0;      // 0..512 (256 after a load)
  int32_t volume = kFullVolume;
  int32_t fade_from = 0;
  int32_t target_volume = kFullVolume;
  int32_t origin_volume = kFullVolume;
  int32_t fade_time = 0;   // ms
  int32_t fade_rate = 0;   // volume x 1024 per ms, signed
  uint32_t fade_start = 0;
  uint32_t fade_done = 0;  // non-zero from reaching the target until the next fade step

  // --- Streaming ---------------------------------------------------------------
  // The whole file; for a converted WAV the converted samples instead.
  std::vector<uint8_t> image;
  std::unique_ptr<uint8_t[]> staging;  // half the ring + kChunkBytes
  std::unique_ptr<uint8_t[]> carry;    // kChunkBytes
  int32_t fill_offset = 0;             // 0 or half the ring
  uint32_t last_play_cursor = 0;
  int64_t decode_position = 0;  // next byte to decode in the PCM stream; negative while silence is due
  uint8_t half_flag = 1;        // which half the refill expects next
  int64_t source_position = 0;  // Ogg: sample position; WAV: byte offset into the samples
  int32_t carry_count = 0;
  int64_t silence_due = 0;      // zero bytes to write before data
  int64_t bytes_per_second = 0;
  std::unique_ptr<SoundRing> ring;  // the "buffer"
  size_t pcm_offset = 0;            // WAV: where the samples start in the image
  uint32_t pcm_size = 0;            // WAV: bytes of samples
  uint32_t buffer_size = 0;         // bytes in the ring
  PcmFormat format;
  // The decoder of an Ogg sound, kept open between refills while the next
  // refill starts where the last one ended; decoder_at is the sample
  // position it stands at.
  OggStream decoder;
  int64_t decoder_at = 0;
};

using SoundPayload = std::unique_ptr<SoundRecord>;
using SoundTree = core::ObjectTree<SoundPayload>;
using SoundNode = SoundTree::Node;

}  // namespace kr::sound
