// The gallery's page: a summary, a filter box and one card per picture, with its style and
// script inline so that it works from file:// and fetches nothing.
#include <algorithm>

#include "files.h"
#include "card.h"
#include "page.h"

// Goes into the page's head as it stands, so it must remain one complete tag. Pages already on
// disk carry the text they were written with, so a changed mark no longer matches them. The extern
// declaration in page.h is what gives this const external linkage.
const char* const GALLERY_MARK = "<meta name=\"generator\" content=\"restool gallery\">";

namespace {

// Views are zoomed up to this width, and never more than this many times.
constexpr int VIEW_WIDTH = 320;
constexpr int MOST_ZOOM = 8;

// The length of the UTF-8 sequence at text[i], or 0 when the bytes there are none.
size_t utf8_length(const std::string& text, size_t i) {
  // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
  // pass as below 0x80.
  const uint8_t b = uint8_t(text[i]);
  // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14,
  // so 3; 0xF0 >> 3 is 30, so 4. A continuation byte (0x80 to 0xBF) or anything from 0xF8 up
  // matches no case and gives 0.
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the string is refused here, which also keeps the loop below
  // inside the text.
  if (n == 0 || i + n > text.size()) return 0;
  // The mask leaves the payload bits of the first byte: 0x1F for two bytes, 0x0F for three, 0x07
  // for four.
  uint32_t c = n == 1 ? b : b & (0x7F >> n);
  for (size_t k = 1; k < n; k++) {
    const uint8_t t = uint8_t(text[i + k]);
    if ((t >> 6) != 2) return 0;
    // Each continuation byte adds six bits: for C3 A9, c starts as 3 and becomes 3 << 6 | 0x29,
    // which is 0xE9.
    c = c << 6 | (t & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are no text either.
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // The table is indexed by length and holds the smallest value that needs that many bytes. C0 AF
  // decodes to 0x2F, below 0x80, so it is refused.
  if (c < least[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  return n;
}

// Text for the page. A byte that is not text (a host path need not be UTF-8) is shown as a
// replacement character, so that the page stays valid whatever a directory is called.
std::string escaped(const std::string& text) {
  // Works for element text and for attributes in double quotes; an apostrophe passes unchanged, so
  // a value in single quotes would not be protected.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const size_t n = utf8_length(text, i);
    // Control characters other than newline, tab included, are replaced as well. Only one byte is
    // skipped, so reading resumes at the very next one: FF 41 gives a replacement character and
    // then A, and a broken sequence of several bytes may give several replacements.
    if (n == 0 || (uint8_t(c) < 0x20 && c != '\n') || c == 0x7F) {
      out += "&#xFFFD;";
      i++;
      continue;
    }
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out.append(text, i, n);
    // Steps over the whole sequence. The tests above look at its first byte alone, which is enough
    // because the characters with an entity are all single bytes.
    i += n;
  }
  return out;
}

// The class names here must agree with those card_html and figure write. A converts card has no
// colour rule of its own, since .status already has that background. The rule for .card[hidden] is
// needed because display: flex on .card would otherwise override the hidden attribute that the
// script sets when filtering.
const char* const STYLE = R"CSS(
:root { color-scheme: light dark; --bg: #f3f3f0; --fg: #1c1c20; --card: #fff; --muted: #5b5b66;
  --line: #d6d6dc; --converts: #1d6f3a; --dithers: #1f5aa0; --refuses: #a8231b;
  --missing: #6a6a74; --warn: #7a4d00; --asked: #555; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #17171b; --fg: #e8e8ec; --card: #222228; --muted: #a2a2ae; --line: #3a3a44;
    --converts: #3fa465; --dithers: #5b93d8; --refuses: #e0665d; --missing: #8b8b96;
    --warn: #e0b050; --asked: #888; }
}
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 system-ui, sans-serif; background: var(--bg); color: var(--fg); }
header { padding: .8rem 1rem; border-bottom: 1px solid var(--line); background: var(--bg); }
@media (min-width: 48rem) and (min-height: 36rem) { header { position: sticky; top: 0; z-index: 1; } }
h1 { font-size: 1.25rem; margin: 0; overflow-wrap: anywhere; }
.game { margin: .1rem 0 .5rem; color: var(--muted); font-size: .85rem; overflow-wrap: anywhere; }
.summary { display: flex; flex-wrap: wrap; gap: .4rem; list-style: none; margin: 0 0 .5rem;
  padding: 0; }
.summary button { font: inherit; font-size: .9rem; color: inherit; background: var(--card);
  border: 1px solid var(--line); border-radius: 1rem; padding: .1rem .7rem; cursor: pointer; }
.summary b { font-variant-numeric: tabular-nums; }
.find { display: flex; flex-wrap: wrap; align-items: center; gap: .5rem; }
.find input { font: inherit; flex: 1 1 14rem; max-width: 30rem; padding: .25rem .5rem;
  border: 1px solid var(--line); border-radius: .3rem; background: var(--card); color: inherit; }
#shown { color: var(--muted); font-size: .85rem; }
main { padding: 1rem; }
@media (max-width: 30rem) { main { padding: .5rem; } .card { padding: .5rem; } }
h2 { font-size: 1.1rem; margin: 1rem 0 .2rem; }
section > p { margin: 0 0 .6rem; color: var(--muted); }
.cards { display: grid; gap: 1rem;
  grid-template-columns: repeat(auto-fill, minmax(min(100%, 50rem), 1fr)); }
.card { background: var(--card); border: 1px solid var(--line); border-radius: .5rem;
  padding: .7rem .8rem; min-width: 0; display: flex; flex-wrap: wrap; gap: .5rem 1rem; }
.card[hidden], section[hidden] { display: none; }
.about { flex: 1 1 14rem; min-width: 0; }
.card h3 { margin: 0; font-size: 1.05rem; display: flex; flex-wrap: wrap; gap: .2rem .6rem;
  align-items: baseline; }
.number { color: var(--muted); font-weight: normal; font-variant-numeric: tabular-nums; }
.status { font-size: .78rem; font-weight: 600; color: #fff; border-radius: 1rem;
  padding: 0 .55rem; background: var(--converts); }
.dithers .status { background: var(--dithers); }
.refuses .status { background: var(--refuses); }
.missing .status { background: var(--missing); }
.unasked .status { background: var(--asked); }
.where, .facts { margin: .15rem 0; font-size: .9rem; overflow-wrap: anywhere; }
.facts, .entry { color: var(--muted); }
.entry { font-size: .8rem; white-space: nowrap; }
.views { display: flex; flex-wrap: wrap; gap: .8rem; max-width: 100%; }
figure { margin: 0; max-width: 100%; overflow-x: auto; }
figcaption { font-size: .8rem; color: var(--muted); }
a.zoom { display: inline-block; cursor: zoom-in; }
img.pixel { display: block; image-rendering: pixelated; background: #000; }
.none { display: flex; align-items: center; justify-content: center; width: 10rem;
  min-height: 5rem; padding: .5rem; border: 1px dashed var(--line); color: var(--muted);
  font-size: .8rem; text-align: center; overflow-wrap: anywhere; }
.warnings { margin: .5rem 0 0; padding-left: 1.2rem; color: var(--warn); font-size: .88rem; }
.reason { margin: .5rem 0 0; color: var(--refuses); font-size: .9rem; overflow-wrap: anywhere; }
dialog { border: 0; padding: .6rem; max-width: 100vw; max-height: 100vh; background: #111;
  color: #eee; }
dialog::backdrop { background: rgba(0, 0, 0, .82); }
.bar { display: flex; justify-content: space-between; gap: 1rem; align-items: baseline;
  margin-bottom: .4rem; }
dialog button { font: inherit; }
.frame { overflow: auto; max-width: calc(100vw - 2rem); max-height: calc(100vh - 6rem); }
)CSS";

// The filter, the summary's buttons and the larger view.
const char* const SCRIPT = R"JS(
"use strict";
(function () {
  var filter = document.getElementById("filter");
  var shown = document.getElementById("shown");
  var cards = Array.prototype.slice.call(document.querySelectorAll(".card"));
  var sections = document.querySelectorAll("main > section");
  function apply() {
    var terms = filter.value.toLowerCase().split(/\s+/).filter(Boolean);
    var count = 0;
    cards.forEach(function (card) {
      var text = card.getAttribute("data-search");
      var match = terms.every(function (t) { return text.indexOf(t) >= 0; });
      card.hidden = !match;
      if (match) count++;
    });
    Array.prototype.forEach.call(sections, function (s) {
      s.hidden = s.querySelector(".card:not([hidden])") === null;
    });
    shown.textContent = count + " of " + cards.length + " cards shown";
  }
  filter.addEventListener("input", apply);
  Array.prototype.forEach.call(document.querySelectorAll("[data-filter]"), function (b) {
    b.addEventListener("click", function () {
      filter.value = filter.value === b.getAttribute("data-filter") ? "" : b.getAttribute("data-filter");
      apply();
    });
  });
  var viewer = document.getElementById("viewer");
  var frame = viewer.querySelector(".frame");
  var caption = document.getElementById("viewer-caption");
  document.addEventListener("click", function (e) {
    var link = e.target.closest ? e.target.closest("a.zoom") : null;
    if (!link || typeof viewer.showModal !== "function") return;
    e.preventDefault();
    var img = link.querySelector("img");
    var w = img.naturalWidth, h = img.naturalHeight;
    var fit = Math.floor(Math.min((window.innerWidth - 48) / w, (window.innerHeight - 112) / h));
    var zoom = Math.max(Number(img.getAttribute("data-zoom")) + 1, fit);
    var big = document.createElement("img");
    big.className = "pixel";
    big.src = img.getAttribute("src");
    big.alt = img.alt;
    big.width = w * zoom;
    big.height = h * zoom;
    big.setAttribute("data-zoom", zoom);
    frame.replaceChildren(big);
    caption.textContent = img.alt + ", " + zoom + "\u00d7";
    viewer.showModal();
  });
  frame.addEventListener("click", function () { viewer.close(); });
  document.getElementById("viewer-close").addEventListener("click", function () { viewer.close(); });
  apply();
})();
)JS";

// An empty name goes with a view that is not shown, so figure never links to it. The name is
// relative to the page, and card.file enters links and ids without escaping: it must be unique to
// its card and hold only characters that are plain in both a URL and an attribute.
std::string png_name(const Card& card, const View& view, const char* which) {
  return view.shown ? card.file + "-" + which + ".png" : "";
}

// Collects what is known of the stored picture and leaves out the rest: the text helpers answer
// "-" when they have nothing to say, and a colour count of 0 is skipped. With nothing known the
// result is empty, and card_html then writes no facts line.
std::string facts(const Card& card) {
  const Description& d = card.described;
  std::vector<std::string> parts;
  if (!d.form.empty()) parts.push_back(d.form);
  if (layout_text(d) != "-") parts.push_back(layout_text(d));
  if (size_text(d) != "-") parts.push_back(size_text(d));
  if (d.colours > 0) parts.push_back(plural(size_t(d.colours), "colour"));
  std::string out;
  // The separator goes before each part except the first, so there is none to trim at the end.
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// Writes either the linked image or, for a view that is not shown, its note in a box. The png
// argument must be the name made for this same view. The caption also goes into the alt text,
// which the script reuses as the title of the larger view.
std::string figure(const Card& card, const View& view, const std::string& png,
                   const std::string& caption) {
  std::string out = "<figure>";
  if (view.shown) {
    const Picture& p = view.picture;
    // The width and height attributes hold the zoomed size, while the script takes the unzoomed
    // size from the image file. A 100x50 picture gets zoom 3 and is laid out as 300x150; clicking
    // it opens it at zoom 4 or more, because the script starts from data-zoom plus one.
    const int zoom = view_zoom(p);
    const std::string alt = card.name + " " + caption + ", " + std::to_string(p.width) + "x" +
                            std::to_string(p.height);
    out += "<a class=\"zoom\" href=\"" + png + "\"><img class=\"pixel\" src=\"" + png +
           "\" width=\"" + std::to_string(p.width * zoom) + "\" height=\"" +
           std::to_string(p.height * zoom) + "\" data-zoom=\"" + std::to_string(zoom) +
           "\" alt=\"" + escaped(alt) + "\"></a>";
  } else {
    out += "<div class=\"none\">" + escaped(view.note) + "</div>";
  }
  out += "<figcaption>" + escaped(caption) + "</figcaption></figure>";
  return out;
}

// Builds the card as text first, then the views. A card number of 0 stands for a record artconv
// never asks for; such a card shows no number and only its stored view.
std::string card_html(const Card& card) {
  const std::string fate = fate_word(card.fate);
  // The fate word doubles as a CSS class, so it has to match the stylesheet's selectors. For an
  // unasked record the class changes but the status label still shows the fate.
  const std::string css = card.number == 0 ? "unasked" : fate;
  // This is the text the filter searches. The script lower-cases what is typed and wants every
  // term to occur somewhere in it, so the text must be lower case too. The words warned and
  // unasked are added because the summary's buttons filter by them.
  std::string search = card.name + " " + card.where + " " + facts(card) + " " + fate;
  if (!card.warnings.empty()) search += " warned";
  if (card.number == 0) search += " unasked";
  std::string out = "<article class=\"card " + css + "\" id=\"card-" + card.file +
                    "\" data-search=\"" + escaped(lower_case(search)) + "\">\n<div class=\"about\"><h3>";
  if (card.number > 0) out += "<span class=\"number\">" + std::to_string(card.number) + "</span>";
  out += "<span>" + escaped(card.name) + "</span><span class=\"status\">" + escaped(fate) +
         "</span></h3>\n";
  out += "<p class=\"where\"><span class=\"place\">" + escaped(card.where) + "</span>";
  // Entry 0 is a real index entry; only a negative value leaves the note out.
  if (card.entry >= 0)
    out += " <span class=\"entry\">index entry " + std::to_string(card.entry) + "</span>";
  out += "</p>\n";
  const std::string f = facts(card);
  if (!f.empty()) out += "<p class=\"facts\">" + escaped(f) + "</p>\n";
  // A reason may accompany other fates too, and then stands without the prefix. The std::string is
  // needed because two character pointers cannot be added.
  if (!card.reason.empty())
    out += std::string("<p class=\"reason\">") + (card.fate == Fate::REFUSES ? "Refused: " : "") +
           escaped(card.reason) + "</p>\n";
  if (!card.warnings.empty()) {
    out += "<ul class=\"warnings\">";
    for (const std::string& w : card.warnings) out += "<li>" + escaped(w) + "</li>";
    out += "</ul>\n";
  }
  out += "</div>\n";
  // A missing picture has nothing to view, so even the boxes with notes are left out. A refused
  // one keeps its figures, and a view that could not be made shows its note.
  if (card.fate != Fate::MISSING) {
    out += "<div class=\"views\">";
    out += figure(card, card.stored, stored_png(card), "as stored");
    if (card.number > 0)
      out += figure(card, card.written, written_png(card),
                    card.fate == Fate::DITHERS ? "as artconv writes it, dithered"
                                               : "as artconv writes it");
    out += "</div>\n";
  }
  out += "</article>\n";
  return out;
}

// The arguments go into the markup without escaping, so pass only plain literals. The key just
// labels the number, while filter is the word a click puts into the filter box, and a second click
// clears it again. That word must occur in the search text card_html builds: the button counted as
// "converted" filters by "converts".
std::string count_button(const char* key, int n, const std::string& words, const char* filter) {
  return std::string("<li><button type=\"button\" data-filter=\"") + filter +
         "\"><b data-count=\"" + key + "\">" + std::to_string(n) + "</b> " + words +
         "</button></li>";
}

}  // namespace

// The suffixes differ so that the two views of one card never share a file name.
std::string stored_png(const Card& card) {
  return png_name(card, card.stored, "stored");
}

std::string written_png(const Card& card) {
  return png_name(card, card.written, "artconv");
}

// The longer side decides, so tall pictures stay within bounds as well, and the 1 in the list
// prevents a division by zero for an empty picture. A side of 100 gives 320 / 100 = 3; a side of
// 16 gives 20, cut to 8; a side of 640 gives 0, raised to 1.
int view_zoom(const Picture& picture) {
  const int side = std::max({picture.width, picture.height, 1});
  return std::clamp(VIEW_WIDTH / side, 1, MOST_ZOOM);
}

// Goes over the cards once to count them, because the summary stands above them, and then writes
// each section in the order of the vector.
std::string gallery_page(const std::string& game, const std::vector<Card>& cards) {
  int converted = 0, dithered = 0, refused = 0, missing = 0, warned = 0, pictures = 0,
      records = 0;
  for (const Card& c : cards) {
    // Records artconv never asks for are counted apart, so their fates and warnings do not enter
    // the totals of the pictures.
    if (c.number == 0) {
      records++;
      continue;
    }
    pictures++;
    converted += c.fate == Fate::CONVERTS;
    dithered += c.fate == Fate::DITHERS;
    refused += c.fate == Fate::REFUSES;
    missing += c.fate == Fate::MISSING;
    // A warned picture is also counted under its fate, so the summary's numbers can add up to more
    // than the number of pictures.
    warned += !c.warnings.empty();
  }
  const std::string title = "Gallery of " + base_name(game);
  std::string out;
  // The charset is declared ahead of the title, which may hold characters outside ASCII.
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += std::string(GALLERY_MARK) + "\n<title>" + escaped(title) + "</title>\n<style>" +
         STYLE + "</style>\n</head>\n<body>\n<header>\n";
  out += "<h1>" + escaped(title) + "</h1>\n<p class=\"game\">" + escaped(game) + ": the " +
         std::to_string(pictures) +
         " pictures artconv converts, in its order, as stored and as it writes them</p>\n";
  out += "<ul class=\"summary\" id=\"summary\">";
  out += count_button("converted", converted, "converted", "converts");
  out += count_button("dithered", dithered, "dithered", "dithers");
  out += count_button("refused", refused, "refused", "refuses");
  out += count_button("missing", missing, "missing", "missing");
  out += count_button("warned", warned, "warned", "warned");
  if (records > 0) out += count_button("records", records,
                                 records == 1 ? "record never asked for" : "records never asked for",
                                 "unasked");
  // The plain card count is what a reader without scripts sees; the script replaces it with the
  // filtered count as soon as it runs.
  out += "</ul>\n<div class=\"find\"><label for=\"filter\">Filter</label><input type=\"search\" "
         "id=\"filter\" placeholder=\"name, form or status, e.g. pcx dithers\" "
         "autocomplete=\"off\"><span id=\"shown\" aria-live=\"polite\">" +
         std::to_string(cards.size()) + " cards</span></div>\n</header>\n<main>\n";
  out += "<section>\n<h2>The pictures artconv converts</h2>\n<div class=\"cards\">\n";
  for (const Card& c : cards) {
    if (c.number > 0) out += card_html(c);
  }
  out += "</div>\n</section>\n";
  // The section is written only when there are such records, just like its button in the summary.
  if (records > 0) {
    out += "<section>\n<h2>Records artconv never asks for</h2>\n<p>Pack records that no name "
           "of artconv's list reaches: artconv indexes them and converts none.</p>\n"
           "<div class=\"cards\">\n";
    for (const Card& c : cards) {
      if (c.number == 0) out += card_html(c);
    }
    out += "</div>\n</section>\n";
  }
  // The script finds these parts by id and class, so the names must stay in step. A dialog is not
  // displayed until showModal opens it, and the script swaps the frame's text for the enlarged
  // picture.
  out += "</main>\n<dialog id=\"viewer\"><div class=\"bar\"><span id=\"viewer-caption\">"
         "Larger view</span><button type=\"button\" id=\"viewer-close\">Close</button></div>"
         "<div class=\"frame\">Click the picture to close</div></dialog>\n";
  // The script runs as soon as it is parsed and looks up its elements at once, so it must come
  // after the filter box, the cards and the dialog.
  out += std::string("<script>") + SCRIPT + "</script>\n</body>\n</html>\n";
  return out;
}
