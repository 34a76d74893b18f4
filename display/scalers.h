// The engine's own scalers: the composed picture is brought to the size it is
// shown at in memory, by bilinear interpolation (optionally sharpened) or by
// nearest neighbour, before it goes to the window 1:1.
//
// Bilinear: destination pixel i of an axis samples the source at
//   256 * i * (source extent - 1) / (destination extent - 1)   (1/256 pixels)
// so the first and last destination pixels land exactly on the first and
// last source pixels. The low 8 bits are the fraction f; sharpened scaling
// replaces f by clamp((f - 128) * 1.25 + 128, 0, 255), which steepens the
// ramp between two source pixels. Each channel is blended along x,
// (256 - fx) * p0 + fx * p1, then along y with (256 - fy) and fy, keeping
// the fractional bits until the end.
//
// Nearest neighbour: step = (source extent << 16) / destination extent;
// destination pixel i takes source pixel (i * step) >> 16.
//
// Both split the destination rows into equal bands over the image worker
// pool (job 11 nearest, 21 bilinear, 29 sharpened bilinear).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kr::core {
class WorkerPool;
}

namespace kr::display {

// A 32-bit B, G, R, A picture.
struct SourceImage {
  const uint8_t* pixels = nullptr;
  int width = 0, height = 0, stride = 0;
};
struct TargetImage {
  uint8_t* pixels = nullptr;
  int width = 0, height = 0, stride = 0;
};

// The sharpened fraction of f (0..255).
const std::array<uint8_t, 256>& SharpFractionTable();

// Where destination pixel i of one axis samples the source: pixel `index`
// and the fraction towards index + 1.
struct AxisSample {
  int32_t index = 0;
  int32_t fraction = 0;
};
std::vector<AxisSample> BilinearAxis(int source_extent, int destination_extent, bool sharp);
std::vector<int32_t> NearestAxis(int source_extent, int destination_extent);

// Destination rows [first, end) of a bilinear scale, written pixel by pixel
// from the formulas above: the reference the fast path is tested against.
void BilinearRowsReference(const SourceImage& src, const TargetImage& dst, const AxisSample* columns,
                           const AxisSample* rows, int first, int end);

class Scaler {
 public:
  // `pool` may be null: every band then runs on the calling thread.
  explicit Scaler(core::WorkerPool* pool = nullptr);
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  // Registers jobs 11, 21 and 29 with `pool` and uses it from now on.
  void SetWorkerPool(core::WorkerPool* pool);

  // Scales the whole of `src` to the whole of `dst`. With `threaded` false
  // (or no pool) the calling thread does all rows. An empty source clears
  // the destination.
  void Bilinear(const SourceImage& src, const TargetImage& dst, bool sharp, bool threaded);
  void Nearest(const SourceImage& src, const TargetImage& dst);

 private:
  // The axis tables of the last scale, made again only when a size or the
  // sharpening changes (the picture is scaled to the same size every frame).
  struct BilinearTables {
    int source_w = -1, source_h = -1, dest_w = -1, dest_h = -1;
    bool sharp = false;
    std::vector<AxisSample> columns, rows;
    // Per column: (256 - f) four times, then f four times, as 16-bit lanes.
    std::vector<uint16_t> weights;
    int paired_columns = 0;
  };
  struct NearestTables {
    int source_w = -1, source_h = -1, dest_w = -1, dest_h = -1;
    std::vector<int32_t> columns, rows;
  };
  const BilinearTables& Tables(const SourceImage& src, const TargetImage& dst, bool sharp);
  const NearestTables& Tables(const SourceImage& src, const TargetImage& dst);

  core::WorkerPool* pool_ = nullptr;
  BilinearTables bilinear_;
  NearestTables nearest_;
  // Two interpolated source rows per worker (by the job's worker index),
  // kept between frames.
  std::vector<std::vector<uint16_t>> scratch_;
};

}  // namespace kr::display
