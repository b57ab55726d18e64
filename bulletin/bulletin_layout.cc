#include "bulletin/bulletin_layout.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "register/door_record.h"

namespace marl {
namespace {

constexpr char kEsc[] = "\x1b";
constexpr char kVerticalLine[] = "\xb3";
constexpr char kUpperHalfBlock = '\xdf';
constexpr int kFullBar = 48;
constexpr std::size_t kCountWidth = 5;

Text times(char byte, int count) { return Text(count, byte); }

BulletinFormat colour_format() {
  const Text esc = kEsc;
  const Text c0 = kRuleColour;
  const Text c3 = kTitleColour;
  return {
      .extension = ".ANS",
      .headings =
          {
              esc + "[?7h" + esc + "[40m" + esc + "[2J" + esc + "[0;1;30m" +
                  times('\xdc', 54) + esc + "[s",
              esc + "[u" + times('\xdc', 26) + esc + "[2;1H" + esc + "[47m" +
                  times(' ', 30) + esc + "[40m" + esc + "[s",
              esc + "[u" + esc + "[0;31;47m" + "DOOR USAGE STATISTICS" +
                  times(' ', 29) + esc + "[3;1H" + esc + "[40m" + esc + "[s",
              esc + "[u" + esc + "[1;30;40m" + times('\xdf', 64) + esc + "[s",
              esc + "[u" + times('\xdf', 16) + esc + "[0m",
              "",
              c0 + times(' ', 5) + c3 + "DOOR" + c0 + times(' ', 13) + c3 +
                  "ACCESSED" + c0 + kVerticalLine + c0 + times('\xc1', 48),
              times(' ', 30) + kVerticalLine,
          },
      .before_name = kNameColour,
      .before_count = kCountColour,
      .before_bar = c0 + kVerticalLine,
      .block = Text(kBarColour) + kUpperHalfBlock,
      .footer =
          {
              "",
              c0 + times('\xcd', 80),
              Text(kCreditColour) + kCreditLine,
              "",
              "",
              "\x01P",
              c3,
          },
  };
}

BulletinFormat plain_format() {
  return {
      .extension = ".ASC",
      .headings =
          {
              times('-', 79),
              times(' ', 27) + "Doors Usage Statistics",
              times('-', 79),
              "",
              "",
              times(' ', 5) + "DOOR" + times(' ', 12) + "ACCESSED " +
                  times('\xc1', 49),
              times(' ', 30) + kVerticalLine,
          },
      .before_name = "",
      .before_count = "",
      .before_bar = kVerticalLine,
      .block = Text(1, kUpperHalfBlock),
      .footer = {"", times('\xcd', 80), kCreditLine, "", "", "\x01P"},
  };
}

// Whether a byte of text is below 0x20 or is 0x7F. Of eight bytes w at a
// time: (w - 0x20 in each byte) & ~w has a byte's high bit set only where
// some byte is below 0x20, and w ^ 0x7F in each byte has a zero byte where
// w has a 0x7F.
bool holds_control_byte(const Text& text) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x8080808080808080;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    const uint64_t deletes = w ^ (kOnes * 0x7F);
    if ((((w - kOnes * 0x20) & ~w) | ((deletes - kOnes) & ~deletes)) &
        kHighBits) {
      return true;
    }
  }
  for (; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// Every byte 0x00-0x1F and 0x7F of text as '?'. Texts hardly ever hold
// one, so they are looked at eight bytes at a time first.
void show_control_bytes_as_marks(Text& text) {
  if (!holds_control_byte(text)) return;
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
}

}  // namespace

std::span<const BulletinFormat> bulletin_formats() {
  // Made on first use: a door launch never builds them.
  static const std::array<BulletinFormat, 2> formats = {colour_format(),
                                                        plain_format()};
  return formats;
}

void bulletin_row(const Text& ranked_line, BulletinRow& row) {
  row.name.assign(ranked_line, 0,
                  std::min<std::size_t>(kNameLength, ranked_line.size()));
  // A name is data: a byte that a caller's terminal or the board's display
  // would act on (ESC, BEL, CR, DEL...) is shown as '?'.
  show_control_bytes_as_marks(row.name);
  // The count text is everything from column 26 on, blanks in front left out.
  std::size_t digits = ranked_line.find_first_not_of(' ', kNameLength);
  if (digits == Text::npos) digits = ranked_line.size();
  const std::size_t length = ranked_line.size() - digits;
  const std::size_t zeros =
      length == 0 || length >= kCountWidth ? 0 : kCountWidth - length;
  row.count.assign(zeros, '0');
  row.count.append(ranked_line, digits, length);
  // marl's own count texts never hold one; a list that is not marl's might.
  show_control_bytes_as_marks(row.count);
}

int bar_length(const Text& row_count, Real top) {
  if (!(top > 0)) return 0;
  Real count = text_number(row_count);
  // A bar of a negative share has no blocks, however far below zero.
  if (!(count > 0)) return 0;
  Real share = divide(multiply(count, kFullBar), top);
  return nearest_int32(floor_value(add(share, 0.5)));
}

void build_row(const BulletinFormat& format, const BulletinRow& row, int bars,
               Text& line) {
  line.assign(format.before_name);
  line.append(row.name);
  line.append(format.before_count);
  line.append(row.count);
  line.append(format.before_bar);
  checked_text(line);
  for (int bar = 0; bar < bars; ++bar) line.append(format.block);
}

}  // namespace marl
