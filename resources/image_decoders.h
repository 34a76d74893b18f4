// The picture decoders, one per file kind, and their dispatch. Each reads
// the file's header first (the sniff step: signature, size), refuses a side
// above 8192 before anything is allocated, and only then allocates and
// decodes (the create step). Every read of the file is bounds-checked:
// truncated data, sizes that overflow, palettes shorter than declared and
// codes out of range end in the decoder's failure, never in a read outside
// the file.
//
// Decoders know nothing of threads or of the user: a failure comes back as
// a DecodeOutcome with the reports to show, and the caller shows them.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "resources/picture.h"

namespace kr::resources {

// Runs the two halves of a stored picture at once (the worker pool's jobs
// 1000..1003); null, or fewer than two workers, decodes them in turn.
class HalfRunner {
 public:
  virtual ~HalfRunner() = default;
  virtual int workers() const = 0;
  // Runs RunPictureHalf(0, params) and RunPictureHalf(1, params) and
  // returns when both have ended.
  virtual void RunHalves(int32_t job_code, const void* params) = 0;
};

struct DecodeOptions {
  std::string_view name;         // the file name the reports carry
  HalfRunner* halves = nullptr;  // KCG halves on two workers
};

// Decodes a file of file-kind `kind` (1 BMP, 2 PNG, 3 JPEG, 4 GIF, 7 PSD,
// 8 KCG, 9 PSB, 10 WebP) into `picture`. On success every pixel with alpha
// 0 has become kTransparentPixel; on failure the picture has no pixels
// (its width and height may still tell the size the file declared).
DecodeOutcome DecodePicture(uint8_t kind, std::span<const uint8_t> file, Picture& picture,
                            const DecodeOptions& options = {});

// The decoders themselves (without the transparent-pixel step).
//
// BMP: the engine's own reader of a 14-byte file header and a Windows
// bitmap info header; 1-, 4- and 8-bit palettes (entries made opaque), 24-
// and 32-bit pixels (32-bit keeps its alpha); rows bottom-up, padded to 4
// bytes. Errors (fatal, with the name): 100070 no "BM", 100080 damaged or
// truncated, 100090 compressed 4/8-bit, 100091 a side above 8192, 100092
// top-down rows; other bit depths are refused with 100080 as well.
DecodeOutcome DecodeBmp(std::span<const uint8_t> file, Picture& picture, const DecodeOptions& options);
// PNG through the codec: 100091 for a side above 8192, 100200 for a file
// the codec cannot read.
DecodeOutcome DecodePng(std::span<const uint8_t> file, Picture& picture, const DecodeOptions& options);
// JPEG through libjpeg: colour and greyscale, opaque; 100091 for a side
// above 8192; other failures are not reported.
DecodeOutcome DecodeJpeg(std::span<const uint8_t> file, Picture& picture, const DecodeOptions& options);
// GIF: the engine's own reader; the picture has the logical screen's size
// and shows the first image only. Unknown blocks and damaged data fail
// without a report; 100091 for a side of the logical screen or of the first
// image above 8192. Only the indices that land on the screen are decoded.
DecodeOutcome DecodeGif(std::span<const uint8_t> file, Picture& picture, const DecodeOptions& options);
// PSD is not supported: the size is read from the header and 100220 reported.
DecodeOutcome DecodePsd(std::span<const uint8_t> file, Picture& picture, const DecodeOptions& options);
// PSB (E-mote data): a 2 x 2 transparent placeholder; no E-mote player exists here.
DecodeOutcome DecodePsb(std::span<const uint8_t> file, Picture& picture, const DecodeOptions& options);
// WebP through the codec: "File Check Error." without "RIFF"/"WEBP";
// 100091 for a side above 8192.
DecodeOutcome DecodeWebp(std::span<const uint8_t> file, Picture& picture, const DecodeOptions& options);
// KCG: see resources/kcg_format.h.
DecodeOutcome DecodeKcg(std::span<const uint8_t> file, Picture& picture, const DecodeOptions& options);

// The job body of the worker pool's jobs 1000..1003: decodes half `half`
// (0 or 1) of the record `params` points at.
void RunPictureHalf(int32_t half, const void* params);

// The file kind a file's first bytes announce (PNG, BMP, JPEG, GIF, WebP,
// KCG, PSD signatures), 0 when none. For tools; the engine decodes by the
// kind its file layer recorded.
uint8_t SniffPictureKind(std::span<const uint8_t> file);

}  // namespace kr::resources
