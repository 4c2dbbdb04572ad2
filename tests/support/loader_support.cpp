/*
 * Turns pixel arrays into complete files and records, and computes the results to compare with.
 * Pixels are first laid out as bytes by plane_rows or chunky, then coded if asked, and last
 * wrapped in chunks, a record or a PCX header. The put_ functions append at the end, so the order
 * of calls is the order of bytes in the file. The reference functions share planar4 and
 * ref_display_palette with each other and with the builders' callers, so a change to either moves
 * expected results too. Nothing is kept between calls.
 */
#include "tests/support/loader_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Components run from 0 to 63. Entry 13 is black like entry 0, which gives ref_dither a black to
// choose although it never picks 0 for a nonzero value.
const Rgb ref_display_palette[16] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {0, 0, 0},    {63, 63, 21}, {63, 63, 63},
};

// The unsigned arithmetic wraps, which keeps the sequence the same on every host. colours must not
// be 0, as it is a divisor, and values above 255 would be cut to a byte.
Pixels make_pixels(uint16_t width, uint16_t height, uint32_t colours, uint32_t seed) {
  Pixels p;
  p.width = width;
  p.height = height;
  uint32_t s = seed * 2654435761u + 12345u;
  for (uint32_t i = 0; i < uint32_t(width) * height; ++i) {
    s = s * 1103515245u + 12345u;
    // Some runs, so the run-length coders have something to do.
    uint32_t v = (s >> 16) % colours;
    // Pixels 1 and 2 repeat pixel 0, then 7 to 9 repeat pixel 6, and so on every seven. The
    // generator has already stepped, so copying does not shift the values that follow.
    if (i % 7 < 3 && i > 0) v = p.index.back();
    p.index.push_back(uint8_t(v));
  }
  return p;
}

void put_be16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put_be32(Bytes& b, uint32_t v) {
  put_be16(b, uint16_t(v >> 16));
  put_be16(b, uint16_t(v));
}
void put_le16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put_le32(Bytes& b, uint32_t v) {
  put_le16(b, uint16_t(v));
  put_le16(b, uint16_t(v >> 16));
}
void put_text(Bytes& b, const char* four) {
  b.insert(b.end(), four, four + 4);
}

// Bitwise, highest bit first, starting from 0, so an empty name gives 0. The cast to 16 bits drops
// the bit shifted out at the top.
uint16_t fixture_crc(const std::string& name) {
  uint16_t crc = 0;
  for (unsigned char c : name) {
    crc = uint16_t(crc ^ (c << 8));
    for (int i = 0; i < 8; ++i) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// The stored size is taken from the bytes, but unpacked is written as given, so a caller can make
// a record whose sizes disagree.
Bytes make_record(const char* tag, const std::string& name, const Bytes& stored,
                  uint32_t unpacked) {
  Bytes b;
  put_text(b, tag);
  put_le16(b, fixture_crc(name));
  put_le32(b, uint32_t(stored.size()));
  put_le32(b, unpacked);
  b.insert(b.end(), stored.begin(), stored.end());
  return b;
}

Bytes lzss_stream(const Bytes& data) {
  struct Item {
    bool literal;
    uint16_t value;
  };
  std::vector<Item> items;
  size_t i = 0;
  while (i < data.size()) {
    // A match at distance 2 copies from the two bytes before it, so both must already equal this
    // one. A run therefore starts with two literals.
    if (i >= 2 && data[i] == data[i - 1] && data[i] == data[i - 2]) {
      size_t run = 0;
      while (i + run < data.size() && data[i + run] == data[i] && run < 66) ++run;
      if (run >= 3) {
        // The length less 3 sits in the top six bits, hence the limit of 66, and the distance less
        // 1 in the low ten. Ten equal bytes become two literals and a match of 8, which is (5 <<
        // 10) | 1 = 0x1401. The low bit is set in every match, so none can equal the end word 0.
        items.push_back({false, uint16_t(((run - 3) << 10) | 1)});  // distance 2
        i += run;
        continue;
      }
    }
    items.push_back({true, data[i++]});
  }
  items.push_back({false, 0});  // the end word
  Bytes out;
  // Each group is a control word followed by its 16 items, the first item in the highest bit and 1
  // for a literal. Two literals, a match and the end word give 0xC000.
  for (size_t g = 0; g < items.size(); g += 16) {
    uint16_t control = 0;
    Bytes body;
    for (size_t k = 0; k < 16; ++k) {
      control = uint16_t(control << 1);
      // The shift above still happens for absent items, which keeps the bits of a short last group
      // at the top.
      if (g + k >= items.size()) continue;
      const Item& it = items[g + k];
      if (it.literal) {
        control |= 1;
        body.push_back(uint8_t(it.value));
      } else {
        put_le16(body, it.value);
      }
    }
    put_le16(out, control);
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

Bytes rle_stream(const Bytes& data) {
  Bytes out;
  size_t i = 0;
  while (i < data.size()) {
    size_t run = 1;
    while (i + run < data.size() && data[i + run] == data[i] && run < 128) ++run;
    if (run >= 2) {
      // Runs of 2 to 128 give 255 down to 129, so 128 never appears. 5 5 5 9 8 8 becomes 254 5, 0
      // 9, 255 8.
      out.push_back(uint8_t(257 - run));
      out.push_back(data[i]);
      i += run;
      continue;
    }
    // The literal grows until the next two bytes are equal, leaving that pair to be coded as a
    // run. At least one byte is taken, so the loop always moves on.
    size_t lit = 1;
    while (i + lit < data.size() && lit < 127 &&
           !(i + lit + 1 < data.size() && data[i + lit] == data[i + lit + 1]))
      ++lit;
    out.push_back(uint8_t(lit - 1));
    out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + lit));
    i += lit;
  }
  return out;
}

// Rounds up to whole 16-bit words: 13 pixels take 2 bytes, 17 take 4.
static uint16_t plane_row(uint16_t width) {
  return uint16_t(((width + 15) >> 3) & ~1);
}

// The header is seven little-endian words, 14 bytes, the last being the number of palette entries.
// row_bytes is not checked against the pixels.
Bytes make_image_block(uint16_t width, uint16_t height, uint16_t row_bytes,
                       const std::vector<Rgb>& palette6, const Bytes& pixels) {
  Bytes b;
  for (uint16_t w :
       {uint16_t(0), uint16_t(0), uint16_t(0), width, height, row_bytes, uint16_t(palette6.size())})
    put_le16(b, w);
  for (const Rgb& c : palette6) b.insert(b.end(), {c.r, c.g, c.b});
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// Bit-plane rows of `planes` planes, each plane row `stride` bytes.
static Bytes plane_rows(const Pixels& p, int planes, uint16_t stride, uint8_t pad = 0) {
  Bytes b;
  for (int y = 0; y < p.height; ++y)
    for (int pl = 0; pl < planes; ++pl) {
      Bytes row(stride, 0);
      // Runs over all the bits of the stride, not just the width, so the fill columns carry the
      // bits of pad. The leftmost pixel is the highest bit.
      for (int x = 0; x < stride * 8; ++x)
        if ((x < p.width ? p.at(x, y) : pad) >> pl & 1)
          row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
      b.insert(b.end(), row.begin(), row.end());
    }
  return b;
}

Bytes planar4(const Pixels& p, uint8_t pad) {
  return plane_rows(p, 4, plane_row(p.width), pad);
}

Bytes chunky(const Pixels& p) {
  Bytes b;
  const uint16_t stride = uint16_t((p.width + 1) & ~1);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < stride; ++x) b.push_back(x < p.width ? p.at(x, y) : 0);
  }
  return b;
}

static void chunk(Bytes& file, const char* id, const Bytes& data) {
  put_text(file, id);
  put_be32(file, uint32_t(data.size()));
  file.insert(file.end(), data.begin(), data.end());
  // The fill byte keeps the next chunk at an even offset and is not counted in the size written
  // above.
  if (data.size() & 1) file.push_back(0);
}

static Bytes iff_file(const Pixels& p, uint8_t planes, bool pbm, const std::vector<Rgb>& pal,
                      bool compressed, const BmhdExtra& e) {
  Bytes bmhd;
  put_be16(bmhd, p.width);
  put_be16(bmhd, p.height);
  put_be32(bmhd, 0);
  // Together with the fields around it this makes 20 bytes, with pad at offset 11; carry_of and
  // ref_ilbm_file rely on that order.
  bmhd.insert(bmhd.end(), {planes, e.masking, uint8_t(compressed ? 1 : 0), e.pad});
  put_be16(bmhd, e.transparent);
  bmhd.insert(bmhd.end(), {e.x_aspect, e.y_aspect});
  put_be16(bmhd, e.page_width);
  put_be16(bmhd, e.page_height);
  Bytes cmap;
  for (const Rgb& c : pal) cmap.insert(cmap.end(), {c.r, c.g, c.b});
  const uint16_t stride = pbm ? uint16_t((p.width + 1) & ~1) : plane_row(p.width);
  Bytes raw = pbm ? chunky(p) : plane_rows(p, planes, stride);
  // The mask row goes after the last plane of each picture row, as long as a plane row. Its
  // pattern differs from the picture, so a reader that takes it for a plane gets wrong pixels.
  if (!pbm && e.masking == 1) {
    Bytes rows;
    const size_t row = size_t(planes) * stride;
    for (int y = 0; y < p.height; ++y) {
      rows.insert(rows.end(), raw.begin() + long(y * row), raw.begin() + long((y + 1) * row));
      for (int i = 0; i < stride; ++i) rows.push_back(uint8_t(0xA5 ^ (y * 37 + i)));
    }
    raw = rows;
  }
  Bytes body;
  if (!compressed) {
    body = raw;
  } else {
    // Byte-run coding row by row (one plane row at a time), as IFF writers do.
    for (size_t at = 0; at < raw.size(); at += stride) {
      Bytes row(raw.begin() + long(at), raw.begin() + long(at + stride));
      Bytes packed = rle_stream(row);
      body.insert(body.end(), packed.begin(), packed.end());
    }
  }
  Bytes inner;
  put_text(inner, pbm ? "PBM " : "ILBM");
  chunk(inner, "BMHD", bmhd);
  chunk(inner, "CMAP", cmap);
  chunk(inner, "BODY", body);
  Bytes file;
  // The type text is already in inner, so the FORM size counts it along with the three chunks.
  chunk(file, "FORM", inner);
  return file;
}

Bytes make_ilbm(const Pixels& p, uint8_t planes, const std::vector<Rgb>& palette8, bool compressed,
                const BmhdExtra& extra) {
  return iff_file(p, planes, false, palette8, compressed, extra);
}
Bytes make_pbm(const Pixels& p, const std::vector<Rgb>& palette8, bool compressed,
               const BmhdExtra& extra) {
  return iff_file(p, 8, true, palette8, compressed, extra);
}

Bytes make_pcx(const Pixels& p, uint8_t bits, uint8_t planes, const std::vector<Rgb>& palette16,
               const std::vector<Rgb>& table256, uint16_t bpl, uint16_t xmin, uint16_t ymin) {
  // Whole bytes rounded up to an even number: 21 pixels of 1 bit need 3 bytes and get 4.
  if (bpl == 0) bpl = uint16_t(((p.width * bits + 7) / 8 + 1) & ~1);
  Bytes b;
  b.insert(b.end(), {0x0A, 5, 1, bits});
  put_le16(b, xmin);
  put_le16(b, ymin);
  // The window's corners are inclusive, so width 21 from xmin 0 ends at 20.
  put_le16(b, uint16_t(xmin + p.width - 1));
  put_le16(b, uint16_t(ymin + p.height - 1));
  put_le16(b, 72);
  put_le16(b, 72);
  for (int i = 0; i < 16; ++i) {
    Rgb c = i < int(palette16.size()) ? palette16[size_t(i)] : Rgb{0, 0, 0};
    b.insert(b.end(), {c.r, c.g, c.b});
  }
  b.push_back(0);
  b.push_back(planes);
  put_le16(b, bpl);
  put_le16(b, 1);
  b.resize(128, 0);
  for (int y = 0; y < p.height; ++y) {
    Bytes line;
    for (int pl = 0; pl < planes; ++pl) {
      Bytes row(bpl, 0);
      // The second condition drops pixels that do not fit when the caller gives a bpl shorter than
      // the picture needs.
      for (int x = 0; x < p.width && x * bits / 8 < bpl; ++x) {
        uint8_t v = p.at(x, y);
        if (bits == 8)
          row[size_t(x)] = v;
        else if (bits == 2)
          row[size_t(x / 4)] |= uint8_t((v & 3) << (6 - 2 * (x % 4)));
        else if (v >> pl & 1)
          row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
      }
      line.insert(line.end(), row.begin(), row.end());
    }
    // The planes of one row are coded as a single line, so a run may cross from plane to plane but
    // never into the next row.
    for (size_t i = 0; i < line.size();) {
      size_t run = 1;
      while (i + run < line.size() && line[i + run] == line[i] && run < 63) ++run;
      // A byte with both top bits set would read as a count, so even a single one needs a count
      // before it: 0xC5 is written as 0xC1 0xC5. The count has six bits, hence the limit of 63.
      if (run > 1 || line[i] >= 0xC0) {
        b.push_back(uint8_t(0xC0 | run));
        b.push_back(line[i]);
      } else {
        b.push_back(line[i]);
      }
      i += run;
    }
  }
  if (!table256.empty()) {
    b.push_back(12);
    for (int i = 0; i < 256; ++i) {
      Rgb c = i < int(table256.size()) ? table256[size_t(i)] : Rgb{0, 0, 0};
      b.insert(b.end(), {c.r, c.g, c.b});
    }
  }
  return b;
}

Pixels ref_dither(const Pixels& p, uint16_t a, const std::vector<Rgb>& palette6) {
  Pixels out;
  out.width = a;
  out.height = p.height;
  // One row of errors serves both directions: entry x holds what came from the row above plus what
  // the left neighbour added. The spare entries take the write at x + 1 in the last column.
  std::vector<int> er(size_t(a) + 9, 0), eg(er), eb(er);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < a; ++x) {
      const uint8_t v = x < p.width ? p.at(x, y) : 0;
      uint8_t k = 0;
      if (v == 0) {
        // A pixel of value 0 drops the error that reached it and passes none on, so nothing
        // spreads across the background.
        er[size_t(x)] = eg[size_t(x)] = eb[size_t(x)] = 0;
      } else {
        Rgb c = v < palette6.size() ? palette6[v] : Rgb{0, 0, 0};
        int wr = c.r + er[size_t(x)], wg = c.g + eg[size_t(x)], wb = c.b + eb[size_t(x)];
        int best = 9999;
        for (uint8_t i = 1; i < 16; ++i) {
          const Rgb& d = ref_display_palette[i];
          int dist = std::abs(wr - d.r) + std::abs(wg - d.g) + std::abs(wb - d.b);
          // The strict comparison gives ties to the lowest index.
          if (dist < best) {
            best = dist;
            k = i;
          }
        }
        const Rgb& d = ref_display_palette[k];
        // Half the error goes right and half down, with division rounding toward zero. Red 50
        // without earlier error picks entry 4 (red 42) and sends 4 each way. The right share is
        // added to what waits there, while the down share replaces the entry just used.
        int hr = (wr - d.r) / 2, hg = (wg - d.g) / 2, hb = (wb - d.b) / 2;
        er[size_t(x) + 1] += hr;
        eg[size_t(x) + 1] += hg;
        eb[size_t(x) + 1] += hb;
        er[size_t(x)] = hr;
        eg[size_t(x)] = hg;
        eb[size_t(x)] = hb;
      }
      out.index.push_back(k);
    }
  }
  return out;
}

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
  // The size counts everything after itself: 4 for the type, 28 for BMHD, 56 for CMAP and 8 for
  // the BODY header make 96, plus the body. Plane rows have even lengths, so the body needs no
  // fill byte.
  put_be32(f, uint32_t(48 + 48 + body.size()));
  put_text(f, "ILBM");
  put_text(f, "BMHD");
  put_be32(f, 20);
  put_be16(f, indices.width);
  put_be16(f, indices.height);
  put_be32(f, 0);
  f.insert(f.end(), {4, 0, 0});
  f.insert(f.end(), carry, carry + 9);
  put_text(f, "CMAP");
  put_be32(f, 48);
  // cmap8 must hold at least 16 entries; cmap16 and cmap16_moved return exactly that many.
  for (int i = 0; i < 16; ++i)
    f.insert(f.end(), {cmap8[size_t(i)].r, cmap8[size_t(i)].g, cmap8[size_t(i)].b});
  put_text(f, "BODY");
  put_be32(f, uint32_t(body.size()));
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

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
std::vector<Rgb> cmap16(const std::vector<Rgb>& palette8) {
  std::vector<Rgb> out = palette_round(palette8);
  out.resize(std::min<size_t>(out.size(), 16));
  // Missing entries keep their own index: a palette of 2 colours is followed by display entries 2
  // to 15, where 63 becomes 252.
  for (size_t i = out.size(); i < 16; ++i) {
    const Rgb& d = ref_display_palette[i];
    out.push_back({uint8_t(d.r << 2), uint8_t(d.g << 2), uint8_t(d.b << 2)});
  }
  return out;
}
// planes must be 1 or 2, since two has only four places. Colours beyond what the planes can number
// are ignored, so with one plane the second colour lands at 15 and a third is dropped.
std::vector<Rgb> cmap16_moved(const std::vector<Rgb>& palette8, int planes) {
  static const uint8_t one[2] = {0, 15}, two[4] = {8, 11, 12, 15};
  std::vector<Rgb> out = cmap16({});
  const std::vector<Rgb> own = palette_round(palette8);
  for (size_t v = 0; v < own.size() && v < (size_t(1) << planes); ++v)
    out[planes == 1 ? one[v] : two[v]] = own[v];
  return out;
}
