#!/bin/sh
# Makes the committed test pictures with ordinary tools: ImageMagick
# (convert), libjpeg-turbo's cjpeg and libwebp's cwebp (Debian packages
# imagemagick, libjpeg-turbo-progs, webp). The tests only read the results;
# run this again only to change them:
#
#   tests/resources/pictures/make_fixtures.sh
#
# Every picture is made from a few small patterns written here as PPM/PAM
# text, so what each file should decode to is known:
#   p16.png, p64.png, bw.png, rgba.png, photo.png, gray8.png  the references
#   and the same patterns in every other format below.
# The script tests under tests/scripts/pictures/ get their pictures here as
# well.
set -eu
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
scripts="$here/../../scripts/pictures"
scene="$scripts/scene"

# The real ImageMagick, also when a wrapper named convert comes first.
convert=${CONVERT:-}
if [ -z "$convert" ]; then
  for c in magick convert-im6.q16 convert-im7.q16 /usr/bin/convert convert; do
    if command -v "$c" >/dev/null 2>&1; then convert=$c; break; fi
  done
fi
for tool in "$convert" cjpeg cwebp; do
  command -v "$tool" >/dev/null 2>&1 || { echo "make_fixtures.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# --- Patterns ------------------------------------------------------------------
# 16 colours in blocks of 3 x 4 pixels.
awk 'BEGIN { w = 24; h = 16; print "P3"; print w, h; print 255
  split("0 0 0|255 255 255|255 0 0|0 255 0|0 0 255|255 255 0|0 255 255|255 0 255|128 0 0|0 128 0|0 0 128|128 128 0|0 128 128|128 0 128|192 192 192|64 96 160", pal, "|")
  for (y = 0; y < h; y++) for (x = 0; x < w; x++) print pal[(int(x / 3) + int(y / 4) * 8) % 16 + 1] }' > p16.ppm
# 64 colours, every pixel its neighbour's successor.
awk 'BEGIN { w = 24; h = 16; print "P3"; print w, h; print 255
  for (y = 0; y < h; y++) for (x = 0; x < w; x++) { i = (x + y * 24) % 64; print int(i / 16) * 85, int(i / 4) % 4 * 85, i % 4 * 85 } }' > p64.ppm
# Two colours in 4 x 4 checks.
awk 'BEGIN { w = 24; h = 16; print "P3"; print w, h; print 255
  for (y = 0; y < h; y++) for (x = 0; x < w; x++) print ((int(x / 4) + int(y / 4)) % 2 ? "255 255 255" : "20 40 60") }' > bw.ppm
# Colour with an alpha ramp; the four left columns are fully transparent.
{
  printf 'P7\nWIDTH 24\nHEIGHT 16\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n'
  awk 'BEGIN { for (y = 0; y < 16; y++) for (x = 0; x < 24; x++) {
    a = x < 4 ? 0 : (x * 11 > 255 ? 255 : x * 11)
    printf "%c%c%c%c", (x * 10) % 256, (y * 15) % 256, (x * y * 3) % 256, a } }'
} > rgba.pam
# A smooth picture for the lossy formats.
awk 'BEGIN { w = 48; h = 32; print "P3"; print w, h; print 255
  for (y = 0; y < h; y++) for (x = 0; x < w; x++) print int(40 + x * 4), int(30 + y * 6), int(200 - x * 2 - y * 2) }' > photo.ppm
# Grey levels for the 16-bit PNG.
awk 'BEGIN { w = 24; h = 16; print "P2"; print w, h; print 255
  for (y = 0; y < h; y++) for (x = 0; x < w; x++) print (x * 11 + y * 5) % 256 }' > gray.pgm

im() { "$convert" "$@"; }
out="$here"

# --- References (lossless, 8-bit, no ancillary chunks) -------------------------
im p16.ppm -strip PNG24:"$out/p16.png"
im p64.ppm -strip PNG24:"$out/p64.png"
im bw.ppm -strip PNG24:"$out/bw.png"
im rgba.pam -strip PNG32:"$out/rgba.png"
im photo.ppm -strip PNG24:"$out/photo.png"
im gray.pgm -strip -define png:color-type=0 -define png:bit-depth=8 "$out/gray8.png"

# --- PNG ---------------------------------------------------------------------
im p64.ppm -strip PNG8:"$out/png_palette.png"
im p16.ppm -strip -transparent black PNG8:"$out/png_palette_trns.png"
im gray.pgm -strip -depth 16 -define png:color-type=0 -define png:bit-depth=16 "$out/png_gray16.png"
im rgba.pam -strip -interlace PNG PNG32:"$out/png_interlaced.png"

# --- JPEG --------------------------------------------------------------------
cjpeg -quality 95 photo.ppm > "$out/jpeg_baseline.jpg"
cjpeg -quality 95 -progressive photo.ppm > "$out/jpeg_progressive.jpg"
cjpeg -quality 95 -grayscale photo.ppm > "$out/jpeg_gray.jpg"

# --- GIF ---------------------------------------------------------------------
im p16.ppm -strip -transparent black "$out/gif_transparent.gif"
im p64.ppm -strip -interlace GIF "$out/gif_interlaced.gif"
# The image covers only part of a larger logical screen.
im p16.ppm -strip -repage 32x24+4+3 "$out/gif_offset.gif"

# --- BMP (Windows 3 headers unless said otherwise) ----------------------------
im bw.ppm -type Palette BMP3:"$out/bmp_1.bmp"
im p16.ppm -type Palette BMP3:"$out/bmp_4.bmp"
im p64.ppm -type Palette -compress None BMP3:"$out/bmp_8.bmp"
im p64.ppm -type Palette BMP3:"$out/bmp_8_rle.bmp"
im p16.ppm -type TrueColor BMP3:"$out/bmp_24.bmp"
im rgba.pam -define bmp3:alpha=true BMP3:"$out/bmp_32.bmp"
# 32 bits behind a version 5 header (bit fields in the B, G, R, A order).
im rgba.pam BMP:"$out/bmp_32_v5.bmp"

# --- WebP --------------------------------------------------------------------
cwebp -quiet -lossless -exact "$out/rgba.png" -o "$out/webp_lossless.webp"
cwebp -quiet -q 90 "$out/photo.png" -o "$out/webp_lossy.webp"

# --- PSD (refused by the engine) ----------------------------------------------
im p16.ppm PSD:"$out/picture.psd"

# --- The script test scene: a background, characters and a mask --------------
mkdir -p "$scene"
awk 'BEGIN { w = 160; h = 120; print "P3"; print w, h; print 255
  for (y = 0; y < h; y++) for (x = 0; x < w; x++) print int(60 + y), int(90 + y / 2), int(200 - x / 2) }' > bg.ppm
cjpeg -quality 92 bg.ppm > "$scene/bg.jpg"
# A character: an opaque body on a transparent ground.
im -size 40x56 xc:none -fill '#e08040' -draw 'circle 20,14 20,4' -fill '#3050c0' -draw 'rectangle 8,26 31,55' \
  -strip PNG32:"$scene/chara.png"
im "$scene/chara.png" -channel RGB -negate +channel -strip PNG32:"$scene/chara2.png"
im p16.ppm -type Palette BMP3:"$scene/tile.bmp"
im p16.ppm -strip -transparent black "$scene/tile.gif"
cwebp -quiet -lossless -exact "$scene/chara.png" -o "$scene/chara.webp"
# A grey ramp whose blue channel becomes a layer's alpha.
im -size 40x56 gradient:white-black -strip PNG24:"$scene/fade.png"

# --- Files the script tests refuse --------------------------------------------
mkdir -p "$scripts/refused" "$scripts/damaged_bitmap"
cp "$out/picture.psd" "$scripts/refused/picture.psd"
printf 'RIFF\004\000\000\000WAVE' > "$scripts/refused/chime.wav"
head -c 300 "$out/bmp_24.bmp" > "$scripts/damaged_bitmap/broken.bmp"

echo "make_fixtures.sh: pictures written to $out and $scripts"
