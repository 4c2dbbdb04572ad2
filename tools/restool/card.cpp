// The gallery's cards: where artconv finds each picture, what it holds, what artconv does
// with it, and the picture as stored and as artconv writes it.
#include <algorithm>
#include <utility>

#include "driver/batch.h"
#include "files.h"
#include "machine.h"
#include "describe.h"
#include "records.h"
#include "picture.h"
#include "preview.h"
#include "warnings.h"
#include "card.h"

namespace {

std::string record_place(const std::string& pack_host, int entry) {
  return base_name(pack_host) + ", record " + std::to_string(entry);
}

// What the batch makes of one picture on its machine: the card's place, description and
// fate, and what the IFF writer writes for it (written). False when the loader refuses it or
// finds nothing.
bool batch_step(const std::string& game, Card& card, Rendered& written) {
  // Where artconv's loader goes for the name, and what it finds there.
  const ResFound f = engine_find(card.name);
  const std::string real = engine_real_name(f);
  std::string why;
  // A loose file of the name that a pack record hides is never read; the batch replaces it
  // only when it writes the record's picture.
  std::string hidden;
  auto tell_hidden = [&](bool replaced) {
    PictureWarning shadowed;
    if (!hidden.empty() && shadow_warning(f, replaced, shadowed)) {
      card.warnings.push_back("the loose file " + hidden + " is never read: " + shadowed.text);
      if (replaced) card.shadowed = hidden;
    }
  };
  if (f.found && f.pack != 0) {
    card.where = real + ", record " + std::to_string(f.record);
    card.entry = f.entry;
    const std::string loose = real_path(join_path(game, card.name));
    const Existing e = existing(loose);
    if (e == Existing::PLAIN || e == Existing::READ_ONLY) hidden = base_name(loose);
  } else if (f.found) {
    card.where = real + " (loose file)";
  } else if (f.index_full) {
    // The loader refuses the name before it looks for a file: the batch reports error 10.
    card.where = "not looked for: the index is full";
  } else {
    card.where = "missing";
    card.fate = Fate::MISSING;
    return false;
  }
  // What it holds, as the loader's own look at it tells.
  describe_inspection(engine_inspect(card.name, 0), card.described);
  PictureWarning count_0x80;
  if (count_0x80_warning(card.described, count_0x80)) card.warnings.push_back(count_0x80.text);
  Load load;
  if (!engine_load(card.name, load)) {
    card.fate = Fate::REFUSES;
    card.reason = load.reason.empty() ? load.why() : load.reason;
    card.explained = load.why();
    tell_hidden(false);
    return false;
  }
  card.fate = load.dithered ? Fate::DITHERS : Fate::CONVERTS;
  const bool rendered = render_load(load, 0, written, why);
  tell_hidden(rendered);
  if (rendered) {
    card.written.shown = true;
  } else {
    // A block the writer refuses leaves artconv's run without a picture of this name.
    card.fate = Fate::REFUSES;
    card.reason = why;
  }
  engine_free(load.handle);
  return true;
}

// The pack records that the batch's index holds but no name of its list reaches: of each
// pack, the records the index took of it, as its report says.
void unasked_records(const std::string& game, const MachineOptions& machine,
                     std::vector<Card>& cards) {
  for (size_t i = 0; i < machine.packs.size(); i++) {
    const PackReport& report = machine_pack(i);
    if (report.pack == 0) continue;
    const std::string pack_name = machine.packs[i];
    const std::string pack = real_path(join_path(game, pack_name));
    PackWalk walk;
    std::string why;
    if (!walk_pack(pack, walk, why, report.records)) continue;
    for (size_t k = 0; k < walk.records.size(); k++) {
      const Record& r = walk.records[k];
      const char* known = known_name(r.crc);
      bool asked = false;
      for (const char* name : picture_names) asked = asked || (known != nullptr && name == std::string(known));
      Card card;
      card.fate = Fate::NOT_ASKED;
      card.where = record_place(pack, int(k));
      card.file = lower_case(with_extension(pack_name, "")) + "-" + std::to_string(k);
      card.name = known != nullptr ? known : crc_text(r.crc);
      if (!asked) {
        card.reason = "its name CRC " + crc_text(r.crc) + " is none of the names artconv converts";
      } else {
        const ResFound f = engine_find(known);
        if (f.entry == int(report.first_entry + k))
          continue;  // the record artconv reads: the picture's own card shows it
        card.reason = "artconv reads " + std::string(known) + " from " +
                      (f.pack != 0 && f.file != nullptr ? record_place(real_path(join_path(game, f.file)), f.record)
                                   : std::string("elsewhere")) +
                      ", not from this record";
      }
      card.described = describe_record(pack, r, &card.stored.picture);
      card.stored.shown = card.stored.picture.width > 0;
      if (!card.stored.shown) card.stored.note = "no image block";
      cards.push_back(std::move(card));
    }
  }
}

// The picture as stored, in its own colours: loaded as the png command loads it, in display
// mode 3, on machine, which is running. A picture that does not load there is tried again on
// a machine of its own, for the reason in the png command's words; one of at most four planes
// that is too large to be held one byte per pixel is shown in the four-plane layout of display
// mode 0, which holds its values and colours as they are (as png --mode 0 renders it). machine
// then runs afresh.
void stored_view(const std::string& name, const MachineOptions& machine,
                 const Description& described, View& view) {
  Load load;
  std::string why;
  if (engine_load(name, load)) {
    view.shown = loaded_picture(name, load, described, view.picture, why);
    engine_free(load.handle);
  } else {
    view.shown = load_picture(name, machine, described, view.picture, why);
    const bool planes = !described.one_byte_per_pixel() && described.planes >= 1 &&
                        described.planes * std::max(described.bits, 1) <= 4;
    if (!view.shown && planes) {
      MachineOptions four = machine;
      four.mode = 0;
      Rendered written;
      std::string unused;
      if (render_written(name, four, written, unused) && !written.dithered) {
        view.shown = true;
        view.picture = std::move(written.picture);
      }
    }
    std::string unused;
    machine_start(machine, unused);
  }
  if (!view.shown) view.note = why;
}

}  // namespace

const char* fate_word(Fate fate) {
  switch (fate) {
    case Fate::MISSING:
      return "missing";
    case Fate::CONVERTS:
      return "converts";
    case Fate::DITHERS:
      return "dithers";
    case Fate::REFUSES:
      return "refuses";
    case Fate::NOT_ASKED:
      return "not asked";
  }
  return "";
}

bool gather_cards(const std::string& dir, std::vector<Card>& cards,
                  const std::function<void(size_t, size_t)>& progress) {
  const std::string game = real_path(dir);
  std::string why;
  const MachineOptions machine = artconv_machine(game);
  if (!machine_start(machine, why)) {
    fail(why);
    return false;
  }
  // The batch's run: every name in its order on one machine, as the batch loads them.
  cards.clear();
  std::vector<Rendered> written(PICTURE_COUNT);
  std::vector<bool> loaded(PICTURE_COUNT);
  for (int i = 0; i < PICTURE_COUNT; i++) {
    if (progress) progress(size_t(i), size_t(PICTURE_COUNT) * 2);
    Card card;
    card.number = i + 1;
    card.name = picture_names[i];
    card.file = with_extension(card.name, "");
    loaded[size_t(i)] = batch_step(game, card, written[size_t(i)]);
    cards.push_back(std::move(card));
  }
  unasked_records(game, machine, cards);
  machine_stop();

  // The pictures as stored, on a machine of display mode 3 with the same packs.
  MachineOptions stored = artconv_machine(game);
  stored.mode = 3;
  stored.far_heap = -1;
  stored.artconv = false;
  if (!machine_start(stored, why)) {
    fail(why);
    return false;
  }
  for (int i = 0; i < PICTURE_COUNT; i++) {
    if (progress) progress(size_t(PICTURE_COUNT + i), size_t(PICTURE_COUNT) * 2);
    Card& card = cards[size_t(i)];
    if (card.fate == Fate::MISSING) continue;
    stored_view(card.name, stored, card.described, card.stored);
    if (!loaded[size_t(i)]) {
      // The refusal is told once, beside the card's name.
      if (!card.stored.shown) card.stored.note = "refused";
      card.written.note = "refused";
      continue;
    }
    if (!card.written.shown) {
      card.written.note = "artconv writes nothing";
      continue;
    }
    if (card.stored.shown) {
      for (const PictureWarning& w : colour_warnings(card.stored.picture, written[size_t(i)]))
        card.warnings.push_back(w.text);
    }
    card.written.picture = std::move(written[size_t(i)].picture);
  }
  machine_stop();
  if (progress) progress(size_t(PICTURE_COUNT) * 2, size_t(PICTURE_COUNT) * 2);
  return true;
}
