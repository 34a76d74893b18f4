// What one sound does with its data on the sound thread: reading a WAV or
// Ogg Vorbis file into memory and preparing its ring, seeking, refilling
// the ring by halves with passes, loop points and leading silence, tracking
// the play position and the passes, pausing and resuming, and the level
// probe. Every function here runs on the sound thread under the sound lock;
// failures return a negative value and leave the record as described, and
// nothing is reported to the player (the sound just does not play).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sound/sound_record.h"

namespace kr::platform {
class WavConverter;
}

namespace kr::sound {

// Where a source gets what it needs.
struct SourceContext {
  Mixer* mixer = nullptr;
  platform::WavConverter* converter = nullptr;
  // Reads a whole file through the file access layer (packs included);
  // false when it cannot be read.
  std::function<bool(std::string_view name, std::vector<uint8_t>* bytes)> read_file;
  // False while the sound mode is 0: files are read but not prepared.
  bool sound_on = true;
  // Keep an Ogg sound's decoder open from one refill to the next when the
  // next one starts where the last one ended, instead of opening the
  // stream and seeking anew for every refill (the output is the same).
  bool keep_decoder = true;
};

// --- Levels as the ring takes them ------------------------------------------

// A volume 0..256 as attenuation: 4000 x log10(u / 256) hundredths of a
// decibel, truncated toward zero; 0 and below give -10000; above 256, 0.
int32_t VolumeToHundredthsDb(int32_t volume);
// A pan 0..512 (256 centre) as the ring's pan: the far side attenuated by
// 4000 x log10(c / 256) with c the distance from the edge, negative for the
// left side; a value outside 0..512 is centre.
int32_t PanToRingPan(int32_t pan);
// A frequency setting 0..512 (256 = the file's rate; outside: 256) as Hz:
// rate + (f - 256) x (rate / 2) / 256, half speed at 0, 1.5 times at 512.
int FrequencyToHz(int32_t frequency, int rate);

// --- Loading and preparing ---------------------------------------------------

// Operation 1: a sound that is not idle is only unloaded (state 0).
// Otherwise the record takes the name and its defaults, reads the file (the
// keep-alive sound gets the silent clip instead) and prepares it by its
// kind; success leaves state 1. A failed load holds no file.
int LoadSound(const SourceContext& ctx, SoundRecord& r, std::string_view name, bool keep_alive);
// Reads the stored file name again and prepares it (play of an idle sound).
int ReloadSound(const SourceContext& ctx, SoundRecord& r, bool keep_alive);
// Parses the held image by kind, fills the length (and the loop end) and
// the format, and creates the ring.
int PrepareSound(const SourceContext& ctx, SoundRecord& r);

// Frees the ring, the staging and carry buffers and the decoder.
void ReleaseBuffer(const SourceContext& ctx, SoundRecord& r);
// The same and the file image; the file name and kind stay.
void ReleaseAll(const SourceContext& ctx, SoundRecord& r);

// --- Playing -----------------------------------------------------------------

// Moves the decoder to `ms` (see the .cpp for the rules of the edges).
int SeekSound(const SourceContext& ctx, SoundRecord& r, int64_t ms);
// Fills the half of the ring at the fill offset with the next half second.
int RefillHalf(const SourceContext& ctx, SoundRecord& r);
// Seeks to the start position and fills the first half; the caller then
// sets the levels and starts the ring.
int StartPlayback(const SourceContext& ctx, SoundRecord& r);

enum class StepOutcome {
  kServed,    // the step ran (or had nothing to do)
  kFinished,  // the sound's last pass ended: it is released and idle
  kNoRing,    // a playing sound without a ring
};
// The position step: the played bytes follow the play cursor; at the end of
// a pass the pass counts, and after the last pass the sound ends.
StepOutcome PositionStep(const SourceContext& ctx, SoundRecord& r);
// The refill step: refills the half the cursor has left.
StepOutcome RefillStep(const SourceContext& ctx, SoundRecord& r);

// Pause (a playing sound not yet paused by the pause step): keeps the play
// position, frees the ring, records the time. Fails without a ring.
int PauseSound(const SourceContext& ctx, SoundRecord& r, uint32_t now);
// Resume (a sound paused by the pause step): prepares again from the image
// at the kept position and fills the first half; the caller then sets the
// levels and starts the ring.
int ResumeSound(const SourceContext& ctx, SoundRecord& r);

// The absolute sample value at the play cursor of channel 0 or 1 (a mono
// sound answers its one channel for both); -1 without a ring or for other
// than 8- or 16-bit mono or stereo.
int32_t LevelProbe(const SoundRecord& r, int channel);

}  // namespace kr::sound
