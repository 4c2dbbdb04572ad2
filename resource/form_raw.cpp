// Raw data: any other file, taken as its bytes. A picture when it begins with an image
// header that describes one, as restool extract writes a record's block.
#include <cstring>

#include "form.h"
#include "platform/platform.h"
#include "resource/res_state.h"

namespace {

// Every file that no other form claims is raw data: the last line of the table.
int recognise(const uint8_t*) {
  return FORM_RAW;
}

bool plan(Plan& p, const uint8_t*, uint32_t) {
  p.a = p.s_src = p.s_final = p.alloc = p.unpacked = p.file_length;
  return dos_seek(res_file, 0, SEEK_FROM_START) == 0;
}

// The refusal of raw data that is no picture: what the file looks like when it is a kind the
// loader does not read, else what its header gets wrong.
void note_raw(const uint8_t* file, uint32_t length, const char* fault) {
  if (length >= 66 && file[0] == 0x0A && file[1] <= 5) {
    load_note(true, "PCX of %u bits a pixel in %u plane%s (version %u, encoding %u) is not read",
              file[3], file[65], file[65] == 1 ? "" : "s", file[1], file[2]);
  } else if (std::memcmp(file, "\x89PNG", 4) == 0) {
    load_note(true, "a PNG file is not read");
  } else if (std::memcmp(file, "GIF8", 4) == 0) {
    load_note(true, "a GIF file is not read");
  } else if (file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) {
    load_note(true, "a JPEG file is not read");
  } else if (file[0] == 'B' && file[1] == 'M') {
    load_note(true, "a BMP file is not read");
  } else {
    load_note(true, "raw data, no picture: %s", fault);
  }
}

bool decode(Plan& p, uint8_t* block) {
  if (!load_read_pieces(block + p.read_off, p.a)) {
    load_note(false, "the stored bytes cannot be read");
    return false;
  }
  char fault[64];
  if (load_header_fault(block, p.a, fault)) {
    note_raw(block, p.a, fault);
    return false;
  }
  return true;
}

}  // namespace

// External: the table in loader.cpp names it.
extern const FormOps raw_form;
const FormOps raw_form = {"raw data", recognise, false, plan, decode, nullptr, nullptr};
