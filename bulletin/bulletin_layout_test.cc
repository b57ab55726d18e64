#include "bulletin/bulletin_layout.h"

#include <gtest/gtest.h>

#include "errors/errors.h"
#include "register/door_record.h"

namespace marl {
namespace {

const BulletinFormat& format_of(const Text& extension) {
  for (const BulletinFormat& format : bulletin_formats()) {
    if (format.extension == extension) return format;
  }
  ADD_FAILURE() << "no format " << extension;
  return bulletin_formats().front();
}

TEST(BulletinRow, NameAndPaddedCount) {
  struct Case {
    Text line;
    Text name;
    Text count;
  } cases[] = {
      {"LORD" + Text(21, ' ') + " 2", "LORD" + Text(21, ' '), "00002"},
      {"BRE" + Text(22, ' ') + " 123", "BRE" + Text(22, ' '), "00123"},
      {"BRE" + Text(22, ' ') + " 12345", "BRE" + Text(22, ' '), "12345"},
      // Counts of more than five digits are shown whole.
      {"BIG" + Text(22, ' ') + " 1234567", "BIG" + Text(22, ' '), "1234567"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY 9", "ABCDEFGHIJKLMNOPQRSTUVWXY", "00009"},
      {"NEG" + Text(22, ' ') + "-5", "NEG" + Text(22, ' '), "000-5"},
      {"NEG" + Text(22, ' ') + "-100000000", "NEG" + Text(22, ' '),
       "-100000000"},
      // Only blanks in front are left out; a control byte of the count is
      // shown as '?', as the name's are.
      {"TAB" + Text(22, ' ') + "\t7", "TAB" + Text(22, ' '), "000?7"},
      {"ESC" + Text(22, ' ') + "\x1b[2J\x07", "ESC" + Text(22, ' '), "?[2J?"},
      {"DEL" + Text(22, ' ') + " 1\x7f\x1b]0;x\x07", "DEL" + Text(22, ' '),
       "1??]0;x?"},
      // The extra line of the export: no count text at all.
      {" 0 0", " 0 0", ""},
      {"SHORT", "SHORT", ""},
      {"", "", ""},
      {Text(25, 'X') + "   ", Text(25, 'X'), ""},
  };
  // One row filled again and again, as the compile run does: nothing of an
  // earlier row stays in it.
  BulletinRow row;
  for (const Case& c : cases) {
    bulletin_row(c.line, row);
    EXPECT_EQ(row.name, c.name) << c.line;
    EXPECT_EQ(row.count, c.count) << c.line;
  }
}

TEST(BulletinRow, EveryControlByteAtEveryPlaceIsAQuestionMark) {
  // Names are looked at eight bytes at a time: every byte value at every
  // place of a name, among letters and among blanks, must come out as the
  // byte-by-byte rule has it.
  BulletinRow row;
  for (char filler : {'A', ' ', '\xff'}) {
    for (std::size_t place = 0; place < kNameLength; ++place) {
      for (int value = 0; value < 256; ++value) {
        Text line(kNameLength, filler);
        line[place] = static_cast<char>(value);
        line += " 7";
        Text expected(kNameLength, filler);
        expected[place] =
            value < 0x20 || value == 0x7F ? '?' : static_cast<char>(value);
        bulletin_row(line, row);
        ASSERT_EQ(row.name, expected) << "byte " << value << " at " << place;
      }
    }
  }
  // Several in one name, and a short name of the export's kind.
  bulletin_row("\x1b]2;X\a" + Text(19, ' ') + " 1", row);
  EXPECT_EQ(row.name, "?]2;X?" + Text(19, ' '));
  bulletin_row("\x7f", row);
  EXPECT_EQ(row.name, "?");
}

TEST(BarLength, ShareOfFortyEightRoundedHalfUp) {
  struct Case {
    Text count;
    Real top;
    int bars;
  } cases[] = {
      {"00009", 9, 48},
      {"00005", 9, 27},
      {"00001", 200, 0},
      {"00003", 32, 5},  // 4.5 rounds up
      {"00000", 5, 0},
      {"01234", 1234, 48},
      {"00999", 1234, 39},
      // No top to measure against: no bars instead of a division by zero.
      {"00005", 0, 0},
      {"", 0, 0},
      {"00005", -3, 0},
      // A negative count has no blocks, however far below zero it is: its
      // share of 48 would be below the smallest whole number of blocks.
      {"-1", 1, 0},
      {"-100000000", 1, 0},
      {"-44739243", 1, 0},
      {"-1D+300", 1, 0},
      {"-1D+308", 5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bar_length(c.count, c.top), c.bars) << c.count << " / " << c.top;
  }
}

TEST(BulletinFormats, EachHasItsFileAndItsBytes) {
  const Text c0 = kRuleColour;
  const Text c1 = kBarColour;
  const Text c2 = kNameColour;
  const Text c5 = kCountColour;
  const BulletinRow lord = {"LORD" + Text(21, ' '), "00002"};
  struct Case {
    Text extension;
    std::vector<std::size_t> heading_lengths;
    Text row_without_bar;  // LORD, 00002
    Text row_of_three;     // the same with three blocks
    std::vector<std::size_t> footer_lengths;
  } cases[] = {
      {".ANS",
       {80, 78, 77, 80, 23, 0, 139, 31},
       c2 + lord.name + c5 + "00002" + c0 + "\xb3",
       c2 + lord.name + c5 + "00002" + c0 + "\xb3" + c1 + "\xdf" + c1 + "\xdf" +
           c1 + "\xdf",
       {0, 90, 89, 0, 0, 2, 10}},
      {".ASC",
       {79, 49, 79, 0, 0, 79, 31},
       lord.name + "00002\xb3",
       lord.name + "00002\xb3\xdf\xdf\xdf",
       {0, 80, 79, 0, 0, 2}},
  };
  ASSERT_EQ(bulletin_formats().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.extension);
    const BulletinFormat& format = bulletin_formats()[i];
    EXPECT_EQ(format.extension, c.extension);
    std::vector<std::size_t> headings;
    for (std::string_view line : format.headings) {
      headings.push_back(line.size());
    }
    EXPECT_EQ(headings, c.heading_lengths);
    std::vector<std::size_t> footer;
    for (std::string_view line : format.footer) footer.push_back(line.size());
    EXPECT_EQ(footer, c.footer_lengths);
    // The vertical line stands in column 31 under the last heading's.
    EXPECT_EQ(format.headings.back(), Text(30, ' ') + "\xb3");

    // One line kept from row to row, as the compile run does: a long row
    // then a short one leaves nothing of the long one behind.
    Text line = "left over from an earlier row" + Text(600, '!');
    build_row(format, lord, 3, line);
    EXPECT_EQ(line, c.row_of_three);
    build_row(format, lord, 0, line);
    EXPECT_EQ(line, c.row_without_bar);
    build_row(format, lord, 48, line);
    EXPECT_EQ(line.size(), c.row_without_bar.size() + 48 * format.block.size());
  }
  // The colour row at its longest: 48 blocks of 11 bytes each.
  Text line;
  build_row(format_of(".ANS"), lord, 48, line);
  EXPECT_EQ(line.size(), 61u + 48 * 11);
}

}  // namespace
}  // namespace marl
