/*
 * Works out the stored form, size and pack of one picture at a time from its number, its name and
 * two counters that the caller keeps. game_picture reads the counters and advances one of them on
 * each call, so the same calls in the same order give the same answers, while a skipped or
 * repeated call shifts the forms of the pictures after it. game_leaves_out checks a name against a
 * fixed list and touches no counter.
 */
#include "fixtures/game.h"

#include <cstring>

const char* const game_form_names[GAME_FORMS] = {"ILBM 1 plane",
                                                 "ILBM 2 planes",
                                                 "ILBM 4 planes",
                                                 "ILBM 4 planes ByteRun1",
                                                 "ILBM 2 planes ByteRun1",
                                                 "ILBM 8 planes ByteRun1",
                                                 "PBM",
                                                 "PBM ByteRun1",
                                                 "PCX 1 bit",
                                                 "PCX 2 bits",
                                                 "PCX 4 planes",
                                                 "PCX 8 bits",
                                                 "NONE record",
                                                 "RLE record",
                                                 "LZSS record (16 colours)",
                                                 "LZSS record (256-colour block)"};

// Keep exactly GAME_MISSING names here: with fewer, the rest would be null pointers, which
// game_leaves_out hands to strcmp.
const char* const game_missing[GAME_MISSING] = {"char19.lbm", "qavix14b.lbm", "office6c.lbm",
                                                "pic_k.lbm"};

namespace {

bool starts(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

bool game_leaves_out(const char* name) {
  for (const char* m : game_missing)
    if (std::strcmp(m, name) == 0) return true;
  return false;
}

GamePicture game_picture(int i, const char* name, int& loose, int& packed) {
  static const GameForm loose_forms[] = {
      GAME_ILBM4,        GAME_ILBM4_PACKED, GAME_PBM,  GAME_PBM_PACKED, GAME_PCX4,
      GAME_ILBM1,        GAME_ILBM2,        GAME_PCX1, GAME_PCX2,       GAME_PCX8,
      GAME_ILBM2_PACKED, GAME_ILBM8_PACKED, GAME_NONE, GAME_RLE,        GAME_LZSS256};
  static const GameForm pack_forms[] = {GAME_LZSS256, GAME_NONE, GAME_RLE, GAME_LZSS16};
  static const int sizes[][2] = {{320, 200}, {320, 200}, {160, 100},
                                 {640, 400}, {203, 137}, {320, 240}};
  GamePicture g{-1, GAME_ILBM4, 320, 200};
  const bool character = starts(name, "char");
  // The prefix picks the candidate pack and i decides whether the picture goes in: a "char" name
  // gets pack 0 at i 11, pack 1 at i 12 and stays loose (-1) from i 24.
  if (character)
    g.pack = i < 12 ? 0 : i < 24 ? 1 : -1;
  else if (starts(name, "qavix"))
    g.pack = i % 4 != 0 ? 2 : -1;
  else if (starts(name, "office"))
    g.pack = i % 3 != 0 ? 3 : -1;
  if (g.pack >= 0) {
    g.form = pack_forms[packed % 4];
    // Steps of 5 against the 4 forms let the tall size meet each form in turn: packed 2 is
    // GAME_RLE, 7 is GAME_LZSS16.
    if (character && packed % 5 == 2) g.width = 200, g.height = 240;
    packed++;
  } else {
    // Forms repeat after 15 and sizes after 6, so the pairs repeat after 30 loose pictures.
    g.form = loose_forms[loose % 15];
    g.width = sizes[loose % 6][0];
    g.height = sizes[loose % 6][1];
    // The 2-bit PCX is the CGA picture: 320 x 200.
    if (g.form == GAME_PCX2) g.width = 320, g.height = 200;
    loose++;
  }
  return g;
}
