// What the terminal sends, kept apart from the system calls
// (terminal_posix.cc): the glyphs of code page 437 as UTF-8, the SGR of an
// attribute, the cursor report in the answers, and the drawing operations,
// which only gather sequences in the output buffer.
#include "run/terminal.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace marl {
namespace {

// Code points of the code page 437 glyphs, in byte order.
constexpr std::array<uint16_t, 256> kCp437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

std::string utf8_of(uint16_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// The PC palette counts blue, green, red in its low three bits; ANSI counts
// red, green, blue.
int ansi_colour(int pc_colour) {
  return (pc_colour & 1) << 2 | (pc_colour & 2) | (pc_colour & 4) >> 2;
}

std::string cursor_to(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

const std::string& cp437_glyph(uint8_t byte) {
  static const std::array<std::string, 256> glyphs = [] {
    std::array<std::string, 256> table;
    for (int i = 0; i < 256; ++i) table[i] = utf8_of(kCp437[i]);
    return table;
  }();
  return glyphs[byte];
}

uint8_t byte_mode_character(uint8_t byte) {
  if (byte == 0x00) return ' ';
  if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) {
    return '?';
  }
  return byte;
}

std::string attribute_sgr(uint8_t attribute) {
  int foreground = ansi_colour(attribute & 0x07);
  int background = ansi_colour((attribute >> 4) & 0x07);
  bool bright = (attribute & 0x08) != 0;
  std::string out = "\x1b[0;";
  if (attribute & 0x80) out += "5;";
  out += std::to_string((bright ? 90 : 30) + foreground);
  out += ";" + std::to_string(40 + background) + "m";
  return out;
}

bool take_cursor_report(std::string& input, int& row, int& column) {
  for (std::size_t start = input.find('\x1b'); start != std::string::npos;
       start = input.find('\x1b', start + 1)) {
    std::size_t i = start + 1;
    if (i >= input.size() || input[i] != '[') continue;
    int numbers[2] = {0, 0};
    bool ok = true;
    for (int n = 0; n < 2 && ok; ++n) {
      std::size_t digits = ++i;
      while (i < input.size() &&
             std::isdigit(static_cast<unsigned char>(input[i])) != 0 &&
             i - digits < 5) {
        numbers[n] = numbers[n] * 10 + (input[i] - '0');
        ++i;
      }
      char end = n == 0 ? ';' : 'R';
      ok = i > digits && i < input.size() && input[i] == end;
    }
    if (!ok) continue;
    row = numbers[0];
    column = numbers[1];
    input.erase(start, i + 1 - start);
    return true;
  }
  return false;
}

void Terminal::begin_output() {
  if (started_) return;
  started_ = true;
  out_ += "\x1b[?25l";
  cursor_visible_ = false;
}

void Terminal::put(int row, int column, uint8_t character, uint8_t attribute) {
  begin_output();
  if (!cursor_is(row, column)) out_ += cursor_to(row, column);
  if (sgr_ != attribute) {
    out_ += attribute_sgr(attribute);
    sgr_ = attribute;
  }
  if (utf8_) {
    out_ += cp437_glyph(character);
  } else {
    out_ += static_cast<char>(byte_mode_character(character));
  }
  cursor_row_ = row;
  cursor_column_ = column + 1;
}

void Terminal::clear(uint8_t attribute) {
  begin_output();
  if (sgr_ != attribute) {
    out_ += attribute_sgr(attribute);
    sgr_ = attribute;
  }
  out_ += "\x1b[2J\x1b[1;1H";
  cursor_row_ = 1;
  cursor_column_ = 1;
}

void Terminal::scroll_text_area(uint8_t attribute) {
  int rows = height_ - 1;
  if (rows < 1) return;
  begin_output();
  // The new row takes the background of the current SGR.
  if (sgr_ != attribute) {
    out_ += attribute_sgr(attribute);
    sgr_ = attribute;
  }
  if (rows == 1) {
    // A scroll region needs two rows at least.
    out_ += cursor_to(1, 1) + "\x1b[2K";
    cursor_row_ = 1;
    cursor_column_ = 1;
    return;
  }
  out_ += "\x1b[1;" + std::to_string(rows) + "r" + cursor_to(rows, 1) +
          "\x1b"
          "D"
          "\x1b[r";
  // Resetting the region homes the cursor on most terminals, not all.
  cursor_row_ = 0;
  cursor_column_ = 0;
}

void Terminal::move_cursor(int row, int column) {
  if (cursor_is(row, column)) return;
  column = std::min(column, width_);
  out_ += cursor_to(row, column);
  cursor_row_ = row;
  cursor_column_ = column;
}

bool Terminal::cursor_is(int row, int column) const {
  return cursor_row_ != 0 && cursor_row_ == row && cursor_column_ == column;
}

void Terminal::bell() { out_ += '\a'; }

void Terminal::show_cursor(bool visible) {
  started_ = true;
  out_ += visible ? "\x1b[?25h" : "\x1b[?25l";
  cursor_visible_ = visible;
}

void Terminal::forget_state() {
  cursor_row_ = 0;
  cursor_column_ = 0;
  sgr_ = -1;
  started_ = false;
  cursor_visible_ = true;
}

void Terminal::set_cursor_shape(CursorShape shape) {
  if (shape == shape_) return;
  started_ = true;
  switch (shape) {
    case CursorShape::standard:
      out_ += "\x1b[0 q";
      break;
    case CursorShape::underline:
      out_ += "\x1b[4 q";
      break;
    case CursorShape::block:
      out_ += "\x1b[2 q";
      break;
  }
  shape_ = shape;
}

}  // namespace marl
