// The layer record: one picture and the properties that say where and how it
// is drawn. A record is shared by every node that names it (ref_count); the
// tree payload LayerPayload holds one reference.
#pragma once

#include <cstdint>
#include <string>

#include "graphics/pixel_buffer.h"

namespace kr::graphics {

// An inclusive rectangle (x1, y1 are the last column and row).
struct Rect {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  bool empty() const { return x1 < x0 || y1 < y0; }
  bool operator==(const Rect&) const = default;
};

// The upload rectangle of a set after the end of a frame: nothing changed.
inline constexpr Rect kNoUpload{999999999, 999999999, -999999999, -999999999};
// What a damage rectangle becomes once it lies outside an ancestor.
inline constexpr Rect kOutside{-999999999, -999999999, -999999999, -999999999};

inline constexpr int32_t kToneNeutral = 0x808080;
inline constexpr int32_t kSaturationNeutral = 128;
inline constexpr size_t kMaxLayerNameBytes = 260;  // mask_name and effect_name

// The GPU textures of a layer. This platform composes every layer in
// memory; the set stays empty until a GPU path exists.
struct TextureSet {
  int32_t columns = 0, rows = 0;
};

struct LayerRecord {
  LayerRecord() = default;
  LayerRecord(const LayerRecord&) = delete;
  LayerRecord& operator=(const LayerRecord&) = delete;

  uint8_t display_target = 0;        // 1 while a window shows this set
  int32_t previous_damage_count = 0;  // damage_count of the previous frame
  int32_t damage_count = 0;           // damage merges this frame
  Rect upload_rect = kNoUpload;       // changed area of the composed image not yet presented
  Rect damage_rect;                   // area of this set to recompose (own pixels)
  uint8_t damage_present = 0;         // damage_rect holds this frame's damage
  uint8_t resized = 0;                // the buffer was (re)allocated: upload the whole set next
  std::string mask_name;              // mask layer path; empty = no mask
  int64_t ref_count = 1;              // nodes sharing this record
  int64_t offset_x = 0, offset_y = 0;  // tags of the layer command, not used for drawing
  int64_t x = 0, y = 0;               // top-left pixel in the parent set
  int32_t saturation = kSaturationNeutral;  // 0..256
  int32_t tone = kToneNeutral;              // 0xRRGGBB, 0x80 per component = unchanged
  int32_t width = 1, height = 1;
  int16_t alpha = 256;         // opacity 0..256
  int16_t mask_level = 256;    // 0..256
  int16_t mask_softness = 0;   // 256 = hard edge
  uint8_t has_alpha = 0;       // the image's own alpha takes part in blending
  uint8_t blend_mode = 0;      // 0..18
  uint8_t visible = 1;
  uint8_t* display_pixels = nullptr;  // pixels, or tinted_pixels when a tint applies
  PixelBuffer pixels;
  PixelBuffer tinted_pixels;  // copy with saturation and tone applied
  int64_t tint_stamp = 0;     // frame stamp of tinted_pixels
  int32_t base_width = 1, base_height = 1;
  uint8_t needs_compose = 0;  // damage reached this set this frame
  uint8_t gpu_switch = 0;     // 0..1
  uint8_t texture_mode = 0;   // 0 software; 1 GPU textures; 2 E-mote layer
  uint8_t decoding = 0;       // the decoder thread is filling this record
  void* emote_player = nullptr;
  TextureSet textures;
  int64_t x_x100 = 0, y_x100 = 0;
  int64_t scale_x = 10000, scale_y = 10000;
  int64_t pivot_x100 = 0, pivot_y100 = 0;
  int64_t gpu_param1 = 0, gpu_param2 = 0, gpu_param3 = 0;
  float angle1 = 0, angle2 = 0, angle3 = 0;
  std::string effect_name;
  int16_t gpu_level = 0;
};

// One reference to a record, the payload of a layer-tree node. Dropping the
// last reference frees the record with its buffers.
class LayerPayload {
 public:
  LayerPayload() = default;
  // Takes over one reference that the caller already counted.
  explicit LayerPayload(LayerRecord* record) : record_(record) {}
  LayerPayload(LayerPayload&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }
  LayerPayload& operator=(LayerPayload&& other) noexcept {
    if (this != &other) {
      Reset();
      record_ = other.record_;
      other.record_ = nullptr;
    }
    return *this;
  }
  LayerPayload(const LayerPayload&) = delete;
  LayerPayload& operator=(const LayerPayload&) = delete;
  ~LayerPayload() { Reset(); }

  LayerRecord* get() const { return record_; }
  LayerRecord* operator->() const { return record_; }
  explicit operator bool() const { return record_ != nullptr; }

  // Drops this reference.
  void Reset();
  // Drops the current reference and takes a new one on `record`.
  void Share(LayerRecord* record);

 private:
  LayerRecord* record_ = nullptr;
};

// Copies what a copy of a layer keeps: visibility, opacity, tags, position,
// mask and blend settings, the alpha flag, the mask and effect names and the
// GPU values. Pixels and size are not copied.
void CopyLayerProperties(const LayerRecord& from, LayerRecord& to);

// Installs a new picture: the old pixels and tinted copy go, the new buffer
// becomes pixels and display_pixels, and the size and base size are set.
void ReplacePicture(LayerRecord& record, PixelBuffer pixels, int32_t width, int32_t height);

}  // namespace kr::graphics
