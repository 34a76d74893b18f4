// The engine's own scalers: a picture, or a part of one, brought to another
// size in memory by bilinear interpolation (optionally sharpened) or by
// nearest neighbour. Presentation scales the composed picture to the size it
// is shown at; the image-operation command scales a rectangle of a layer.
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
// A part of a picture is given by its inclusive corners (in hundredths of a
// pixel for the bilinear scaler, whole pixels for nearest neighbour); it may
// reach outside the picture. Destination rows and columns whose source
// position falls outside the picture are cleared to zero bytes.
//
// Both split the destination rows into equal bands over the image worker
// pool (job 11 nearest, 21 bilinear, 29 sharpened bilinear).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "graphics/picture_view.h"
#include "graphics/pixel_ops.h"

namespace kr::core {
class WorkerPool;
}

namespace kr::graphics {

struct BilinearRowRoutines;

// The part of a picture a scale reads: inclusive corners, in hundredths of
// a pixel for the bilinear scaler and in whole pixels for nearest neighbour.
struct ScaleRegion {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The sharpened fraction of f (0..255).
const std::array<uint8_t, 256>& SharpFractionTable();

// Where destination pixel i of one axis samples the source: pixel `index`
// and the fraction towards index + 1. An index below 0 or at or beyond the
// source extent means the pixel lies outside the source.
struct AxisSample {
  int32_t index = 0;
  int32_t fraction = 0;
};
// The whole source axis onto the destination.
std::vector<AxisSample> BilinearAxis(int source_extent, int destination_extent, bool sharp);
// The source axis from first_100 to last_100 (hundredths of a pixel) onto
// the destination: position floor(256 * (first + i * (last - first) / (n - 1)))
// with n the destination extent (the first position alone when n is 1).
std::vector<AxisSample> BilinearAxis(int64_t first_100, int64_t last_100, int source_extent,
                                     int destination_extent, bool sharp);
// Whole source axis; every index lies inside.
std::vector<int32_t> NearestAxis(int source_extent, int destination_extent);
// Source pixels first..last onto the destination: step = ((last - first + 1)
// << 16) / n, pixel first + ((i * step) >> 16); -1 where that lies outside
// 0..source_extent - 1.
std::vector<int32_t> NearestAxis(int64_t first, int64_t last, int source_extent, int destination_extent);

// Destination rows [first, end) of a bilinear scale, written pixel by pixel
// from the formulas above (pixels outside the source cleared): the reference
// the fast path is tested against.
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
  // The processor build of the bilinear rows: the best one this processor
  // runs unless told (every build gives the same bytes; the reference build
  // means SSE2 here, the form every x86-64 processor has).
  void SetBuild(PixelBuild build);

  // Scales the whole of `src` to the whole of `dst`. With `threaded` false
  // (or no pool) the calling thread does all rows. An empty source clears
  // the destination.
  void Bilinear(const SourceImage& src, const TargetImage& dst, bool sharp, bool threaded);
  void Nearest(const SourceImage& src, const TargetImage& dst);
  // Scales the part `region` of `src` (hundredths for bilinear, whole
  // pixels for nearest) to the whole of `dst`.
  void Bilinear(const SourceImage& src, const ScaleRegion& region_100, const TargetImage& dst, bool sharp,
                bool threaded);
  void Nearest(const SourceImage& src, const ScaleRegion& region, const TargetImage& dst);

 private:
  // The axis tables of the last scale, made again only when a size, the
  // region or the sharpening changes (presentation scales the picture to
  // the same size every frame).
  struct BilinearTables {
    int source_w = -1, source_h = -1, dest_w = -1, dest_h = -1;
    ScaleRegion region;
    bool sharp = false;
    std::vector<AxisSample> columns, rows;
    // The destination columns [first_column, end_column) lie inside the
    // source; the rest are cleared.
    int first_column = 0, end_column = 0;
    // Per covered column: (256 - f) four times, then f four times, as
    // 16-bit lanes.
    std::vector<uint16_t> weights;
    int paired_columns = 0;
  };
  struct NearestTables {
    int source_w = -1, source_h = -1, dest_w = -1, dest_h = -1;
    ScaleRegion region;
    std::vector<int32_t> columns, rows;
    int first_column = 0, end_column = 0;
    // The covered columns stepped through in 16.16 (see NearestBand).
    bool stepped = false;
    int64_t start = 0, step = 0;
  };
  const BilinearTables& Tables(const SourceImage& src, const ScaleRegion& region, const TargetImage& dst,
                               bool sharp);
  const NearestTables& Tables(const SourceImage& src, const ScaleRegion& region, const TargetImage& dst);

  core::WorkerPool* pool_ = nullptr;
  const BilinearRowRoutines* rows_ = nullptr;
  BilinearTables bilinear_;
  NearestTables nearest_;
  // Two interpolated source rows per worker (by the job's worker index),
  // kept between frames.
  std::vector<std::vector<uint16_t>> scratch_;
};

}  // namespace kr::graphics
