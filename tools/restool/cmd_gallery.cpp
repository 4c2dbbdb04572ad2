// restool gallery: a web page of a game directory's art, each picture as stored and as artconv
// will write it, written to a directory of its own; nothing in the game directory is touched.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/controls.h"
#include "files.h"
#include "png.h"
#include "card.h"
#include "page.h"
#include "commands.h"

namespace {

// A bar on standard error while the cards are made, where a person watches a terminal.
class Progress {
 public:
  Progress() : on_(plat_is_terminal(2)) {}
  void show(size_t done, size_t total) {
    if (!on_ || total == 0) return;
    constexpr size_t WIDTH = 30;
    const size_t filled = done * WIDTH / total;
    std::fprintf(stderr, "\rrestool gallery [%s%s] %3zu%%", std::string(filled, '#').c_str(),
                 std::string(WIDTH - filled, ' ').c_str(), done * 100 / total);
    std::fflush(stderr);
    drawn_ = true;
  }
  void clear() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  bool on_;
  bool drawn_ = false;
};

bool is_gallery_page(const std::string& path) {
  Bytes head;
  if (!read_host_file(path, head, 1024)) return false;
  return std::string(head.begin(), head.end()).find(GALLERY_MARK) != std::string::npos;
}

// The output directory, made when it does not exist; false with the error printed.
bool prepare_output(const std::string& out, const std::string& game, std::string& real) {
  real = real_path(out);
  const Existing e = existing(real);
  if (e == Existing::MISSING) {
    std::error_code ec;
    std::filesystem::create_directories(host_fs_path(real), ec);
    if (ec) {
      fail(out + ": cannot be made: " + ec.message());
      return false;
    }
    return true;
  }
  std::error_code ec;
  if (e != Existing::DIRECTORY && !std::filesystem::is_directory(host_fs_path(real), ec)) {
    fail(out + ": is not a directory");
    return false;
  }
  if (same_file(real, game)) {
    fail(out + ": is the game directory itself; the gallery goes to a directory of its own");
    return false;
  }
  return true;
}

// The pictures an earlier gallery's page shows, beside it: the files a new gallery removes when
// it shows them no more. Only plain names of PNG files count, never a path elsewhere.
std::vector<std::string> earlier_pictures(const std::string& index) {
  std::vector<std::string> names;
  Bytes bytes;
  if (!is_gallery_page(index) || !read_host_file(index, bytes, 64u << 20)) return names;
  const std::string page(bytes.begin(), bytes.end());
  const std::string src = "src=\"";
  for (size_t at = page.find(src); at != std::string::npos; at = page.find(src, at)) {
    at += src.size();
    const size_t end = page.find('"', at);
    if (end == std::string::npos) break;
    const std::string name = page.substr(at, end - at);
    if (name.find_first_of("/\\") == std::string::npos && name[0] != '.' &&
        has_extension(name, ".png"))
      names.push_back(name);
  }
  return names;
}

// Every file the gallery writes may be replaced: it does not exist, or it belongs to a gallery
// written there before. False, with the first file in the way named, otherwise.
bool outputs_free(const std::string& out, const std::vector<std::string>& files, bool force) {
  if (force || is_gallery_page(join_path(out, "index.html"))) return true;
  for (const std::string& f : files) {
    const std::string path = real_path(join_path(out, f));
    if (existing(path) == Existing::MISSING) continue;
    fail(path + ": exists and is not part of a gallery restool wrote; give --force to "
                "replace it, or another -o");
    return false;
  }
  return true;
}

}  // namespace

int cmd_gallery(const GalleryOptions& o) {
  const std::string game = real_path(o.dir);
  const Existing e = existing(game);
  if (e != Existing::DIRECTORY) {
    fail(o.dir + (e == Existing::MISSING ? ": no such directory" : ": is not a directory") +
         " (the game directory)");
    return EXIT_FAILED;
  }
  std::string out;
  if (!prepare_output(o.out, game, out)) return EXIT_FAILED;

  Progress progress;
  std::vector<Card> cards;
  const bool gathered = gather_cards(game, cards, [&](size_t done, size_t total) {
    progress.show(done, total);
  });
  progress.clear();
  if (!gathered) return EXIT_FAILED;

  std::vector<std::string> files{"index.html"};
  for (const Card& c : cards) {
    if (!stored_png(c).empty()) files.push_back(stored_png(c));
    if (!written_png(c).empty()) files.push_back(written_png(c));
  }
  if (!outputs_free(out, files, o.force)) return EXIT_FAILED;
  const std::string index = join_path(out, "index.html");
  const std::vector<std::string> earlier = earlier_pictures(index);

  for (const Card& c : cards) {
    std::string why;
    if (!stored_png(c).empty() &&
        !png_write_indexed(join_path(out, stored_png(c)), c.stored.picture, why, PngEffort::QUICK))
      fail(why);
    if (!written_png(c).empty() &&
        !png_write_indexed(join_path(out, written_png(c)), c.written.picture, why, PngEffort::QUICK))
      fail(why);
  }
  if (any_failure()) return EXIT_FAILED;
  // The page last, so that an earlier failure leaves an older page as it was.
  const std::string page = gallery_page(game, cards);
  std::string why;
  if (!write_host_file(index, reinterpret_cast<const uint8_t*>(page.data()), page.size(), why)) {
    fail(why);
    return EXIT_FAILED;
  }
  // The pictures of the earlier gallery that this one no longer shows go with it.
  for (const std::string& name : earlier) {
    const std::string path = join_path(out, name);
    if (std::find(files.begin(), files.end(), name) == files.end() &&
        existing(path) == Existing::PLAIN)
      remove_host_file(path);
  }
  note(index + ": the gallery of " + plural(cards.size(), "card") + ", with " +
       plural(files.size() - 1, "picture") + " beside it");
  return EXIT_OK;
}
