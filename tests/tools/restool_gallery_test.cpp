// restool gallery: the page of a game directory's art, opened in headless Chromium as a person
// opens it (the demo game, and a directory of pictures other programs made), checked against
// what restool names says and what artconv writes; the game directory left as it was.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "driver/batch.h"
#include "tests/support/host_support.h"
#include "tests/support/platform_support.h"
#include "tests/tools/restool_support.h"

namespace {

namespace fs = std::filesystem;

// ---- the game directory, before and after

// Every entry below a directory (and the directory itself): its kind, bytes and times.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
#ifdef _WIN32
  // What Windows keeps of a file that std::filesystem reads: its kind, size and write time.
  auto record = [&](const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec) return;
    std::ostringstream s;
    s << int(st.type()) << " " << int(st.permissions());
    if (fs::is_regular_file(st)) {
      s << " " << fs::file_size(p, ec) << " "
        << fs::last_write_time(p, ec).time_since_epoch().count() << " "
        << read_file(host_path_of(p));
    }
    out[host_path_of(p)] = s.str();
  };
  record(host_fs_path(dir));
  for (const auto& e : fs::recursive_directory_iterator(host_fs_path(dir))) record(e.path());
  return out;
#else
  auto record = [&](const fs::path& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return;
    std::ostringstream s;
    s << st.st_mode << " " << st.st_size << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec
      << " " << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec;
    if (S_ISREG(st.st_mode)) s << " " << read_file(p.string());
    out[p.string()] = s.str();
  };
  record(dir);
  for (const auto& e : fs::recursive_directory_iterator(dir)) record(e.path());
  return out;
#endif
}

// ---- what restool names says

struct Named {
  std::string where;   // "disk1.res, record 0", "x.lbm (loose file)" or "missing"
  std::string status;  // "converts", "dithers", "refuses" or "missing"
  std::string line;
  bool warned = false;  // names warned of it
};

std::map<std::string, Named> names_of(const std::string& dir) {
  const ProcessResult r = restool({"names", dir}, "/");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::map<std::string, Named> out;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    int number = 0;
    std::string name;
    if (!(words >> number >> name) || number < 1 || number > PICTURE_COUNT ||
        name != picture_names[number - 1])
      continue;
    Named n;
    n.line = line;
    if (line.find("missing") != std::string::npos && line.find("(loose file)") == std::string::npos &&
        line.find(", record ") == std::string::npos) {
      n.where = n.status = "missing";
    } else {
      // The place is the third column, up to the first run of two blanks after it.
      const size_t at = line.find(name) + name.size();
      const size_t from = line.find_first_not_of(' ', at);
      n.where = line.substr(from, line.find("  ", from) - from);
      for (const char* s : {"dithers", "converts", "refuses"}) {
        if (line.find(std::string("  ") + s) != std::string::npos) n.status = s;
      }
    }
    out[name] = n;
  }
  // Its warnings: "restool: warning: NAME: ...", one line each.
  std::istringstream err(r.err);
  const std::string lead = "restool: warning: ";
  while (std::getline(err, line)) {
    if (line.rfind(lead, 0) != 0) continue;
    const std::string name = line.substr(lead.size(), line.find(':', lead.size()) - lead.size());
    if (out.count(name) != 0) out[name].warned = true;
  }
  return out;
}

// ---- what the browser rendered

struct Rendered {
  bool ran = false;
  std::string skipped;  // why no browser could be driven
  std::map<std::string, int> summary;
  struct Card {
    std::string name, status, where;
    int warnings = 0;
  };
  std::vector<Card> cards;
  struct Image {
    std::string src, rendering, alt;
    double natural_w = 0, natural_h = 0, shown_w = 0, shown_h = 0, zoom = 0;
  };
  std::vector<Image> images;
  std::map<std::string, std::vector<std::string>> filtered;  // query: the cards left
  std::vector<std::string> larger;
  std::vector<double> phone;
  std::vector<std::string> troubles;  // what the page logged, and steps it did not allow
  std::string screenshot;
};

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::string f;
  std::istringstream in(line);
  while (std::getline(in, f, '\t')) out.push_back(f);
  if (!line.empty() && line.back() == '\t') out.push_back("");
  return out;
}

Rendered render(const std::string& page, const std::string& shot,
                const std::vector<std::string>& queries) {
  Rendered r;
  if (!HOST_RUNS_PEER_TOOLS) {
    r.skipped = WHY_NO_PEER_TOOLS;
    return r;
  }
  std::vector<std::string> args{GALLERY_PROBE, page, shot};
  args.insert(args.end(), queries.begin(), queries.end());
  const ProcessResult p = run_process("/usr/bin/python3", args, "/");
  if (p.exit_status == 77 || p.exit_status == 127) {
    r.skipped = p.err;
    return r;
  }
  EXPECT_EQ(p.exit_status, 0) << p.err;
  r.ran = p.exit_status == 0;
  std::istringstream in(p.out);
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = fields(line);
    if (f.empty()) continue;
    if (f[0] == "summary" && f.size() == 3) r.summary[f[1]] = std::stoi(f[2]);
    if (f[0] == "card" && f.size() == 5) r.cards.push_back({f[1], f[2], f[4], std::stoi(f[3])});
    if (f[0] == "image" && f.size() == 9)
      r.images.push_back({f[1], f[7], f[8], std::stod(f[2]), std::stod(f[3]), std::stod(f[4]),
                          std::stod(f[5]), f[6].empty() ? 0 : std::stod(f[6])});
    if (f[0] == "filter" && f.size() == 4) {
      std::vector<std::string> names;
      std::istringstream list(f[3]);
      std::string n;
      while (std::getline(list, n, ',')) names.push_back(n);
      r.filtered[f[1]] = names;
    }
    if (f[0] == "larger") r.larger.assign(f.begin() + 1, f.end());
    if (f[0] == "phone" && f.size() == 4) r.phone = {std::stod(f[1]), std::stod(f[2]), std::stod(f[3])};
    if (f[0] == "log" || f[0] == "error") r.troubles.push_back(line);
    if (f[0] == "screenshot" && f.size() == 2) r.screenshot = f[1];
  }
  return r;
}

// The gallery of dir, written to out, checked in the browser against restool names: what
// every gallery must show, whatever the directory holds. The rendering is kept in r for the
// checks of the directory's own pictures.
void check_gallery(const std::string& dir, const std::string& out, const std::string& shot,
                   Rendered& r) {
  const auto before = snapshot(dir);
  const ProcessResult g = restool({"gallery", dir, "-o", out}, "/");
  EXPECT_EQ(g.exit_status, 0) << g.err;
  EXPECT_EQ(snapshot(dir), before) << "the gallery changed the game directory";

  if (have("tidy")) {
    const ProcessResult t = run_process("/usr/bin/tidy", {"-q", "-e", out + "/index.html"}, "/");
    EXPECT_EQ(t.exit_status, 0) << "tidy finds the page not valid:\n" << t.err;
  } else {
    std::cout << "[ note ] no tidy: the page's markup is not validated\n";
  }

  const std::map<std::string, Named> named = names_of(dir);
  std::map<std::string, int> count;
  for (const auto& [name, n] : named) count[n.status]++;
  std::vector<std::string> queries{"dithers", "converts", "refuses", "missing", "pcx",
                                   "char0",   "disk2.res", "no such picture", ""};
  r = render(out + "/index.html", shot, queries);
  if (!r.ran) return;

  // The summary counts what names tells.
  EXPECT_EQ(r.summary["converted"], count["converts"]);
  EXPECT_EQ(r.summary["dithered"], count["dithers"]);
  EXPECT_EQ(r.summary["refused"], count["refuses"]);
  EXPECT_EQ(r.summary["missing"], count["missing"]);
  int warned = 0, carded = 0;
  for (const auto& [name, n] : named) warned += n.warned;
  for (const auto& c : r.cards) carded += c.warnings > 0 && c.status != "not asked";
  EXPECT_EQ(r.summary["warned"], warned);
  EXPECT_EQ(carded, warned);

  // One card per picture in artconv's order, each saying what names says, then the records.
  ASSERT_GE(r.cards.size(), size_t(PICTURE_COUNT));
  for (int i = 0; i < PICTURE_COUNT; i++) {
    const Rendered::Card& c = r.cards[size_t(i)];
    EXPECT_EQ(c.name, picture_names[i]);
    const Named& n = named.at(picture_names[i]);
    EXPECT_EQ(c.status, n.status) << n.line;
    EXPECT_EQ(c.where, n.where) << n.line;
  }
  for (size_t i = PICTURE_COUNT; i < r.cards.size(); i++) EXPECT_EQ(r.cards[i].status, "not asked");

  // Every picture loaded and is shown at a whole-number zoom of its own size, unsmoothed.
  EXPECT_FALSE(r.images.empty());
  for (const auto& im : r.images) {
    EXPECT_GT(im.natural_w, 0) << im.src << " did not load";
    EXPECT_GE(im.zoom, 1) << im.src;
    EXPECT_EQ(im.zoom, double(int(im.zoom))) << im.src;
    EXPECT_EQ(im.shown_w, im.natural_w * im.zoom) << im.src;
    EXPECT_EQ(im.shown_h, im.natural_h * im.zoom) << im.src;
    EXPECT_EQ(im.rendering, "pixelated") << im.src;
    EXPECT_FALSE(im.alt.empty()) << im.src;
  }

  // The box narrows the cards to those whose name, form or status it names.
  auto names_where = [&](const std::function<bool(const std::string&, const Named&)>& keep) {
    std::vector<std::string> kept;
    for (int i = 0; i < PICTURE_COUNT; i++) {
      if (keep(picture_names[i], named.at(picture_names[i]))) kept.push_back(picture_names[i]);
    }
    return kept;
  };
  for (const char* status : {"dithers", "converts", "refuses", "missing"}) {
    EXPECT_EQ(r.filtered[status], names_where([&](const std::string&, const Named& n) {
                return n.status == status;
              }))
        << status;
  }
  EXPECT_EQ(r.filtered["pcx"], names_where([](const std::string&, const Named& n) {
              return n.line.find("  PCX  ") != std::string::npos;
            }));
  EXPECT_EQ(r.filtered["char0"], names_where([](const std::string& name, const Named&) {
              return name.find("char0") != std::string::npos;
            }));
  EXPECT_EQ(r.filtered["disk2.res"], names_where([](const std::string&, const Named& n) {
              return n.where.rfind("disk2.res", 0) == 0;
            }));
  EXPECT_TRUE(r.filtered["no such picture"].empty());
  EXPECT_EQ(r.filtered[""].size(), r.cards.size());

  // A click opens the picture larger, at a whole-number zoom, and the button closes it.
  if (!r.images.empty()) {
    ASSERT_EQ(r.larger.size(), 5u);
    EXPECT_EQ(r.larger[0], r.images[0].src);
    EXPECT_GT(std::stod(r.larger[3]), r.images[0].zoom);
    EXPECT_EQ(std::stod(r.larger[2]), std::stod(r.larger[1]) * std::stod(r.larger[3]));
    EXPECT_EQ(r.larger[4], "0") << "the larger view did not close";
  }
  // At a phone's width nothing needs scrolling sideways.
  ASSERT_EQ(r.phone.size(), 3u);
  EXPECT_LE(r.phone[0], r.phone[1]);
  EXPECT_LE(r.phone[2], r.phone[1]);

  for (const std::string& t : r.troubles) ADD_FAILURE() << "in the browser: " << t;
  EXPECT_TRUE(file_exists(r.screenshot));
  std::cout << "[ screenshot ] " << r.screenshot << "\n";
}

std::string shot_path(const std::string& name) {
  return std::string(GALLERY_SHOTS) + "/" + name;
}

// The demo game, as tools/run demo makes it.
void make_demo_game(const std::string& dir) {
  const ProcessResult d = run_process(DEMO_GAME_BIN, {dir}, "/");
  ASSERT_EQ(d.exit_status, 0) << d.err;
}

void write_ppm(const std::string& path, const Pixels& p, const std::vector<Rgb>& palette) {
  const std::string head = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
  Bytes b(head.begin(), head.end());
  const Bytes rgb = rgb_of(p, palette);
  b.insert(b.end(), rgb.begin(), rgb.end());
  write_bytes(path, b);
}

bool have_pillow() {
  return run_process("/usr/bin/python3", {"-c", "import PIL"}, "/").exit_status == 0;
}

Bytes png_rgb(const std::string& path, int* w, int* h) {
  return ppm_pixels(shell("pngtopnm " + path + " 2>/dev/null"), w, h);
}

// Pictures as colour bands, so that a scrambled conversion shows.
Pixels bands(uint16_t width, uint16_t height, int colours) {
  Pixels p{width, height, {}};
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) p.index.push_back(uint8_t((x / 4 + y / 5 * 7) % colours));
  }
  return p;
}

TEST(RestoolGallery, TheDemoGamesGalleryShowsWhatNamesSays) {
  TempDir t;
  const std::string game = t.subdir("game");
  make_demo_game(game);
  Rendered r;
  check_gallery(game, t.file("gallery"), shot_path("gallery-demo.png"), r);
  if (!r.ran) GTEST_SKIP() << "no browser to open the page in: " << r.skipped;
}

// Pictures from netpbm, ImageMagick and Pillow: a 32-colour ILBM, a 24-bit ILBM artconv
// refuses, 16- and 256-colour PCX, a picture packed over a loose file of the same name, a
// record of a name artconv never asks for, and everything else missing.
TEST(RestoolGallery, PicturesOtherProgramsMadeAreShownAsArtconvTakesThem) {
  if (!have("ppmtoilbm") || !have("ppmtopcx") || !have("pngtopnm") || !have("convert") ||
      !have_pillow())
    GTEST_SKIP() << "needs netpbm, ImageMagick and Pillow (python3-pil)";
  TempDir t;
  const std::string game = t.subdir("game"), work = t.subdir("work");
  const std::vector<Rgb> colours32 = as_spread(fixture_palette(32, 7));
  const std::vector<Rgb> colours16 = as_spread(fixture_palette(16, 8));
  write_ppm(t.file("c32.ppm"), bands(64, 40, 32), colours32);
  write_ppm(t.file("c16.ppm"), bands(48, 30, 16), colours16);
  write_ppm(t.file("c256.ppm"), make_pixels(80, 50, 256, 9), many_colours());
  auto sh = [&](const std::string& command) {
    ASSERT_EQ(std::system(("cd " + t.path() + " && " + command + " 2>/dev/null").c_str()), 0)
        << command;
  };
  sh("ppmtoilbm c32.ppm > game/char01.lbm");
  sh("ppmtoilbm -24force c32.ppm > game/char02.lbm");
  sh("ppmtopcx c16.ppm > game/char03.lbm");
  sh("convert c256.ppm -type Palette pcx:game/char04.lbm");
  sh("/usr/bin/python3 -c \"from PIL import Image; Image.open('c16.ppm').quantize(16)"
     ".save('game/char05.lbm', format='PCX')\"");
  // char06.lbm in a pack and loose beside it; myart.lbm, which artconv never asks for.
  sh("ppmtopcx c16.ppm > work/char06.lbm && convert c16.ppm -type Palette pcx:work/myart.lbm");
  const ProcessResult p = restool({"pack", "disk1.res", "char06.lbm", "myart.lbm", "--picture"}, work);
  ASSERT_EQ(p.exit_status, 0) << p.err;
  fs::copy_file(work + "/disk1.res", game + "/disk1.res");
  sh("convert c256.ppm -colors 16 -type Palette pcx:game/char06.lbm");

  Rendered r;
  check_gallery(game, t.file("gallery"), shot_path("gallery-third-party.png"), r);
  if (!r.ran) GTEST_SKIP() << "no browser to open the page in: " << r.skipped;
  std::map<std::string, Rendered::Card> card;
  for (const auto& c : r.cards) card[c.name] = c;
  EXPECT_EQ(card["char01.lbm"].where, "char01.lbm (loose file)");
  // Colours that artconv changes are warned of: the 32-colour ILBM's values past 15, and the
  // 16-colour picture that Pillow stored one byte per pixel, which artconv dithers.
  EXPECT_GE(card["char01.lbm"].warnings, 1) << "the lost colours are not warned of";
  EXPECT_GE(card["char05.lbm"].warnings, 1) << "the needless dithering is not warned of";
  EXPECT_EQ(card["char03.lbm"].warnings, 0);
  EXPECT_EQ(card["char02.lbm"].status, "refuses");
  EXPECT_EQ(card["char04.lbm"].status, "dithers");
  EXPECT_EQ(card["char06.lbm"].where, "disk1.res, record 0");
  EXPECT_GE(card["char06.lbm"].warnings, 1) << "the shadowed loose file is not warned of";
  EXPECT_EQ(card["char07.lbm"].status, "missing");
  char crc[8];
  std::snprintf(crc, sizeof crc, "0x%04X", fixture_crc("myart.lbm"));
  ASSERT_EQ(card.count(crc), 1u) << "no card of the record artconv never asks for";
  EXPECT_EQ(card[crc].where, "disk1.res, record 1");

  // As stored: the 32-colour ILBM in all its own colours, as ppmtoilbm got them.
  int w = 0, h = 0, sw = 0, sh2 = 0;
  const Bytes source = ppm_pixels(read_bytes(t.file("c32.ppm")), &w, &h);
  EXPECT_EQ(png_rgb(t.file("gallery/char01-stored.png"), &sw, &sh2), source);
  EXPECT_EQ(sw, w);
  EXPECT_EQ(sh2, h);
}

// The view of what artconv writes is what artconv writes: every picture of the demo game,
// decoded by independent readers from the gallery's PNG and from artconv's own ILBM. The PNG
// spreads each 6-bit component over 0 to 255 where the ILBM holds it times 4.
TEST(RestoolGallery, TheArtconvViewIsWhatArtconvWrites) {
  if (!have("ilbmtoppm") || !have("pngtopnm")) GTEST_SKIP() << "needs netpbm";
  TempDir t;
  const std::string game = t.subdir("game");
  make_demo_game(game);
  const ProcessResult g = restool({"gallery", game, "-o", t.file("gallery")}, "/");
  ASSERT_EQ(g.exit_status, 0) << g.err;
  ASSERT_EQ(artconv(game).exit_status, 0);
  int compared = 0;
  for (int i = 0; i < PICTURE_COUNT; i++) {
    const std::string name = picture_names[i];
    const std::string png = t.file("gallery/" + name.substr(0, name.size() - 4) + "-artconv.png");
    if (!file_exists(png)) {
      EXPECT_FALSE(file_exists(game + "/" + name)) << name << ": artconv wrote it, no view shows it";
      continue;
    }
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    const Bytes written = ilbm_rgb(game + "/" + name, &w1, &h1);
    ASSERT_FALSE(written.empty()) << name;
    Bytes shown = png_rgb(png, &w2, &h2);
    for (uint8_t& v : shown) v &= 0xFC;
    EXPECT_EQ(shown, written) << name;
    EXPECT_EQ(w1, w2) << name;
    EXPECT_EQ(h1, h2) << name;
    compared++;
  }
  EXPECT_GT(compared, 80);
}

// What lies in the output directory is replaced only when an earlier gallery wrote it, and an
// earlier gallery is replaced whole.
TEST(RestoolGallery, NothingIsReplacedThatAnEarlierGalleryDidNotWrite) {
  TempDir t;
  const std::string game = t.subdir("game");
  write_bytes(game + "/char01.lbm", make_ilbm(make_pixels(16, 8, 16, 1), 4, sixteen_colours(), true));
  write_bytes(t.file("plain.txt"), Bytes{'x'});
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string existing;  // a file put into the output directory first, "" for none
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"a new directory", {"gallery", game, "-o", t.file("new/deeper")}, "", 0, "index.html"},
      {"a foreign page", {"gallery", game, "-o", t.file("mine")}, "index.html", 1, "--force"},
      {"a foreign picture", {"gallery", game, "-o", t.file("pics")}, "char01-stored.png", 1, "--force"},
      {"forced", {"gallery", game, "-o", t.file("forced"), "--force"}, "index.html", 0, "index.html"},
      {"the game itself", {"gallery", game, "-o", game}, "", 1, "game directory"},
      {"a plain file", {"gallery", game, "-o", t.file("plain.txt")}, "", 1, "not a directory"},
      {"no game", {"gallery", t.file("nothing"), "-o", t.file("out")}, "", 1, "no such directory"},
      {"no output", {"gallery", game}, "", 2, "-o"},
  };
  for (const Case& c : cases) {
    if (!c.existing.empty()) {
      const std::string dir = c.args[3];
      fs::create_directories(dir);
      write_bytes(dir + "/" + c.existing, Bytes{'m', 'i', 'n', 'e'});
    }
    const auto before = snapshot(game);
    const ProcessResult r = restool(c.args, "/");
    EXPECT_EQ(r.exit_status, c.status) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(snapshot(game), before) << c.what;
    if (c.status != 0 && !c.existing.empty()) {
      EXPECT_EQ(read_file(c.args[3] + "/" + c.existing), "mine") << c.what;
    }
  }
  // A second gallery replaces the first without --force: the pictures it no longer shows go,
  // a file of the user's beside them stays.
  const std::string first = t.file("new/deeper");
  ASSERT_TRUE(file_exists(first + "/char01-stored.png"));
  write_bytes(first + "/notes.txt", Bytes{'n'});
  fs::rename(game + "/char01.lbm", game + "/char02.lbm");
  const ProcessResult again = restool({"gallery", game, "-o", first}, "/");
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_FALSE(file_exists(first + "/char01-stored.png"));
  EXPECT_FALSE(file_exists(first + "/char01-artconv.png"));
  EXPECT_TRUE(file_exists(first + "/char02-stored.png"));
  EXPECT_TRUE(file_exists(first + "/notes.txt"));
}

// A bar on standard error where a person watches a terminal, and nothing of it in a pipe.
TEST(RestoolGallery, ProgressIsShownOnATerminalOnly) {
  TempDir t;
  const std::string game = t.subdir("game");
  write_bytes(game + "/char01.lbm", make_ilbm(make_pixels(16, 8, 16, 1), 4, sixteen_colours(), true));
  const ProcessResult piped = restool({"gallery", game, "-o", t.file("piped")}, "/");
  ASSERT_EQ(piped.exit_status, 0) << piped.err;
  EXPECT_EQ(piped.err.find("restool gallery ["), std::string::npos) << piped.err;

#ifdef _WIN32
  GTEST_SKIP() << "a terminal for a child process is a POSIX pseudo-terminal here";
#else
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string out = t.file("tty");
    execl(RESTOOL_BIN, RESTOOL_BIN, "gallery", game.c_str(), "-o", out.c_str(), nullptr);
    _exit(127);
  }
  std::string seen;
  char buf[4096];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) seen.append(buf, size_t(n));
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_NE(seen.find("restool gallery ["), std::string::npos) << seen;
  EXPECT_NE(seen.find("100%"), std::string::npos) << seen;
  EXPECT_TRUE(file_exists(t.file("tty/index.html")));
#endif
}

}  // namespace
