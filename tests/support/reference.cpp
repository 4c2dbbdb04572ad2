/*
 * Computes picture conversions in plain loops: dithering to a fixed 16-colour palette, packing
 * indices into bit planes, and building an uncompressed ILBM file with its colour map. ref_dither
 * lays a picture out in rows for ref_dither_rows, which asks ref_nearest about each pixel that is
 * not 0. The shared display palette has 6-bit components and the file's colour map 8-bit ones, so
 * the palette functions shift by two bits between them.
 */
#include "fixtures/reference.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

const Rgb ref_display_palette[16] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {0, 0, 0},    {63, 63, 21}, {63, 63, 63},
};

// Distance is the sum of the three absolute differences, and on a tie the lowest index wins. Entry
// 0 is not a candidate, so black (0, 0, 0) gives 13, the other black entry. The arguments may lie
// outside 0 to 63, since they include carried error.
int ref_nearest(int r, int g, int b) {
  int best = 1, best_distance = std::numeric_limits<int>::max();
  for (int k = 1; k < 16; ++k) {
    const Rgb& d = ref_display_palette[k];
    const int distance = std::abs(r - d.r) + std::abs(g - d.g) + std::abs(b - d.b);
    if (distance < best_distance) best_distance = distance, best = k;
  }
  return best;
}

// One error row per component serves the whole picture: entry x holds what the pixel above left
// there plus what the left neighbour adds. error_entries must exceed the width rounded up to 8,
// because x + 1 is written: a width of 37 runs to column 39 and needs 41 entries.
RefDithered ref_dither_rows(const uint8_t* palette, int colours, const uint8_t* pixels, int a,
                            int height, int error_entries) {
  RefDithered r;
  for (auto& row : r.error) row.assign(size_t(error_entries), 0);
  r.index.assign(size_t(a) * size_t(height), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < (a + 7) / 8 * 8; ++x) {
      const int v = x < a ? pixels[size_t(y) * size_t(a) + size_t(x)] : 0;
      // Index 0 stays 0 and clears its error, so nothing is carried through it. The columns that
      // fill up the last group of 8 count as 0 too.
      if (v == 0) {
        for (auto& row : r.error) row[size_t(x)] = 0;
        continue;
      }
      int wanted[3];
      for (int c = 0; c < 3; ++c)
        wanted[c] = (v < colours ? palette[3 * v + c] : 0) + r.error[c][size_t(x)];
      const int k = ref_nearest(wanted[0], wanted[1], wanted[2]);
      const Rgb& d = ref_display_palette[k];
      const int chosen[3] = {d.r, d.g, d.b};
      for (int c = 0; c < 3; ++c) {
        // Half goes right and half stays for the row below; division drops the odd unit towards
        // zero. With no error yet, a grey of 10 becomes entry 13 and leaves 5 each way; an equal
        // pixel to its right then wants 15, takes entry 8 (21) and passes on -3.
        const int half = (wanted[c] - chosen[c]) / 2;
        int right = r.error[c][size_t(x) + 1] + half;
        if (right > INT16_MAX) right = INT16_MAX, r.saturated++;
        if (right < INT16_MIN) right = INT16_MIN, r.saturated++;
        r.error[c][size_t(x) + 1] = int16_t(right);
        r.error[c][size_t(x)] = int16_t(half);
      }
      if (x < a) r.index[size_t(y) * size_t(a) + size_t(x)] = uint8_t(k);
    }
  }
  return r;
}

Pixels ref_dither(const Pixels& p, uint16_t a, const std::vector<Rgb>& palette6) {
  Bytes rows(size_t(a) * p.height, 0), palette;
  // A picture wider than a is cropped, a narrower one filled with index 0.
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < a && x < p.width; ++x) rows[size_t(y) * a + size_t(x)] = p.at(x, y);
  for (const Rgb& c : palette6) palette.insert(palette.end(), {c.r, c.g, c.b});
  Pixels out;
  out.width = a;
  out.height = p.height;
  out.index =
      ref_dither_rows(palette.data(), int(palette6.size()), rows.data(), a, p.height, a + 9).index;
  return out;
}

// Each row holds its planes one after another, plane_row bytes apiece, with the leftmost pixel in
// the highest bit: index 5 at x = 0 sets 0x80 in planes 0 and 2. Pixels past a give 0 bits; plane
// bytes beyond the picture's last group are left as they were.
void ref_plane_bytes(const uint8_t* index, int a, int height, int planes, int plane_row,
                     uint8_t* out) {
  for (int y = 0; y < height; ++y) {
    uint8_t* row = out + size_t(y) * size_t(plane_row) * size_t(planes);
    for (int s = 0; s < a && s / 8 < plane_row; s += 8)
      for (int i = 0; i < planes; ++i) {
        uint8_t byte = 0;
        for (int x = s; x < s + 8; ++x) {
          const int k = x < a ? index[size_t(y) * size_t(a) + size_t(x)] : 0;
          byte = uint8_t(byte << 1 | (k >> i & 1));
        }
        row[i * plane_row + s / 8] = byte;
      }
  }
}

std::string ref_spinner(int rows) {
  static const char chars[] = "|/-\\";
  std::string s;
  for (int r = 0; r < rows; ++r) {
    s += '\b';
    s += chars[r % 4];
  }
  return s;
}

// The last nine of the 20 BMHD bytes, from the pad byte on, with 16-bit values high byte first.
void carry_of(const BmhdExtra& e, uint8_t out[9]) {
  const uint8_t v[9] = {e.pad,
                        uint8_t(e.transparent >> 8),
                        uint8_t(e.transparent),
                        e.x_aspect,
                        e.y_aspect,
                        uint8_t(e.page_width >> 8),
                        uint8_t(e.page_width),
                        uint8_t(e.page_height >> 8),
                        uint8_t(e.page_height)};
  std::memcpy(out, v, 9);
}

Bytes ref_ilbm_file(const Pixels& indices, const std::vector<Rgb>& cmap8, const uint8_t carry[9],
                    uint8_t pad) {
  const Bytes body = planar4(indices, pad);
  Bytes f;
  put_text(f, "FORM");
  // 96 bytes besides the body: 4 for ILBM, 28 for BMHD, 56 for CMAP and 8 for the BODY header.
  put_be32(f, uint32_t(48 + 48 + body.size()));
  put_text(f, "ILBM");
  put_text(f, "BMHD");
  put_be32(f, 20);
  put_be16(f, indices.width);
  put_be16(f, indices.height);
  put_be32(f, 0);
  // Four planes, no mask, no compression.
  f.insert(f.end(), {4, 0, 0});
  f.insert(f.end(), carry, carry + 9);
  put_text(f, "CMAP");
  put_be32(f, 48);
  for (int i = 0; i < 16; ++i)
    f.insert(f.end(), {cmap8[size_t(i)].r, cmap8[size_t(i)].g, cmap8[size_t(i)].b});
  put_text(f, "BODY");
  put_be32(f, uint32_t(body.size()));
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// Clears the low two bits, as going to 6 bits and back does: 255 becomes 252.
std::vector<Rgb> palette_round(const std::vector<Rgb>& palette8) {
  std::vector<Rgb> out;
  for (const Rgb& c : palette8)
    out.push_back({uint8_t(c.r & 0xFC), uint8_t(c.g & 0xFC), uint8_t(c.b & 0xFC)});
  return out;
}
std::vector<Rgb> palette_times4(const std::vector<Rgb>& palette6) {
  std::vector<Rgb> out;
  for (const Rgb& c : palette6)
    out.push_back({uint8_t(c.r << 2), uint8_t(c.g << 2), uint8_t(c.b << 2)});
  return out;
}
std::vector<Rgb> palette_to6(const std::vector<Rgb>& palette8) {
  std::vector<Rgb> out;
  for (const Rgb& c : palette8)
    out.push_back({uint8_t(c.r >> 2), uint8_t(c.g >> 2), uint8_t(c.b >> 2)});
  return out;
}
// Gives exactly 16 entries: extra colours are cut, and a palette of 4 gets entries 4 to 15 from
// the display palette.
std::vector<Rgb> cmap16(const std::vector<Rgb>& palette8) {
  std::vector<Rgb> out = palette_round(palette8);
  out.resize(std::min<size_t>(out.size(), 16));
  for (size_t i = out.size(); i < 16; ++i) {
    const Rgb& d = ref_display_palette[i];
    out.push_back({uint8_t(d.r << 2), uint8_t(d.g << 2), uint8_t(d.b << 2)});
  }
  return out;
}
// planes must be 1 or 2, as the slot tables hold 2 and 4 entries. With 2, colours 0 to 3 land in
// slots 8, 11, 12 and 15; the other slots keep the display colours.
std::vector<Rgb> cmap16_moved(const std::vector<Rgb>& palette8, int planes) {
  static const uint8_t one[2] = {0, 15}, two[4] = {8, 11, 12, 15};
  std::vector<Rgb> out = cmap16({});
  const std::vector<Rgb> own = palette_round(palette8);
  for (size_t v = 0; v < own.size() && v < (size_t(1) << planes); ++v)
    out[planes == 1 ? one[v] : two[v]] = own[v];
  return out;
}
