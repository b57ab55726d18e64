/*
 * Checks the text helpers at the edges of their ranges: the 32767-byte limit, positions and counts
 * below the least allowed, and bytes such as zero that a C string or a locale would treat
 * specially. Refusals are caught with RAISED and compared with kIllegalFunctionCall. Literals that
 * hold a zero byte carry the s suffix, because without it the text would end at that byte.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include "base/test_support.h"
#include "errors/errors.h"

namespace marl {
namespace {

using namespace std::string_literals;

TEST(Join, KeepsEveryByteOfBoth) {
  EXPECT_EQ(join("LO"s, "\0RD"s), "LO\0RD"s);
  EXPECT_EQ(join("A", "\0"s, "B"), "A\0B"s);
  EXPECT_EQ(join("", ""), "");
}

// The limit applies to the sum: 16384 + 16383 = 32767 passes and 16384 + 16384 = 32768 is refused.
// With three parts, 32766 + 0 + 1 passes and 32766 + 1 + 1 does not.
TEST(Join, LongerThanATextIsIllegal) {
  const Text half(16384, 'x');
  EXPECT_EQ(join(half, Text(16383, 'y')).size(), 32767u);
  EXPECT_EQ(RAISED(join(half, half)), kIllegalFunctionCall);
  EXPECT_EQ(join(Text(32766, 'x'), "", "z").size(), 32767u);
  EXPECT_EQ(RAISED(join(Text(32766, 'x'), "y", "z")), kIllegalFunctionCall);
}

TEST(CheckedText, RefusesMoreThan32767Bytes) {
  EXPECT_EQ(checked_text(Text(32767, 'x')).size(), 32767u);
  EXPECT_EQ(RAISED(checked_text(Text(32768, 'x'))), kIllegalFunctionCall);
}

TEST(TextLength, CountsZeroBytes) {
  EXPECT_EQ(text_length(""), 0);
  EXPECT_EQ(text_length(Text(25, '\0')), 25);
}

TEST(ByteText, EveryByteValue) {
  EXPECT_EQ(byte_text(0), "\0"s);
  EXPECT_EQ(byte_text(0xB3), "\xB3");
  EXPECT_EQ(byte_text(255), "\xFF");
  // Values outside 0 to 255 are refused, not wrapped: 256 does not become a zero byte.
  for (int c : {-1, 256, 32767, -32768}) {
    EXPECT_EQ(RAISED(byte_text(c)), kIllegalFunctionCall) << c;
  }
}

// The texts are C strings, so these tables cannot hold zero bytes; MidPart.KeepsZeroBytes covers
// those.
struct PartCase {
  const char* t;
  int p;  // position for mid_part; unused by left_part
  int n;
  const char* expected;  // nullptr: error 5
};

TEST(LeftPart, Cases) {
  // A count beyond the length gives the whole text, but a negative one is refused even when the
  // text is empty.
  const PartCase cases[] = {
      {"ABC", 0, 25, "ABC"},    {"ABC", 0, 0, ""}, {"ABC", 0, 2, "AB"},
      {"ABC", 0, 3, "ABC"},     {"", 0, 5, ""},    {"ABC", 0, -1, nullptr},
      {"", 0, -32768, nullptr},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(Text(c.t) + " " + std::to_string(c.n));
    if (c.expected) {
      EXPECT_EQ(left_part(c.t, c.n), c.expected);
    } else {
      EXPECT_EQ(RAISED(left_part(c.t, c.n)), kIllegalFunctionCall);
    }
  }
}

TEST(MidPart, Cases) {
  // Positions count from 1, so 2 and 3 take BCD. Starting past the end gives an empty text, while
  // position 0 is refused even with a count of 0.
  const PartCase cases[] = {
      {"ABCDE", 2, 3, "BCD"},
      {"ABCDE", 4, 9, "DE"},
      {"ABCDE", 6, 1, ""},
      {"ABCDE", 1, 0, ""},
      {"ABCDE", 5, 1, "E"},
      {"ABCDE", 1, 5, "ABCDE"},
      {"", 1, 1, ""},
      {"ABCDE", 0, 1, nullptr},
      {"ABCDE", -3, 1, nullptr},
      {"ABCDE", 1, -1, nullptr},
      {"", 0, 0, nullptr},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(Text(c.t) + " " + std::to_string(c.p) + " " +
                 std::to_string(c.n));
    if (c.expected) {
      EXPECT_EQ(mid_part(c.t, c.p, c.n), c.expected);
    } else {
      EXPECT_EQ(RAISED(mid_part(c.t, c.p, c.n)), kIllegalFunctionCall);
    }
  }
}

TEST(MidPart, KeepsZeroBytes) {
  // The name fills 4 + 21 = 25 bytes, so position 26 is the blank before 12; four bytes are asked
  // for and the three that remain come back.
  const Text line = "LORD"s + Text(21, '\0') + " 12";
  EXPECT_EQ(mid_part(line, 1, 25), "LORD"s + Text(21, '\0'));
  EXPECT_EQ(mid_part(line, 26, 4), " 12");
}

struct TrimCase {
  Text t;
  Text left;
  Text right;
};

TEST(Trim, OnlyBlanksGo) {
  // Tabs, zero bytes and 0xFF are kept, and they also stop the trimming: blanks behind them stay.
  const TrimCase cases[] = {
      {"  7 ", "7 ", "  7"},
      {Text(25, ' '), "", ""},
      {Text(25, '\0'), Text(25, '\0'), Text(25, '\0')},
      {"", "", ""},
      {"\t7\t", "\t7\t", "\t7\t"},
      {" \0 "s, "\0 "s, " \0"s},
      {"\xFF A \xFF", "\xFF A \xFF", "\xFF A \xFF"},
      {"LORD" + Text(21, ' '), "LORD" + Text(21, ' '), "LORD"},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(trim_left(c.t), c.left) << "[" << c.t << "]";
    EXPECT_EQ(trim_right(c.t), c.right) << "[" << c.t << "]";
  }
}

TEST(UpperCase, FoldsTheAsciiLettersOnly) {
  EXPECT_EQ(upper_case("lord2"), "LORD2");
  // The signs @ [ ` { are the direct neighbours of A, Z, a and z, so a range one too wide would
  // change them.
  EXPECT_EQ(upper_case("azAZ@[`{"), "AZAZ@[`{");
  // Code page 437 accented letters (0x82 e acute, 0x84 a umlaut) and the
  // bytes that a Latin-1 locale would fold stay as they are.
  EXPECT_EQ(upper_case("\x82\x84\xE0\xE9\xFF"), "\x82\x84\xE0\xE9\xFF");
  EXPECT_EQ(upper_case("a\0b"s), "A\0B"s);
}

TEST(FixedText, CutsOrFillsWithBlanks) {
  EXPECT_EQ(fixed_text("LORD", 25), "LORD" + Text(21, ' '));
  // 30 characters are cut to 25, which ends the text at Y.
  EXPECT_EQ(fixed_text("ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", 25),
            "ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_EQ(fixed_text("", 25), Text(25, ' '));
  // Bytes the text brings along are kept, zero bytes among them.
  EXPECT_EQ(fixed_text("A\0 "s, 5), "A\0   "s);
}

}  // namespace
}  // namespace marl
