// restool: the gallery's web page (page.cpp).
#pragma once

#include <string>
#include <vector>

#include "card.h"

// The meta tag that marks a page as one restool gallery wrote: a later gallery may replace it
// and the pictures beside it.
extern const char* const GALLERY_MARK;

// The names of a card's PNG files beside the page; "" where the card has no such view.
std::string stored_png(const Card& card);
std::string written_png(const Card& card);
// Each view shown at a whole-number zoom: small pictures larger, none smaller than stored.
int view_zoom(const Picture& picture);

// The page: one HTML file with its style and script inline, the pictures beside it, nothing
// fetched from anywhere. game is the directory the cards come from, as it is shown.
std::string gallery_page(const std::string& game, const std::vector<Card>& cards);
