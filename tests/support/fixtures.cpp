/*
 * Builds test input in memory: seeded pixels and palettes, resource records, image blocks, and
 * whole ILBM, PBM and PCX files. Bytes are appended through the put helpers, low byte first for
 * records, image blocks and PCX, high byte first for IFF chunks. plane_rows and chunky lay out the
 * pixels for both the image blocks and the IFF files. byte_runs packs RLE records and IFF bodies,
 * while PCX has a run coding of its own.
 */
#include "fixtures/fixtures.h"

#include <cstring>

// The number of colours must not be zero, as it divides, and above 256 the values would be cut to
// a byte.
Pixels make_pixels(uint16_t width, uint16_t height, uint32_t colours, uint32_t seed) {
  Pixels p;
  p.width = width;
  p.height = height;
  Rng rng(seed);
  for (uint32_t i = 0; i < uint32_t(width) * height; ++i) {
    uint32_t v = rng.bits16() % colours;
    // The first three pixels of each group of seven copy their predecessor, which gives runs of at
    // least four for the packers to find; the very first pixel has none to copy.
    if (i % 7 < 3 && i > 0) v = p.index.back();
    p.index.push_back(uint8_t(v));
  }
  return p;
}

std::vector<Rgb> fixture_palette(size_t n, uint32_t seed) {
  std::vector<Rgb> p;
  for (size_t i = 0; i < n; ++i) {
    // The product wraps at 32 bits and each channel takes eight bits of the result. With i = 0 and
    // seed = 1, v is 0x9E37 and the colour is 0xC6, 0x13, 0.
    const uint32_t v = uint32_t(i) * 2654435761u ^ seed * 40503u;
    p.push_back({uint8_t(v >> 3), uint8_t(v >> 11), uint8_t(v >> 19)});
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
  // Exactly four bytes are read and no terminator is written, so a shorter tag must be padded with
  // blanks, as in "RLE ".
  b.insert(b.end(), four, four + 4);
}

// A CRC-16 with polynomial 0x1021, starting at 0 and taking the top bit first; "A" gives 0x58E5.
// Case is not folded, so the name must be spelled as the reader will hash it.
uint16_t fixture_crc(const std::string& name) {
  uint16_t crc = 0;
  for (unsigned char c : name) {
    crc = uint16_t(crc ^ (c << 8));
    for (int i = 0; i < 8; ++i) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// The header takes 4 + 2 + 4 + 4 = 14 bytes, and the stored bytes follow at once. Both lengths
// leave the header out.
Bytes make_record(const char* tag, uint16_t crc, const Bytes& stored, uint32_t unpacked) {
  Bytes b;
  put_text(b, tag);
  put_le16(b, crc);
  put_le32(b, uint32_t(stored.size()));
  put_le32(b, unpacked);
  b.insert(b.end(), stored.begin(), stored.end());
  return b;
}

Bytes make_record(const char* tag, const std::string& name, const Bytes& stored,
                  uint32_t unpacked) {
  return make_record(tag, fixture_crc(name), stored, unpacked);
}

Bytes lzss_stream(const Bytes& data) {
  struct Item {
    bool literal;
    uint16_t value;
  };
  std::vector<Item> items;
  size_t i = 0;
  while (i < data.size()) {
    // A copy from two bytes back continues a run only when the two bytes before are equal to this
    // one, so each run starts with two literals.
    if (i >= 2 && data[i] == data[i - 1] && data[i] == data[i - 2]) {
      size_t run = 0;
      while (i + run < data.size() && data[i + run] == data[i] && run < 66) ++run;
      if (run >= 3) {
        // The upper six bits hold the length less 3, hence the limit of 66. Ten equal bytes become
        // two literals and a copy of 8, the word 0x1401. With distance 1 a copy of 3 would be 0,
        // the end word.
        items.push_back({false, uint16_t(((run - 3) << 10) | 1)});  // distance 2
        i += run;
        continue;
      }
    }
    items.push_back({true, data[i++]});
  }
  items.push_back({false, 0});  // the end word
  Bytes out;
  for (size_t g = 0; g < items.size(); g += 16) {
    uint16_t control = 0;
    Bytes body;
    for (size_t k = 0; k < 16; ++k) {
      // The shift happens for absent items too, so that the first item of a short last group still
      // lands in the top bit. Empty data gives four zero bytes: a control word and the end word.
      control = uint16_t(control << 1);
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

namespace {

void byte_runs(const uint8_t* p, size_t n, Bytes& out) {
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && p[i + run] == p[i]) run++;
    if (run >= 3) {
      // A run of 3 is written as 254 and one of 128 as 129, followed by the byte. Thus "aaabc"
      // becomes 254, a, 1, b, c.
      out.push_back(uint8_t(257 - run));
      out.push_back(p[i]);
      i += run;
      continue;
    }
    const size_t start = i;
    size_t lit = 0;
    while (i < n && lit < 128) {
      // A literal stops where three equal bytes begin; pairs stay inside it. The run test above
      // has ruled out such a start at the first byte, so lit is at least 1 and lit - 1 cannot
      // wrap.
      if (i + 2 < n && p[i + 1] == p[i] && p[i + 2] == p[i]) break;
      i++;
      lit++;
    }
    out.push_back(uint8_t(lit - 1));
    out.insert(out.end(), p + start, p + start + lit);
  }
}

}  // namespace

Bytes rle_stream(const Bytes& data) {
  Bytes out;
  byte_runs(data.data(), data.size(), out);
  return out;
}

// The longest legal form: a literal of one for every byte, twice the size of the data, with no
// repeat run.
Bytes literal_runs(const Bytes& data) {
  Bytes out;
  for (uint8_t b : data) out.insert(out.end(), {0, b});
  return out;
}

Bytes record_of(const char* tag, const std::string& name, const Bytes& body, LzssEncoder lzss) {
  const Bytes stored = std::strcmp(tag, "LZSS") == 0   ? lzss(body)
                       : std::strcmp(tag, "RLE ") == 0 ? rle_stream(body)
                                                       : body;
  return make_record(tag, name, stored, uint32_t(body.size()));
}

uint16_t plane_row_bytes(uint16_t width) {
  // Rounds up to whole 16-bit words: 9 pixels take 2 bytes, 17 take 4.
  return uint16_t(((width + 15) >> 3) & ~1);
}

Bytes make_image_block(uint16_t width, uint16_t height, uint16_t row_bytes,
                       const std::vector<Rgb>& palette6, const Bytes& pixels) {
  Bytes b;
  for (uint16_t w :
       {uint16_t(0), uint16_t(0), uint16_t(0), width, height, row_bytes, uint16_t(palette6.size())})
    put_le16(b, w);
  // Components are written as given; nothing here scales them to six bits.
  for (const Rgb& c : palette6) b.insert(b.end(), {c.r, c.g, c.b});
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

Bytes plane_rows(const Pixels& p, int planes, uint16_t stride, uint8_t pad) {
  Bytes b(size_t(p.height) * size_t(planes) * stride, 0);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < stride * 8; ++x) {
      const uint8_t v = x < p.width ? p.at(x, y) : pad;
      for (int pl = 0; pl < planes; ++pl)
        if (v >> pl & 1)
          b[(size_t(y) * size_t(planes) + size_t(pl)) * stride + size_t(x / 8)] |=
              uint8_t(0x80 >> (x % 8));
    }
  return b;
}

Bytes planar4(const Pixels& p, uint8_t pad) {
  return plane_rows(p, 4, plane_row_bytes(p.width), pad);
}

Bytes chunky(const Pixels& p) {
  Bytes b;
  const uint16_t stride = uint16_t((p.width + 1) & ~1);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < stride; ++x) b.push_back(x < p.width ? p.at(x, y) : 0);
  }
  return b;
}

Bytes planar_block(const Pixels& p, const std::vector<Rgb>& palette6) {
  return make_image_block(p.width, p.height, plane_row_bytes(p.width), palette6, planar4(p));
}

Bytes chunky_block(const Pixels& p, const std::vector<Rgb>& palette6) {
  return make_image_block(p.width, p.height, uint16_t((p.width + 1) & ~1), palette6, chunky(p));
}

namespace {

void chunk(Bytes& file, const char* id, const Bytes& data) {
  put_text(file, id);
  put_be32(file, uint32_t(data.size()));
  file.insert(file.end(), data.begin(), data.end());
  // IFF chunks start at even offsets; the padding byte is not counted in the length written above.
  if (data.size() & 1) file.push_back(0);
}

Bytes iff_file(const Pixels& p, uint8_t planes, bool pbm, const std::vector<Rgb>& pal,
               bool compressed, const BmhdExtra& e) {
  Bytes bmhd;
  put_be16(bmhd, p.width);
  put_be16(bmhd, p.height);
  put_be32(bmhd, 0);
  bmhd.insert(bmhd.end(), {planes, e.masking, uint8_t(compressed ? 1 : 0), e.pad});
  put_be16(bmhd, e.transparent);
  bmhd.insert(bmhd.end(), {e.x_aspect, e.y_aspect});
  put_be16(bmhd, e.page_width);
  put_be16(bmhd, e.page_height);
  Bytes cmap;
  for (const Rgb& c : pal) cmap.insert(cmap.end(), {c.r, c.g, c.b});
  const uint16_t stride = pbm ? uint16_t((p.width + 1) & ~1) : plane_row_bytes(p.width);
  Bytes raw = pbm ? chunky(p) : plane_rows(p, planes, stride);
  // Masking 1 puts a mask row after the planes of every row. Its bytes are a pattern unrelated to
  // the pixels, so a reader that fails to skip it gets a wrong picture.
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
    // Each plane row is packed by itself, so no packet crosses into the next one.
    for (size_t at = 0; at < raw.size(); at += stride) byte_runs(raw.data() + at, stride, body);
  }
  Bytes inner;
  put_text(inner, pbm ? "PBM " : "ILBM");
  chunk(inner, "BMHD", bmhd);
  chunk(inner, "CMAP", cmap);
  chunk(inner, "BODY", body);
  Bytes file;
  chunk(file, "FORM", inner);
  return file;
}

}  // namespace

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
  // A bpl of 0 asks for the smallest even row that fits: 17 pixels of one bit need 3 bytes and get
  // 4. Any other value is used as it is, and pixels beyond it are dropped.
  if (bpl == 0) bpl = uint16_t(((p.width * bits + 7) / 8 + 1) & ~1);
  Bytes b;
  b.insert(b.end(), {0x0A, 5, 1, bits});
  put_le16(b, xmin);
  put_le16(b, ymin);
  // The window's last column and row are inclusive: 320 pixels from 0 end at 319.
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
  Bytes line(size_t(bpl) * planes);
  for (int y = 0; y < p.height; ++y) {
    std::fill(line.begin(), line.end(), 0);
    for (int pl = 0; pl < planes; ++pl) {
      uint8_t* row = line.data() + size_t(pl) * bpl;
      for (int x = 0; x < p.width && x * bits / 8 < bpl; ++x) {
        uint8_t v = p.at(x, y);
        if (bits == 8)
          row[size_t(x)] = v;
        else if (bits == 2)
          row[size_t(x / 4)] |= uint8_t((v & 3) << (6 - 2 * (x % 4)));
        else if (v >> pl & 1)
          row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
      }
    }
    // Runs of up to 63 within the scan line; a byte with both top bits set needs a run.
    for (size_t i = 0; i < line.size();) {
      size_t run = 1;
      while (i + run < line.size() && line[i + run] == line[i] && run < 63) ++run;
      // The count shares its byte with the two top bits, so a lone 0xC5 must go out as 0xC1, 0xC5
      // or it would be read as a count.
      if (run > 1 || line[i] >= 0xC0) b.push_back(uint8_t(0xC0 | run));
      b.push_back(line[i]);
      i += run;
    }
  }
  if (!table256.empty()) {
    // The marker 12 and 768 palette bytes close the file; entries missing from the table are
    // black.
    b.push_back(12);
    for (int i = 0; i < 256; ++i) {
      Rgb c = i < int(table256.size()) ? table256[size_t(i)] : Rgb{0, 0, 0};
      b.insert(b.end(), {c.r, c.g, c.b});
    }
  }
  return b;
}
