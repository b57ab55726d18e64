#include "run/keys.h"

#include <cstdint>
#include <string>

#include "base/cp437.h"

namespace marl {
namespace {

// Longer than any key sends: a run-away sequence is cut off and swallowed.
constexpr std::size_t kLongestSequence = 32;

constexpr int kCtrlModifier = 5;

uint8_t byte_at(std::string_view bytes, std::size_t i) {
  return static_cast<uint8_t>(bytes[i]);
}

// What is left when the input stops early: a prefix that may still grow, or
// (complete) one unknown key made of all of it.
DecodedKey cut_short(std::string_view bytes, bool complete) {
  if (complete || bytes.size() >= kLongestSequence) {
    return {kKeyUnknown, bytes.size()};
  }
  return {kNeedMore, 0};
}

// At most two numbers separated by ';', e.g. "1;5"; missing numbers are 0.
struct Parameters {
  bool ok = true;
  int count = 0;
  int n[2] = {0, 0};
};

Parameters parameters_of(std::string_view text) {
  Parameters p;
  if (text.empty()) return p;
  p.count = 1;
  for (char c : text) {
    if (c == ';') {
      if (p.count == 2) p.ok = false;
      p.count = 2;
    } else if (c >= '0' && c <= '9') {
      int& n = p.n[p.count - 1];
      if (n < 1000) n = n * 10 + (c - '0');
    } else {
      p.ok = false;  // private forms (?, <, =, >) are no keys
    }
  }
  return p;
}

int with_modifier(int modifier, int plain, int ctrl) {
  if (modifier == 1) return plain;
  if (modifier == kCtrlModifier) return ctrl;
  return kKeyUnknown;
}

// CSI or SS3 with a letter as final byte: arrows, Home, End, F1-F4. The
// modifier stands as "1;m" after CSI, as "m" alone after SS3.
int letter_key(bool ss3, const Parameters& p, char final) {
  int modifier = 1;
  if (p.count == 2) {
    if (p.n[0] != 1 && p.n[0] != 0) return kKeyUnknown;
    modifier = p.n[1];
  } else if (p.count == 1) {
    modifier = ss3 ? p.n[0] : (p.n[0] == 1 ? 1 : 0);
  }
  switch (final) {
    case 'A':
      return with_modifier(modifier, kKeyUp, kKeyUnknown);
    case 'B':
      return with_modifier(modifier, kKeyDown, kKeyUnknown);
    case 'C':
      return with_modifier(modifier, kKeyRight, kKeyCtrlRight);
    case 'D':
      return with_modifier(modifier, kKeyLeft, kKeyCtrlLeft);
    case 'H':
      return with_modifier(modifier, kKeyHome, kKeyUnknown);
    case 'F':
      return with_modifier(modifier, kKeyEnd, kKeyCtrlEnd);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return with_modifier(modifier, kKeyF1 + (final - 'P'), kKeyUnknown);
    case 'c':  // rxvt
      return ss3 && p.count == 0 ? kKeyCtrlRight : kKeyUnknown;
    case 'd':
      return ss3 && p.count == 0 ? kKeyCtrlLeft : kKeyUnknown;
    default:
      return kKeyUnknown;
  }
}

// CSI n ~ (VT220 editing and function keys), with ";m" for a modifier.
int tilde_key(const Parameters& p) {
  int modifier = p.count == 2 ? p.n[1] : 1;
  switch (p.n[0]) {
    case 1:
    case 7:
      return with_modifier(modifier, kKeyHome, kKeyUnknown);
    case 4:
    case 8:
      return with_modifier(modifier, kKeyEnd, kKeyCtrlEnd);
    case 2:
      return with_modifier(modifier, kKeyInsert, kKeyUnknown);
    case 3:
      return with_modifier(modifier, kKeyDelete, kKeyUnknown);
    case 5:
      return with_modifier(modifier, kKeyPageUp, kKeyUnknown);
    case 6:
      return with_modifier(modifier, kKeyPageDown, kKeyUnknown);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return with_modifier(modifier, kKeyF1 + p.n[0] - 11, kKeyUnknown);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return with_modifier(modifier, kKeyF1 + 5 + p.n[0] - 17, kKeyUnknown);
    case 23:
    case 24:
      return with_modifier(modifier, kKeyF1 + 10 + p.n[0] - 23, kKeyUnknown);
    default:
      return kKeyUnknown;
  }
}

// bytes starts with ESC [ or ESC O.
DecodedKey decode_sequence(std::string_view bytes, bool complete) {
  bool ss3 = bytes[1] == 'O';
  // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
  if (!ss3 && bytes.size() >= 3 && bytes[2] == '[') {
    if (bytes.size() < 4) return cut_short(bytes, complete);
    char final = bytes[3];
    int key =
        final >= 'A' && final <= 'E' ? kKeyF1 + (final - 'A') : kKeyUnknown;
    return {key, 4};
  }
  std::size_t i = 2;
  while (i < bytes.size() && byte_at(bytes, i) >= 0x30 &&
         byte_at(bytes, i) <= 0x3F) {
    ++i;
  }
  std::size_t parameters_end = i;
  while (i < bytes.size() && byte_at(bytes, i) >= 0x20 &&
         byte_at(bytes, i) <= 0x2F) {
    ++i;
  }
  if (i >= bytes.size()) return cut_short(bytes, complete);
  uint8_t final = byte_at(bytes, i);
  // A byte that cannot be in a sequence ends it; that byte is a key of its
  // own.
  if (final < 0x40 || final > 0x7E) return {kKeyUnknown, i};
  DecodedKey result{kKeyUnknown, i + 1};
  if (i != parameters_end) return result;  // intermediate bytes: no key
  Parameters p = parameters_of(bytes.substr(2, parameters_end - 2));
  if (!p.ok) return result;
  if (final == '~' && !ss3) {
    result.key = tilde_key(p);
  } else if (final == '^' && !ss3) {
    // rxvt's Ctrl+End.
    if (p.count == 1 && (p.n[0] == 4 || p.n[0] == 8)) result.key = kKeyCtrlEnd;
  } else {
    result.key = letter_key(ss3, p, static_cast<char>(final));
  }
  return result;
}

DecodedKey decode_escape(std::string_view bytes, bool utf8, bool complete) {
  if (bytes.size() == 1) {
    return complete ? DecodedKey{kKeyEscape, 1} : DecodedKey{kNeedMore, 0};
  }
  // Esc pressed twice in a row: the first one is a key of its own.
  if (bytes[1] == '\x1b') return {kKeyEscape, 1};
  if (bytes[1] == '[' || bytes[1] == 'O') {
    return decode_sequence(bytes, complete);
  }
  DecodedKey alt = decode_key(bytes.substr(1), utf8, complete);
  if (alt.key == kNeedMore) return alt;
  return {kKeyAlt, alt.length + 1};
}

int utf8_length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The code page 437 byte whose glyph the UTF-8 character is. The glyphs of
// 0x01-0x1F are not taken back: their codes are control keys.
DecodedKey decode_utf8(std::string_view bytes, bool complete) {
  std::size_t length = static_cast<std::size_t>(utf8_length(byte_at(bytes, 0)));
  if (length == 0) return {kKeyUnknown, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return cut_short(bytes, complete);
    if ((byte_at(bytes, i) & 0xC0) != 0x80) return {kKeyUnknown, i};
  }
  std::string_view character = bytes.substr(0, length);
  for (int code = 0x7F; code <= 0xFF; ++code) {
    if (cp437_glyph(static_cast<uint8_t>(code)) == character) {
      return {code, length};
    }
  }
  return {kKeyUnknown, length};
}

}  // namespace

DecodedKey decode_key(std::string_view bytes, bool utf8, bool complete) {
  if (bytes.empty()) return {kNeedMore, 0};
  uint8_t first = byte_at(bytes, 0);
  if (first == 0x1B) return decode_escape(bytes, utf8, complete);
  if (first == 0x7F) return {kKeyBackspace, 1};
  if (first < 0x80 || !utf8) return {first, 1};
  return decode_utf8(bytes, complete);
}

}  // namespace marl
