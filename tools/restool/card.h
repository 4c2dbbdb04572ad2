// restool: everything known about each picture of a game directory, gathered in one place for
// the gallery and names (card.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "describe.h"
#include "picture.h"

// What artconv does with a picture.
enum class Fate { MISSING, CONVERTS, DITHERS, REFUSES, NOT_ASKED };
const char* fate_word(Fate fate);  // "missing", "converts", "dithers", "refuses", "not asked"

// A picture rendered for a person, or why there is none.
struct View {
  bool shown = false;
  Picture picture;
  std::string note;  // why it is not shown
};

struct Card {
  int number = 0;     // 1 to 93 in artconv's order; 0 for a record artconv never asks for
  std::string name;   // the picture's name; for a record its built-in name or its CRC
  std::string file;   // the base of its PNG files' names, unique within the gallery
  std::string where;  // "disk1.res, record 3", "Char01.LBM (loose file)" or "missing"
  int entry = -1;     // the index entry artconv's loader finds a pack's record by
  Description described;
  Fate fate = Fate::MISSING;
  std::string reason;  // why artconv refuses it, or why a record is never asked for
  std::string explained;  // a refusal's codes with their sentences and the reason, for a message
  std::vector<std::string> warnings;
  View stored;   // as stored, in its own colours
  View written;  // as artconv writes it in display mode 0
};

// The cards of the game directory dir: one per built-in picture in artconv's order, then one
// per pack record that artconv never asks for (its CRC is none of the names, or an earlier
// record with the same CRC shadows it). The batch's fate of each picture comes from one run
// of artconv's machine over the names in order, as the batch runs; its output goes to scratch
// files, never into dir. progress(done, total) is called as the cards are rendered. False,
// with the error printed, when artconv's machine cannot start.
bool gather_cards(const std::string& dir, std::vector<Card>& cards,
                  const std::function<void(size_t, size_t)>& progress);
