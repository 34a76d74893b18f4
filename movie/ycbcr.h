// Y'CbCr to 32-bit B, G, R, A rows, for the frames of Theora movies.
//
// A matrix is made once per stream from its colour space (the luma weights
// Kr and Kb) and its pixel range (video range: Y' 16..235 and Cb, Cr
// 16..240; full range: 0..255). The conversion works in 16-bit fixed point
// with two fractional bits:
//
//   R = Y'c + r_cr * (Cr - 128)
//   G = Y'c + g_cb * (Cb - 128) + g_cr * (Cr - 128)
//   B = Y'c + b_cb * (Cb - 128)        with Y'c = y_mul * (Y' - y_offset)
//
// each product formed as ((v << 6) * coefficient) >> 16 with the
// coefficient in units of 1/4096, so every build (the scalar reference and
// the SSE2 routine) gives the same bytes. Chroma that is subsampled is
// taken from the nearest sample: one chroma sample covers two columns
// (4:2:0 and 4:2:2) and two rows (4:2:0).
#pragma once

#include <cstdint>

namespace kr::movie {

enum class ChromaLayout : uint8_t { k420, k422, k444 };

// Luma weights of the Y'CbCr colour spaces in use.
struct LumaWeights {
  double kr, kb;
};
inline constexpr LumaWeights kRec601{0.299, 0.114};
inline constexpr LumaWeights kRec709{0.2126, 0.0722};

struct YCbCrMatrix {
  int16_t y_offset = 16;
  int16_t y_mul = 0;  // 1/4096 units, as the four chroma coefficients
  int16_t r_cr = 0, g_cb = 0, g_cr = 0, b_cb = 0;
};

YCbCrMatrix MakeYCbCrMatrix(LumaWeights weights, bool full_range);

// One row of `width` pixels. `y` points at the row's first luma sample;
// `cb` and `cr` at the chroma sample that covers it. With `odd_start` the
// first luma sample is the right-hand one of a chroma pair (a picture that
// starts at an odd column of a horizontally subsampled frame). The alpha of
// every pixel is 255.
using YCbCrRowFunc = void (*)(const YCbCrMatrix& m, ChromaLayout layout, const uint8_t* y, const uint8_t* cb,
                              const uint8_t* cr, bool odd_start, uint8_t* out, int width);

// The plain reference, and the fastest build this processor runs.
void ConvertYCbCrRowReference(const YCbCrMatrix& m, ChromaLayout layout, const uint8_t* y, const uint8_t* cb,
                              const uint8_t* cr, bool odd_start, uint8_t* out, int width);
YCbCrRowFunc BestYCbCrRow();

}  // namespace kr::movie
