/*
 * Checks the decoding of terminal bytes into keys, both for a single call and for a stream. Three
 * tables call decode_key directly and compare the key and the number of bytes taken, since a wrong
 * length would spoil the key that follows. The last table goes through keys_of, which feeds the
 * bytes singly and carries the undecoded rest from one call to the next.
 */
#include "run/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marl {
namespace {

// All keys in bytes as the line editor's reader gets them: one byte at a
// time, and the rest decoded as complete once nothing more comes.
std::vector<int> keys_of(const std::string& bytes, bool utf8) {
  std::vector<int> keys;
  std::string pending;
  for (char byte : bytes) {
    pending += byte;
    // One byte can settle two keys, hence a loop: after ESC [ 1 a CR ends the broken sequence as
    // an unknown key of 3 bytes, and the CR left in pending then decodes as Enter. Empty pending
    // gives kNeedMore, which ends the loop.
    for (DecodedKey d = decode_key(pending, utf8, false); d.key != kNeedMore;
         d = decode_key(pending, utf8, false)) {
      keys.push_back(d.key);
      pending.erase(0, d.length);
    }
  }
  // With complete set, non-empty input gives a key of at least one byte, so this loop comes to an
  // end.
  while (!pending.empty()) {
    DecodedKey d = decode_key(pending, utf8, true);
    keys.push_back(d.key);
    pending.erase(0, d.length);
  }
  return keys;
}

// The function keys have gaps in their numbers: 15 gives kKeyF1 + 4 and 17 gives kKeyF1 + 5, with
// 16 left out. The literal for Alt+1 is split in two because a hex escape takes in all hex digits
// that follow, so "\x1b1" would be a single escape.
TEST(DecodeKey, FirstKeyOfTheBytes) {
  struct Case {
    std::string bytes;
    int key;
    std::size_t length;
  } cases[] = {
      {"a", 'a', 1},
      {"\r", kKeyEnter, 1},
      {"\x03", ctrl_key('C'), 1},
      {"\x08", kKeyBackspace, 1},
      {"\x7f", kKeyBackspace, 1},  // what Linux terminals send for Backspace
      {"\x1c", ctrl_key('\\'), 1},
      {"\x1d", ctrl_key(']'), 1},
      {"\x1b[A", kKeyUp, 3},
      {"\x1bOB", kKeyDown, 3},
      {"\x1b[C", kKeyRight, 3},
      {"\x1bOD", kKeyLeft, 3},
      {"\x1b[H", kKeyHome, 3},
      {"\x1bOH", kKeyHome, 3},
      {"\x1b[1~", kKeyHome, 4},
      {"\x1b[7~", kKeyHome, 4},
      {"\x1b[F", kKeyEnd, 3},
      {"\x1bOF", kKeyEnd, 3},
      {"\x1b[4~", kKeyEnd, 4},
      {"\x1b[8~", kKeyEnd, 4},
      {"\x1b[2~", kKeyInsert, 4},
      {"\x1b[3~", kKeyDelete, 4},
      {"\x1b[5~", kKeyPageUp, 4},
      {"\x1b[6~", kKeyPageDown, 4},
      {"\x1b[1;5C", kKeyCtrlRight, 6},
      {"\x1b[1;5D", kKeyCtrlLeft, 6},
      {"\x1bO5C", kKeyCtrlRight, 4},
      {"\x1bOd", kKeyCtrlLeft, 3},
      {"\x1b[1;5F", kKeyCtrlEnd, 6},
      {"\x1b[4;5~", kKeyCtrlEnd, 6},
      {"\x1b[8^", kKeyCtrlEnd, 4},
      {"\x1bOP", kKeyF1, 3},
      {"\x1bOS", kKeyF1 + 3, 3},
      {"\x1b[11~", kKeyF1, 5},
      {"\x1b[15~", kKeyF1 + 4, 5},
      {"\x1b[17~", kKeyF1 + 5, 5},
      {"\x1b[21~", kKeyF1 + 9, 5},
      {"\x1b[23~", kKeyF1 + 10, 5},
      {"\x1b[24~", kKeyF12, 5},
      {"\x1b[[A", kKeyF1, 4},
      {"\x1b[[E", kKeyF1 + 4, 4},
      {"\x1bx", kKeyAlt, 2},
      {"\x1b"
       "1",
       kKeyAlt, 2},
      {"\x1b\x1b[A", kKeyEscape, 1},  // Esc twice: the first on its own
      // Known keys with modifiers the editor has no use for.
      {"\x1b[1;3D", kKeyUnknown, 6},  // Alt+Left
      {"\x1b[1;5A", kKeyUnknown, 6},  // Ctrl+Up
      {"\x1b[1;2P", kKeyUnknown, 6},  // Shift+F1
      {"\x1b[3;5~", kKeyUnknown, 6},  // Ctrl+Del
      // Unknown sequences go whole, with what follows left alone.
      {"\x1b[Z", kKeyUnknown, 3},
      {"\x1b[99~x", kKeyUnknown, 5},
      {"\x1b[?1;2cx", kKeyUnknown, 7},
      {"\x1b[1;2;3~", kKeyUnknown, 8},
      {"\x1b[2 qx", kKeyUnknown, 5},
      {"\x1b[1\r", kKeyUnknown, 3},  // broken off: CR is the next key
      {"\x1b[Dx", kKeyLeft, 3},
  };
  for (const Case& c : cases) {
    // Decoded with complete unset: each of these inputs must be settled by its own bytes, without
    // waiting for more.
    DecodedKey d = decode_key(c.bytes, true, false);
    // PrintToString keeps the control bytes readable in a failure message.
    EXPECT_EQ(d.key, c.key) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(d.length, c.length) << ::testing::PrintToString(c.bytes);
  }
}

// Each input is decoded twice, first as a prefix that may grow and then as all there is. Esc
// followed by the first byte of a two-byte character waits too, because the Alt case decodes the
// rest by the same rules.
TEST(DecodeKey, PrefixWaitsForMoreUnlessComplete) {
  struct Case {
    std::string bytes;
    int key_when_complete;
  } cases[] = {
      {"\x1b", kKeyEscape},    {"\x1b[", kKeyUnknown},
      {"\x1bO", kKeyUnknown},  {"\x1b[1;5", kKeyUnknown},
      {"\x1b[[", kKeyUnknown}, {"\xe2\x96", kKeyUnknown},
      {"\x1b\xc3", kKeyAlt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_key(c.bytes, true, false).key, kNeedMore)
        << ::testing::PrintToString(c.bytes);
    DecodedKey d = decode_key(c.bytes, true, true);
    EXPECT_EQ(d.key, c.key_when_complete) << ::testing::PrintToString(c.bytes);
    // The whole prefix must be taken, or its tail would turn up as typed characters.
    EXPECT_EQ(d.length, c.bytes.size()) << ::testing::PrintToString(c.bytes);
  }
  // Empty input has no key even when complete, so a caller must test for it before decoding, as
  // keys_of does.
  EXPECT_EQ(decode_key("", true, true).key, kNeedMore);
}

// A bad character gives up only the bytes before the one that broke it: in "\xc3x" one byte is
// taken and the x remains a key. The house comes back as 0x7F, the code page byte, whereas a raw
// 0x7F from the terminal is Backspace.
TEST(DecodeKey, Utf8CharactersAreTheirCodePage437Bytes) {
  struct Case {
    std::string bytes;
    bool utf8;
    int key;
    std::size_t length;
  } cases[] = {
      {"\xc3\xa9", true, 0x82, 2},             // e acute
      {"\xe2\x96\x88", true, 0xDB, 3},         // full block
      {"\xe2\x8c\x82", true, 0x7F, 3},         // house
      {"\xc2\xa0", true, 0xFF, 2},             // no-break space
      {"\xe2\x82\xac", true, kKeyUnknown, 3},  // euro sign: not in the page
      {"\xe2\x98\xba", true, kKeyUnknown, 3},  // the smiley of 0x01 is no key
      {"\xff", true, kKeyUnknown, 1},
      {"\xa9", true, kKeyUnknown, 1},
      {"\xc3x", true, kKeyUnknown, 1},
      {"\xc3\xa9", false, 0xC3, 1},  // not a UTF-8 locale: bytes as they are
      {"\x9b", false, 0x9B, 1},
  };
  for (const Case& c : cases) {
    DecodedKey d = decode_key(c.bytes, c.utf8, false);
    EXPECT_EQ(d.key, c.key) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(d.length, c.length) << ::testing::PrintToString(c.bytes);
  }
}

// A lone Esc at the end becomes a key only in the final complete pass. In "\x1b[15;2~" modifier 2
// makes the key unknown, yet all 7 bytes go, so the Delete after it is still recognised.
TEST(DecodeKey, KeysArrivingByteByByte) {
  struct Case {
    std::string bytes;
    std::vector<int> keys;
  } cases[] = {
      {"lo\x1b[Drd\r", {'l', 'o', kKeyLeft, 'r', 'd', kKeyEnter}},
      {"\x1b[1;5Dx\x1b", {kKeyCtrlLeft, 'x', kKeyEscape}},
      {"a\x1bOPb\x7f", {'a', kKeyF1, 'b', kKeyBackspace}},
      {"\x1b[15;2~\x1b[3~", {kKeyUnknown, kKeyDelete}},
      {"caf\xc3\xa9\r", {'c', 'a', 'f', 0x82, kKeyEnter}},
      {"\x1b[", {kKeyUnknown}},
      {"\x1b\x1b", {kKeyEscape, kKeyEscape}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keys_of(c.bytes, true), c.keys)
        << ::testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace marl
