/*
 * Checks the glyph table of code page 437 from two sides. The first test compares chosen bytes
 * with their exact UTF-8. The second decodes the glyphs of bytes 1 to 255 with a small strict
 * decoder and asks that each be one printable character that no other byte shares, with printable
 * ASCII standing for itself.
 */
#include "base/cp437.h"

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
int code_point(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<uint8_t>(s[i]); };
  if (s.size() == 1 && byte(0) < 0x80) return byte(0);
  if (s.size() == 2 && (byte(0) & 0xE0) == 0xC0 && (byte(1) & 0xC0) == 0x80) {
    int c = (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    // Refuses an overlong form: C1 81 would give 0x41, which belongs in a single byte.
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
  // Starts at 1 because byte 0 shows as a blank, as 0x20 does, and would count as a repeat.
  for (int byte = 1; byte < 256; ++byte) {
    int c = code_point(cp437_glyph(static_cast<uint8_t>(byte)));
    EXPECT_GE(c, 0x20) << byte;
    // DEL and the C1 controls are not printable; 0xA0, the glyph of 0xFF, lies just past them.
    EXPECT_FALSE(c >= 0x7F && c <= 0x9F) << byte;
    EXPECT_TRUE(seen.insert(c).second) << "twice: " << byte;
    if (byte >= 0x20 && byte < 0x7F) {
      EXPECT_EQ(c, byte);
    }
  }
}

}  // namespace
}  // namespace marl
