/*
 * Reference counting for layer records shared between tree nodes, plus two helpers that work on a
 * single record. LayerPayload::Share counts the new reference and then calls Reset to drop the old
 * one. Reset deletes the record once its count falls to zero, and its buffers and attachment go
 * with it. CopyLayerProperties copies drawing settings but no pixels. ReplacePicture installs a
 * new buffer and marks the tinted copy stale.
 */
#include "graphics/layer_record.h"

namespace kr::graphics {

void LayerPayload::Reset() {
  LayerRecord* r = record_;
  record_ = nullptr;
  // Example: two nodes share a record (count 2). The first Reset leaves 1, and the second reaches
  // 0 and deletes the record.
  if (r != nullptr && --r->ref_count <= 0) {
    // GPU textures and E-mote players do not exist on this platform; the
    // record's buffers and names go with it.
    r->texture_mode = 0;
    delete r;
  }
}

void LayerPayload::Share(LayerRecord* record) {
  // Taking the record already held would add one and drop one, so it returns at once.
  if (record == record_) return;
  if (record != nullptr) ++record->ref_count;
  Reset();
  record_ = record;
}

void CopyLayerProperties(const LayerRecord& from, LayerRecord& to) {
  to.visible = from.visible;
  to.alpha = from.alpha;
  to.offset_x = from.offset_x;
  to.offset_y = from.offset_y;
  to.x = from.x;
  to.y = from.y;
  to.mask_level = from.mask_level;
  to.mask_softness = from.mask_softness;
  to.blend_mode = from.blend_mode;
  to.has_alpha = from.has_alpha;
  to.mask_name = from.mask_name;
  to.effect_name = from.effect_name;
  to.x_x100 = from.x_x100;
  to.y_x100 = from.y_x100;
  to.scale_x = from.scale_x;
  to.scale_y = from.scale_y;
  to.pivot_x100 = from.pivot_x100;
  to.pivot_y100 = from.pivot_y100;
  to.gpu_param1 = from.gpu_param1;
  to.gpu_param2 = from.gpu_param2;
  to.gpu_param3 = from.gpu_param3;
  to.angle1 = from.angle1;
  to.angle2 = from.angle2;
  to.angle3 = from.angle3;
  to.gpu_level = from.gpu_level;
}

// The base size follows the new picture. MarkPixelsChanged zeroes tint_stamp, so the tinted copy
// is rebuilt before the next draw.
void ReplacePicture(LayerRecord& record, core::PixelBuffer pixels, int32_t width, int32_t height) {
  record.tinted_pixels.Reset();
  record.pixels = std::move(pixels);
  record.display_pixels = record.pixels.data();
  record.width = width;
  record.height = height;
  record.base_width = width;
  record.base_height = height;
  MarkPixelsChanged(record);
}

}  // namespace kr::graphics
