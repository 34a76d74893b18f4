/*
 * Encodes top-down B, G, R, A pixel rows into file bytes. EncodeBmp builds a 24-bit bottom-up BMP
 * by hand with little-endian header writes. EncodeJpeg drives libjpeg into a memory buffer, with
 * library errors routed back through longjmp. Both return an empty vector for a non-positive side
 * or a span shorter than 4 * width * height bytes.
 */
#include "resources/image_writers.h"

#include <cstdio>
#include <cstdlib>
// clang-format off
#include <csetjmp>
#include <jpeglib.h>
// clang-format on


namespace kr::resources {
namespace {

// These write little-endian into a buffer already sized; PutU32 writes the low half first.
void PutU16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  PutU16(out, at, v & 0xFFFF);
  PutU16(out, at + 2, v >> 16);
}

// libjpeg reports errors through longjmp, never by ending the process.
struct JpegErrors {
  jpeg_error_mgr pub;  // first: libjpeg sees only this part
  // OnJpegError relies on pub being first to cast the error pointer back and reach this jump
  // buffer.
  std::jmp_buf jump;
};

void OnJpegError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }
// libjpeg's warnings and messages are dropped instead of printed.
void QuietJpegMessage(j_common_ptr) {}

}  // namespace

std::vector<uint8_t> EncodeBmp(std::span<const uint8_t> pixels, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * 4 * static_cast<size_t>(height))
    return {};
  // Each row holds 3 bytes per pixel rounded up to a multiple of 4: a width of 5 gives 15, padded
  // to 16.
  const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  const size_t data = row * static_cast<size_t>(height);
  // 54 is the 14-byte file header plus the 40-byte info header; the zero fill supplies the row
  // padding and every header field not written below.
  std::vector<uint8_t> out(54 + data, 0);
  out[0] = 'B';
  out[1] = 'M';
  PutU32(out, 2, static_cast<uint32_t>(54 + data));
  PutU32(out, 10, 54);
  PutU32(out, 14, 40);
  PutU32(out, 18, static_cast<uint32_t>(width));
  PutU32(out, 22, static_cast<uint32_t>(height));
  PutU16(out, 26, 1);
  PutU16(out, 28, 24);
  for (int32_t y = 0; y < height; ++y) {
    // Rows go bottom-up.
    const uint8_t* src = pixels.data() + static_cast<size_t>(height - 1 - y) * width * 4;
    uint8_t* dst = out.data() + 54 + static_cast<size_t>(y) * row;
    for (int32_t x = 0; x < width; ++x) {
      dst[x * 3] = src[x * 4];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
    }
  }
  return out;
}

std::vector<uint8_t> EncodeJpeg(std::span<const uint8_t> pixels, int32_t width, int32_t height, int32_t quality) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * 4 * static_cast<size_t>(height))
    return {};
  jpeg_compress_struct cinfo{};
  JpegErrors errors{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = OnJpegError;
  errors.pub.output_message = QuietJpegMessage;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  std::vector<uint8_t> out;
  // setjmp returns 1 when libjpeg reports an error; the compressor and any partial buffer are
  // freed, and an empty vector is returned.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // TRUE makes libjpeg limit its quantisation tables to baseline values.
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* src = pixels.data() + static_cast<size_t>(cinfo.next_scanline) * width * 4;
    for (int32_t x = 0; x < width; ++x) {
      // B and R are swapped into libjpeg's R, G, B order, and alpha is dropped.
      row[x * 3] = src[x * 4 + 2];
      row[x * 3 + 1] = src[x * 4 + 1];
      row[x * 3 + 2] = src[x * 4];
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  // libjpeg allocated this buffer; it is copied out and then freed here.
  out.assign(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

}  // namespace kr::resources
