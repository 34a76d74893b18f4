// Small valid files the fuzz seeds and the malformed-input test start
// from, for the formats the project has no writer of its own for.
#pragma once

#include <cstdint>
#include <vector>

namespace kr::fuzz {

// B, G, R, A rows with a gradient and a few transparent pixels.
inline std::vector<uint8_t> SamplePixels(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &p[(size_t(y) * w + x) * 4];
      px[0] = uint8_t(x * 16);
      px[1] = uint8_t(y * 16);
      px[2] = uint8_t(x * y);
      px[3] = (x + y) % 5 == 0 ? 0 : 255;
    }
  return p;
}

// Offsets in SampleGif.
inline constexpr size_t kGifScreenWidth = 6, kGifImageWidth = 38, kGifDataLength = 44;

// A 3 x 2 GIF89a with a 4-colour global palette, a graphic control block
// and one image (LZW, minimum code size 2).
inline std::vector<uint8_t> SampleGif() {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 3, 0, 2, 0, 0x81, 0, 0};
  const uint8_t palette[] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  g.insert(g.end(), palette, palette + sizeof palette);
  const uint8_t control[] = {0x21, 0xF9, 4, 1, 0, 0, 3, 0};  // colour 3 transparent
  g.insert(g.end(), control, control + sizeof control);
  const uint8_t image[] = {0x2C, 0, 0, 0, 0, 3, 0, 2, 0, 0};
  g.insert(g.end(), image, image + sizeof image);
  // Codes of 3 bits: clear 4, the indices 0 1 2 3 0 1, end 5.
  const int codes[] = {4, 0, 1, 2, 3, 0, 1, 5};
  std::vector<uint8_t> data;
  uint32_t acc = 0;
  int bits = 0;
  for (int c : codes) {
    acc |= uint32_t(c) << bits;
    bits += 3;
    while (bits >= 8) {
      data.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) data.push_back(uint8_t(acc));
  g.push_back(2);  // minimum code size
  g.push_back(uint8_t(data.size()));
  g.insert(g.end(), data.begin(), data.end());
  g.push_back(0);
  g.push_back(0x3B);
  return g;
}

}  // namespace kr::fuzz
