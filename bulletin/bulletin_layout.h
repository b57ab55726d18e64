// The bytes of the bulletins. Each is code page 437 text with CR LF line
// ends; a BulletinFormat says what one bulletin holds, and the compile run
// writes every format of bulletin_formats() from the same ranking:
//
//   <base>.ANS, with ANSI colours:
//     headings (a banner drawn with saved cursor positions, column titles)
//     rows:    c2 name c5 count c0 B3, then bars x (c1 DF), line end
//     footer:  rule, credit line, 01 "P" for the board's display, c3
//   <base>.ASC, plain:
//     headings (dashed title box, column titles)
//     rows:    name count B3, then bars x DF, line end
//     footer:  rule, credit line, 01 "P"
//
// The name fills 25 columns, the count has at least five digits (zeros in
// front), so the vertical line B3 stands in column 31 under the headings'.
// The control bytes (0x00-0x1F, 0x7F) of the name and the count, as the
// ranked list gives them, are written as '?'.
// A bar has up to 48 blocks, the most used door the longest.
#pragma once

#include <span>
#include <string_view>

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

// The credit line of the footers, centred in its 79 columns.
inline constexpr char kCreditLine[] =
    "         Door usage statistics compiled by MARL, the BBS door counter"
    "          ";
static_assert(sizeof kCreditLine - 1 == 79, "the credit line is 79 wide");

// One bulletin: its file and every byte written to it. A row is
//   before_name name before_count count before_bar, bars x block, line end.
// The formats are constants of the program, made when it is compiled.
struct BulletinFormat {
  std::string_view extension;  // after the base name: ".ANS"
  std::span<const std::string_view> headings;
  std::string_view before_name;
  std::string_view before_count;
  std::string_view before_bar;  // the vertical line of the count column
  std::string_view block;       // one block of the bar
  std::span<const std::string_view> footer;
};

// The bulletins, in the order the compile run writes them: the colour one,
// then the plain one.
std::span<const BulletinFormat> bulletin_formats();

struct BulletinRow {
  // The first 25 characters of the ranked line, each byte 0x00-0x1F and
  // 0x7F in it written as '?': a name stored with ESC or BEL in it (counted
  // by anyone, or planted in the register) must not reach every caller's
  // terminal as a control sequence. The register and --list keep the bytes.
  Text name;
  // The count text, zeros in front up to five characters, its control
  // bytes as '?' like the name's.
  Text count;
};

// The row of one ranked line, into row (its texts' room kept from row to
// row).
void bulletin_row(const Text& ranked_line, BulletinRow& row);

// The row's share of 48 blocks against the top count, rounded half up; none
// for a count of 0 or less, and for every row when the top count is 0 or
// less.
int bar_length(const Text& row_count, Real top);

// The row's line in one format, without its line end, into line (its room
// kept from row to row).
void build_row(const BulletinFormat& format, const BulletinRow& row, int bars,
               Text& line);

}  // namespace marl
