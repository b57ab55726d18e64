/*
 * Checks pure terminal helpers against fixed inputs: how a byte is shown, how a colour attribute
 * becomes an escape sequence, and how a cursor report is cut out of typed input.
 */
#include "run/terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace marl {
namespace {

TEST(ByteModeCharacter, ReplacesEveryControlByte) {
  // The counter is an int because a uint8_t would wrap after 255 and never end the loop.
  for (int byte = 0; byte < 256; ++byte) {
    uint8_t shown = byte_mode_character(static_cast<uint8_t>(byte));
    bool control = byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);
    // Zero is also a control byte, so its blank has to be tested first.
    if (byte == 0) {
      EXPECT_EQ(shown, ' ');
    } else if (control) {
      EXPECT_EQ(shown, '?') << byte;
    } else {
      EXPECT_EQ(shown, byte);
    }
  }
}

TEST(AttributeSgr, ColoursAndBlink) {
  // Bits 0-3 pick the foreground, 4-6 the background, 7 blink. Blue is 1 here but 4 in SGR, so
  // 0x1E gives 93 on 44.
  const struct {
    uint8_t attribute;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[0;37;40m"},   {0x00, "\x1b[0;30;40m"},
      {0x08, "\x1b[0;90;40m"},   {0x0C, "\x1b[0;91;40m"},
      {0x0F, "\x1b[0;97;40m"},   {0x1E, "\x1b[0;93;44m"},
      {0x40, "\x1b[0;30;41m"},   {0x09, "\x1b[0;94;40m"},
      {0x06, "\x1b[0;33;40m"},   {0x03, "\x1b[0;36;40m"},
      {0x70, "\x1b[0;30;47m"},   {0x8D, "\x1b[0;5;95;40m"},
      {0xF4, "\x1b[0;5;31;47m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attribute_sgr(c.attribute), c.sgr)
        << static_cast<int>(c.attribute);
  }
}

TEST(TakeCursorReport, FindsTheReportAndKeepsTypeAhead) {
  const struct {
    std::string input;
    bool found;
    int row;
    int column;
    std::string rest;
  } cases[] = {
      {"\x1b[12;40R", true, 12, 40, ""},
      {"ab\x1b[3;4Rcd", true, 3, 4, "abcd"},
      {"\x1b[A\x1b[25;1R", true, 25, 1, "\x1b[A"},
      {"\x1b[A", false, 0, 0, "\x1b[A"},
      {"\x1b[12;", false, 0, 0, "\x1b[12;"},
      {"\x1b[;5R", false, 0, 0, "\x1b[;5R"},
      {"\x1b[1;2;3R", false, 0, 0, "\x1b[1;2;3R"},
  };
  for (const auto& c : cases) {
    // The call edits its argument, so each case works on a copy.
    std::string input = c.input;
    int row = 0;
    int column = 0;
    EXPECT_EQ(take_cursor_report(input, row, column), c.found) << c.input;
    EXPECT_EQ(input, c.rest);
    if (c.found) {
      EXPECT_EQ(row, c.row);
      EXPECT_EQ(column, c.column);
    }
  }
}

}  // namespace
}  // namespace marl
