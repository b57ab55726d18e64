#include "bulletin/bulletin_layout.h"

#include <gtest/gtest.h>

#include "run/errors.h"

namespace marl {
namespace {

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
      // The extra line of the export: no count text at all.
      {" 0 0", " 0 0", ""},
  };
  for (const Case& c : cases) {
    BulletinRow row = bulletin_row(c.line);
    EXPECT_EQ(row.name, c.name) << c.line;
    EXPECT_EQ(row.count, c.count) << c.line;
  }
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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bar_length(c.count, c.top), c.bars) << c.count << " / " << c.top;
  }
}

TEST(BulletinLayout, HeadingLinesHaveTheirLengths) {
  std::vector<std::size_t> colour;
  for (const Text& line : colour_headings()) colour.push_back(line.size());
  EXPECT_EQ(colour, (std::vector<std::size_t>{80, 78, 77, 80, 23, 0, 139, 31}));
  std::vector<std::size_t> plain;
  for (const Text& line : plain_headings()) plain.push_back(line.size());
  EXPECT_EQ(plain, (std::vector<std::size_t>{79, 49, 79, 0, 0, 79, 31}));
}

}  // namespace
}  // namespace marl
