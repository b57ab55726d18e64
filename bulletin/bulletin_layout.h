// The bytes of the two bulletins. Both are code page 437 text with CR LF line
// ends; only <base>.ANS carries ANSI escape sequences.
//
// A row, colour:  c2 name c5 count c0 B3, then bars x (c1 DF), line end
//        plain:   name count B3, then bars x DF, line end
// The name fills 25 columns, the count has at least five digits (zeros in
// front), so the vertical line B3 stands in column 31 under the headings'.
// A bar has up to 48 blocks, the most used door the longest.
#pragma once

#include <vector>

#include "base/number.h"
#include "base/text.h"

namespace marl {

// Colours of the colour bulletin.
inline constexpr char kRuleColour[] = "\x1b[1;30;40m";    // c0 dark grey
inline constexpr char kBarColour[] = "\x1b[1;36;40m";     // c1 bright cyan
inline constexpr char kNameColour[] = "\x1b[1;33;40m";    // c2 yellow
inline constexpr char kTitleColour[] = "\x1b[1;37;40m";   // c3 bright white
inline constexpr char kCreditColour[] = "\x1b[1;31;40m";  // c4 bright red
inline constexpr char kCountColour[] = "\x1b[1;34;40m";   // c5 bright blue

// One bar block in each bulletin.
inline constexpr char kColourBar[] = "\x1b[1;36;40m\xdf";
inline constexpr char kPlainBar[] = "\xdf";

// The credit line of both footers, centred in its 79 columns.
inline constexpr char kCreditLine[] =
    "         Door usage statistics compiled by MARL, the BBS door counter"
    "          ";
static_assert(sizeof kCreditLine - 1 == 79, "the credit line is 79 wide");

std::vector<Text> colour_headings();
std::vector<Text> plain_headings();
std::vector<Text> colour_footer();
std::vector<Text> plain_footer();

struct BulletinRow {
  Text name;   // the first 25 characters of the ranked line
  Text count;  // the count text, zeros in front up to five characters
};

// The row of one ranked line.
BulletinRow bulletin_row(const Text& ranked_line);

// A row's line up to its bar, without the line end.
Text colour_row_start(const BulletinRow& row);
Text plain_row_start(const BulletinRow& row);

// The row's share of 48 blocks against the top count, rounded half up; 0 for
// every row when the top count is 0 or less.
int bar_length(const Text& row_count, Real top);

}  // namespace marl
