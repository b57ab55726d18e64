#include "bulletin/sauce.h"

#include <gtest/gtest.h>

#include <string_view>

#include "bulletin/bulletin_layout.h"

namespace marl {
namespace {

using std::string_view_literals::operator""sv;

SauceTally tally_of(std::string_view bytes) {
  SauceTally tally;
  tally.add(bytes);
  return tally;
}

TEST(SauceRecord, EveryByteOfTheRecord) {
  SauceTally tally;
  tally.add_line("\x1b[1;33;40mLORD");
  tally.add_line("BRE");
  const Text record = sauce_record(
      {"Door usage statistics", "The Sysop", "Dragon's Lair", "20261225"},
      tally);
  const Text expected(
      "SAUCE00"
      "Door usage statistics              "  // title, 35
      "The Sysop           "                 // author, 20
      "Dragon's Lair       "                 // group, 20
      "20261225"                             // date
      "\x15\x00\x00\x00"                     // 21 bytes
      "\x01\x01"                             // character, ANSi
      "\x50\x00"                             // 80 columns
      "\x02\x00"                             // two rows
      "\x00\x00\x00\x00"                     // unused
      "\x00"                                 // no comment lines
      "\x0c"                                 // 9 pixel letters, legacy aspect
      "IBM VGA\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"sv);
  EXPECT_EQ(record.size(), kSauceLength);
  EXPECT_EQ(record, expected);
}

TEST(SauceRecord, TextsAreCutToTheirFieldsAndControlBytesShownAsMarks) {
  const Text long_title(40, 'T');
  const Text record =
      sauce_record({long_title, "A\x1b[2J\x07", "\x1aG", "2026"}, SauceTally());
  EXPECT_EQ(record.substr(7, 35), Text(35, 'T'));
  EXPECT_EQ(record.substr(42, 20), "A?[2J?" + Text(14, ' '));
  EXPECT_EQ(record.substr(62, 20), "?G" + Text(18, ' '));
  EXPECT_EQ(record.substr(82, 8), "2026    ");
}

TEST(SauceTail, OneEndOfFileByteBeforeTheRecord) {
  const SauceFields fields{"T", "A", "G", "20270103"};
  struct Case {
    std::string_view bytes;
    bool adds_end_of_file;
    uint8_t size;  // the record's file size
  } cases[] = {
      {"ABC\r\n", true, 5},
      // One that ends with the byte already gets no second one, and its
      // size leaves the byte out.
      {"ABC\r\n\x1a", false, 5},
      {"", true, 0},
      // A 0x1A inside is no end.
      {"A\x1a"
       "B",
       true, 3},
  };
  for (const Case& c : cases) {
    const SauceTally tally = tally_of(c.bytes);
    const Text tail = sauce_tail(fields, tally);
    const Text record = sauce_record(fields, tally);
    EXPECT_EQ(tail, (c.adds_end_of_file ? "\x1a" : "") + record) << c.bytes;
    EXPECT_EQ(static_cast<uint8_t>(record[90]), c.size) << c.bytes;
    EXPECT_EQ(record.substr(91, 3), Text(3, '\0')) << c.bytes;
  }
}

TEST(SauceTally, RowsDrawnOnEightyColumns) {
  struct Case {
    std::string_view bytes;
    uint32_t rows;
  } cases[] = {
      {"", 0},
      {"A", 1},
      {"A\r\nB\r\n", 2},
      // Lines that draw nothing, at the end, are no rows of the picture;
      // in the middle they are.
      {"A\r\n\r\n\r\n", 1},
      {"A\r\n\r\nB", 3},
      // Colours draw nothing.
      {"A\r\n\x1b[1;37;40m\r\n", 1},
      // The 80th column ends a row without moving on; an 81st character
      // starts the next.
      {std::string_view("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"
                        "XXXXXXXXXXXXXXXXXXXXXXXXXX\r\nB"),
       2},
      {std::string_view("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"
                        "XXXXXXXXXXXXXXXXXXXXXXXXXXY"),
       2},
      // Cursor moves: to a row, back up, saved and restored.
      {"\x1b[10;1HA", 10},
      {"\x1b[5HA\x1b[2AB", 5},
      {"\x1b[sA\r\n\r\n\x1b[uB", 1},
      {"\x1b[3BA", 4},
      // ESC ? sequences and the screen clear draw nothing.
      {"\x1b[?7h\x1b[2J", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tally_of(c.bytes).rows(), c.rows) << c.bytes;
  }
}

TEST(SauceTally, TheClassicBannerDrawsThreeRows) {
  // Its five lines save the cursor at their ends and restore it at their
  // starts: three rows, then the column titles and the line under them.
  for (const BulletinFormat& format : bulletin_formats()) {
    if (format.extension != ".ANS") continue;
    SauceTally tally;
    for (std::size_t i = 0; i < 5; ++i)
      tally.add_line(Text(format.headings[i]));
    EXPECT_EQ(tally.rows(), 3u);
    for (std::size_t i = 5; i < format.headings.size(); ++i) {
      tally.add_line(Text(format.headings[i]));
    }
    EXPECT_EQ(tally.rows(), 6u);
  }
}

}  // namespace
}  // namespace marl
