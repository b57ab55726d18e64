#include "bulletin/bulletin_layout.h"

#include <initializer_list>
#include <string_view>

#include "bulletin/ranking.h"

namespace marl {
namespace {

constexpr char kEsc[] = "\x1b";
constexpr char kVerticalLine[] = "\xb3";
constexpr int kFullBar = 48;

Text times(char byte, int count) { return Text(count, byte); }

// The pieces one after another, in one allocation: a row is built for every
// door.
Text joined(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  Text text;
  text.reserve(size);
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

}  // namespace

std::vector<Text> colour_headings() {
  const Text esc = kEsc;
  const Text c0 = kRuleColour;
  const Text c3 = kTitleColour;
  return {
      esc + "[?7h" + esc + "[40m" + esc + "[2J" + esc + "[0;1;30m" +
          times('\xdc', 54) + esc + "[s",
      esc + "[u" + times('\xdc', 26) + esc + "[2;1H" + esc + "[47m" +
          times(' ', 30) + esc + "[40m" + esc + "[s",
      esc + "[u" + esc + "[0;31;47m" + "DOOR USAGE STATISTICS" +
          times(' ', 29) + esc + "[3;1H" + esc + "[40m" + esc + "[s",
      esc + "[u" + esc + "[1;30;40m" + times('\xdf', 64) + esc + "[s",
      esc + "[u" + times('\xdf', 16) + esc + "[0m",
      "",
      c0 + times(' ', 5) + c3 + "DOOR" + c0 + times(' ', 13) + c3 + "ACCESSED" +
          c0 + kVerticalLine + c0 + times('\xc1', 48),
      times(' ', 30) + kVerticalLine,
  };
}

std::vector<Text> plain_headings() {
  return {
      times('-', 79),
      times(' ', 27) + "Doors Usage Statistics",
      times('-', 79),
      "",
      "",
      times(' ', 5) + "DOOR" + times(' ', 12) + "ACCESSED " + times('\xc1', 49),
      times(' ', 30) + kVerticalLine,
  };
}

std::vector<Text> colour_footer() {
  return {
      "",
      Text(kRuleColour) + times('\xcd', 80),
      Text(kCreditColour) + kCreditLine,
      "",
      "",
      "\x01P",
      kTitleColour,
  };
}

std::vector<Text> plain_footer() {
  return {"", times('\xcd', 80), kCreditLine, "", "", "\x01P"};
}

BulletinRow bulletin_row(const Text& ranked_line) {
  BulletinRow row;
  row.name = left_part(ranked_line, 25);
  row.count = trim_left(count_text_of(ranked_line));
  if (!row.count.empty() && row.count.size() < 5) {
    row.count = times('0', 5 - static_cast<int>(row.count.size())) + row.count;
  }
  return row;
}

Text colour_row_start(const BulletinRow& row) {
  Text start = joined({kNameColour, row.name, kCountColour, row.count,
                       kRuleColour, kVerticalLine});
  checked_text(start);
  return start;
}

Text plain_row_start(const BulletinRow& row) {
  Text start = joined({row.name, row.count, kVerticalLine});
  checked_text(start);
  return start;
}

int bar_length(const Text& row_count, Real top) {
  if (!(top > 0)) return 0;
  Real share = divide(multiply(text_number(row_count), kFullBar), top);
  return nearest_int32(floor_value(add(share, 0.5)));
}

}  // namespace marl
