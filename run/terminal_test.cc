#include "run/terminal.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace marl {
namespace {

TEST(Cp437Glyph, StandardGlyphsAsUtf8) {
  const struct {
    uint8_t byte;
    const char* utf8;
  } cases[] = {
      {0x00, " "},
      {0x01, "\xe2\x98\xba"},  // ☺
      {0x07, "\xe2\x80\xa2"},  // •
      {0x0A, "\xe2\x97\x99"},  // ◙
      {0x1B, "\xe2\x86\x90"},  // ←
      {0x1F, "\xe2\x96\xbc"},  // ▼
      {0x41, "A"},
      {0x7E, "~"},
      {0x7F, "\xe2\x8c\x82"},  // ⌂
      {0x80, "\xc3\x87"},      // Ç
      {0x9E, "\xe2\x82\xa7"},  // ₧
      {0xB0, "\xe2\x96\x91"},  // ░
      {0xC9, "\xe2\x95\x94"},  // ╔
      {0xCD, "\xe2\x95\x90"},  // ═
      {0xDB, "\xe2\x96\x88"},  // █
      {0xE1, "\xc3\x9f"},      // ß
      {0xE6, "\xc2\xb5"},      // µ
      {0xFE, "\xe2\x96\xa0"},  // ■
      {0xFF, "\xc2\xa0"},      // no-break space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp437_glyph(c.byte), c.utf8) << static_cast<int>(c.byte);
  }
}

// Decodes one UTF-8 sequence of 1 to 3 bytes; -1 when malformed.
int code_point(const std::string& s) {
  auto byte = [&](std::size_t i) { return static_cast<uint8_t>(s[i]); };
  if (s.size() == 1 && byte(0) < 0x80) return byte(0);
  if (s.size() == 2 && (byte(0) & 0xE0) == 0xC0 && (byte(1) & 0xC0) == 0x80) {
    int c = (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    return c >= 0x80 ? c : -1;
  }
  if (s.size() == 3 && (byte(0) & 0xF0) == 0xE0 && (byte(1) & 0xC0) == 0x80 &&
      (byte(2) & 0xC0) == 0x80) {
    int c = (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    return c >= 0x800 ? c : -1;
  }
  return -1;
}

TEST(Cp437Glyph, EveryByteIsOneDistinctPrintableCharacter) {
  std::set<int> seen;
  for (int byte = 1; byte < 256; ++byte) {
    int c = code_point(cp437_glyph(static_cast<uint8_t>(byte)));
    EXPECT_GE(c, 0x20) << byte;
    EXPECT_FALSE(c >= 0x7F && c <= 0x9F) << byte;
    EXPECT_TRUE(seen.insert(c).second) << "twice: " << byte;
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(c, byte);
    }
  }
}

TEST(ByteModeCharacter, ReplacesEveryControlByte) {
  for (int byte = 0; byte < 256; ++byte) {
    uint8_t shown = byte_mode_character(static_cast<uint8_t>(byte));
    bool control = byte < 0x20 || (byte >= 0x7F && byte <= 0x9F);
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
