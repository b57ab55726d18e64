// Keys as the line editor sees them, and the decoding of a terminal's bytes
// into keys.
//
// A key is an int. 0 to 255 are the keys that deliver that code, as a PC
// keyboard does: characters, and control codes such as 13 (Enter), 8
// (Backspace) or 3 (Ctrl+C). Keys without a code of their own (arrows, Home,
// function keys) are numbered from 256.
//
// Terminal sequences understood (CSI is ESC [, SS3 is ESC O; a ";5" before
// the final byte is the Ctrl modifier):
//   CSI/SS3 A B C D            Up, Down, Right, Left
//   CSI 1;5C  CSI 1;5D         Ctrl+Right, Ctrl+Left (also SS3 5C/5D, SS3 c/d)
//   CSI/SS3 H, CSI 1~, CSI 7~  Home
//   CSI/SS3 F, CSI 4~, CSI 8~  End
//   CSI 1;5F  CSI 4;5~  CSI 8^ Ctrl+End
//   CSI 2~  CSI 3~             Ins, Del
//   CSI 5~  CSI 6~             PgUp, PgDn
//   SS3 P-S, CSI 11~-15~, 17~-21~, 23~, 24~, CSI [A-[E   F1-F12
//   ESC followed by a key      Alt with that key
// DEL (0x7F) is what Linux terminals send for Backspace: it decodes as 8.
// Any other sequence is swallowed whole as one unknown key. In a UTF-8
// locale a character's UTF-8 bytes decode as its code page 437 byte.
#pragma once

#include <cstddef>
#include <string_view>

namespace marl {

// The code a Ctrl+letter key delivers, e.g. ctrl_key('C') == 3.
constexpr int ctrl_key(char c) { return c & 0x1F; }

inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyTab = 9;
inline constexpr int kKeyLineFeed = 10;
inline constexpr int kKeyEnter = 13;
inline constexpr int kKeyEscape = 27;

enum : int {
  kKeyUp = 256,
  kKeyDown,
  kKeyLeft,
  kKeyRight,
  kKeyHome,
  kKeyEnd,
  kKeyPageUp,
  kKeyPageDown,
  kKeyInsert,
  kKeyDelete,
  kKeyCtrlLeft,
  kKeyCtrlRight,
  kKeyCtrlEnd,
  kKeyAlt,      // Alt with any key
  kKeyUnknown,  // a sequence of no key the editor knows
  kKeyF1,       // F1 to F12 follow in order
  kKeyF12 = kKeyF1 + 11,
};

// decode_key's key while the bytes may be the start of a longer sequence.
inline constexpr int kNeedMore = -1;

struct DecodedKey {
  int key;
  std::size_t length;  // bytes taken from the input
};

// The first key in bytes from a terminal. Unless complete, bytes that could
// still grow into a longer sequence give kNeedMore: the caller reads on (a
// lone Esc is told from the start of a sequence by nothing following in
// time) and decodes again with complete set once nothing more comes.
DecodedKey decode_key(std::string_view bytes, bool utf8, bool complete);

}  // namespace marl
