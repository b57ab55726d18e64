// What the terminal sends, kept apart from the system calls
// (terminal_posix.cc): the SGR of an attribute, the cursor report in the
// answers, and the drawing operations, which only gather sequences in the
// output buffer; characters go out as their code page 437 glyphs
// (base/cp437.h).
#include "run/terminal.h"

#include <algorithm>
#include <cctype>

#include "base/cp437.h"

namespace marl {
namespace {

// The PC palette counts blue, green, red in its low three bits; ANSI counts
// red, green, blue.
int ansi_colour(int pc_colour) {
  return (pc_colour & 1) << 2 | (pc_colour & 2) | (pc_colour & 4) >> 2;
}

std::string cursor_to(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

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
