/*
 * Turns shown text into changes of a cell grid and a cursor, mirrored onto a terminal if there is
 * one, or into plain bytes for standard output. The choice falls in show: the redirected path
 * counts its own column and leaves grid and cursor alone, while the screen path settles the
 * cursor, applies the fit rule and hands the bytes one at a time to act_on. A column of width + 1
 * means that a wrap is pending; it is carried out when more text or a line end follows. Flushing
 * comes last, because it places the terminal's cursor where the console's ended up.
 */
#include "run/console.h"

#include <algorithm>

#include "errors/errors.h"
#include "run/process.h"
#include "run/terminal.h"

namespace marl {
namespace {

// Control bytes that the console acts on inside a shown text.
constexpr uint8_t kBell = 7;
constexpr uint8_t kTab = 9;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kHome = 11;
constexpr uint8_t kClear = 12;
constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kCursorRight = 28;
constexpr uint8_t kCursorLeft = 29;
constexpr uint8_t kCursorUp = 30;
constexpr uint8_t kCursorDown = 31;

std::unique_ptr<Console> g_console;

}  // namespace

// The grid is sized from the clamped members, not the raw arguments, so width_ and height_ must
// stay declared before cells_. A width of 0 gives one column.
Console::Console(int width, int height, Terminal* terminal,
                 bool output_redirected)
    : width_(std::clamp(width, 1, 255)),
      height_(std::clamp(height, 1, 255)),
      terminal_(terminal),
      output_redirected_(output_redirected),
      cells_(static_cast<std::size_t>(width_ * height_)) {}

// Row and column count from 1. The bounds check covers the whole grid, not the row: with width 80,
// row 1 column 81 is index 80, the first cell of row 2. Callers must therefore resolve a pending
// wrap first.
Cell& Console::at(int row, int column) {
  return cells_.at(static_cast<std::size_t>((row - 1) * width_ + column - 1));
}

const Cell& Console::cell(int row, int column) const {
  return cells_.at(static_cast<std::size_t>((row - 1) * width_ + column - 1));
}

Text Console::row_text(int row) const {
  Text text;
  for (int column = 1; column <= width_; ++column) {
    text += static_cast<char>(cell(row, column).character);
  }
  return text;
}

// The cursor is asked for only here, the first time it is needed before any
// clear_screen: a run that clears first never waits for the terminal.
void Console::know_cursor() {
  if (cursor_known_) return;
  cursor_known_ = true;
  int row = 0;
  int column = 0;
  if (terminal_ != nullptr && terminal_->query_cursor(row, column)) {
    row_ = std::clamp(row, 1, height_);
    column_ = std::clamp(column, 1, width_);
  } else {
    row_ = height_;
    column_ = 1;
  }
  // Text must not start on the row that does not scroll, so the cursor goes up one row and the
  // text area scrolls to free a blank row for it. The column is kept.
  if (row_ == height_ && height_ > 1) {
    row_ = height_ - 1;
    scroll_text_area();
  }
}

int Console::row() {
  know_cursor();
  return row_;
}

int Console::column() {
  know_cursor();
  return column_;
}

void Console::set_cursor(int row, int column) {
  row_ = std::clamp(row, 1, height_);
  // One column past the edge is allowed, so that a caller can put back a pending wrap.
  column_ = std::clamp(column, 1, width_ + 1);
  cursor_known_ = true;
}

void Console::clear_cells() {
  std::fill(cells_.begin(), cells_.end(), Cell{0x20, attribute_});
  row_ = 1;
  column_ = 1;
  cursor_known_ = true;
  if (terminal_ != nullptr) terminal_->clear(attribute_);
}

void Console::clear_screen() {
  clear_cells();
  flush();
}

void Console::set_colour(int foreground) {
  if (foreground < 0 || foreground > 31) raise_error(kIllegalFunctionCall);
  foreground_ = foreground;
  // Foregrounds 16 to 31 are colours 0 to 15 with the blink bit, and backgrounds wrap at 8.
  // Foreground 20 on background 0 gives 4 + 128 = 0x84; foreground 3 on background 9 gives 16 + 3
  // = 0x13.
  attribute_ = static_cast<uint8_t>((background_ % 8) * 16 + foreground_ % 16 +
                                    (foreground_ >= 16 ? 128 : 0));
}

void Console::set_colour(int foreground, int background) {
  if (background < 0 || background > 15) raise_error(kIllegalFunctionCall);
  // Both values are checked before either is stored, so a refused call leaves the colours as they
  // were.
  if (foreground < 0 || foreground > 31) raise_error(kIllegalFunctionCall);
  background_ = background;
  set_colour(foreground);
}

void Console::scroll_text_area() {
  int last = height_ - 1;
  if (last < 1) return;
  auto row_start = [&](int row) {
    return cells_.begin() + static_cast<std::ptrdiff_t>((row - 1) * width_);
  };
  // The ranges overlap, which a forward copy allows because the destination starts before the
  // source.
  std::copy(row_start(2), row_start(last + 1), row_start(1));
  std::fill(row_start(last), row_start(last + 1), Cell{0x20, attribute_});
  if (terminal_ != nullptr) terminal_->scroll_text_area(attribute_);
}

void Console::screen_line_end() {
  column_ = 1;
  // With a single row there is no text area: the row is simply reused.
  if (height_ == 1) return;
  if (row_ < height_ - 1) {
    ++row_;
  } else {
    row_ = height_ - 1;
    scroll_text_area();
  }
}

void Console::put_character(uint8_t byte) {
  at(row_, column_) = Cell{byte, attribute_};
  if (terminal_ != nullptr) terminal_->put(row_, column_, byte, attribute_);
  ++column_;
}

// Cursor moves stop at the edges of the screen; down stops at the text
// area's last row, as a line end would.
void Console::act_on(uint8_t byte) {
  switch (byte) {
    case kBell:
      if (terminal_ != nullptr) terminal_->bell();
      break;
    case kTab:
      // A tab writes at least one blank, then runs to the next column of the form 8n + 1 or to the
      // end of the row. From column 1 it stops at 9; from 73 it stops at 81, a pending wrap.
      do {
        put_character(0x20);
      } while (column_ <= width_ && (column_ - 1) % 8 != 0);
      break;
    case kLineFeed:
    case kCarriageReturn:
      screen_line_end();
      break;
    case kHome:
      row_ = 1;
      column_ = 1;
      break;
    case kClear:
      clear_cells();
      break;
    case kCursorRight:
      column_ = std::min(column_ + 1, width_);
      break;
    case kCursorLeft:
      column_ = std::max(column_ - 1, 1);
      break;
    case kCursorUp:
      row_ = std::max(row_ - 1, 1);
      break;
    case kCursorDown:
      if (row_ < height_ - 1) ++row_;
      break;
    default:
      put_character(byte);
  }
}

void Console::show_on_screen(const Text& text, bool fit) {
  know_cursor();
  int remaining = std::max(0, width_ - column_ + 1);
  // At column 1 a line end would gain no room and leave an empty row, so a long text starts there
  // and wraps as it goes.
  if (fit && text_length(text) > remaining && column_ != 1) screen_line_end();
  for (char c : text) {
    // The wrap is done before the byte, not after the last one, so a text that exactly fills a row
    // can still be followed by a line end without an empty row.
    if (column_ == width_ + 1) screen_line_end();
    act_on(static_cast<uint8_t>(c));
  }
}

void Console::show_redirected(const Text& text, bool line, bool fit) {
  std::string out;
  // No wrap is inserted here, so the column can run far past the width; the remaining room is then
  // held at 0.
  int remaining = std::max(0, width_ - redirected_column_ + 1);
  if (fit && text_length(text) > remaining && redirected_column_ != 1) {
    out += "\r\n";
    redirected_column_ = 1;
  }
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      redirected_column_ = 1;
    } else {
      out += c;
      ++redirected_column_;
    }
  }
  if (line) {
    out += "\r\n";
    redirected_column_ = 1;
  }
  if (held_) {
    held_redirected_ += out;
  } else if (capture_ != nullptr) {
    *capture_ += out;
  } else if (!out.empty()) {
    write_standard_output_unchecked(out);
  }
}

void Console::show(const Text& text, bool line, bool fit) {
  if (output_redirected_) {
    show_redirected(text, line, fit);
    return;
  }
  show_on_screen(text, fit);
  if (line) screen_line_end();
  flush();
}

void Console::show_text(const Text& text) { show(text, false, true); }

void Console::show_line(const Text& text) { show(text, true, true); }

void Console::show_text_here(const Text& text) { show(text, false, false); }

void Console::line_end() { show_line(Text()); }

void Console::take_back_cursor(int row, int column) {
  set_cursor(row, column);
  // Leaving the bottom row also sets the column to 1, so the given column survives only on the
  // rows above.
  if (row_ == height_) screen_line_end();
  flush();
}

void Console::put_cell(int row, int column, Cell cell) {
  at(row, column) = cell;
  if (terminal_ != nullptr) {
    terminal_->put(row, column, cell.character, cell.attribute);
  }
}

void Console::bell() {
  if (terminal_ != nullptr) terminal_->bell();
}

void Console::show_cursor(bool visible) {
  if (terminal_ == nullptr) return;
  flush();
  terminal_->show_cursor(visible);
  terminal_->flush();
}

// A pending wrap cannot be reached by a cursor move: the last character of
// the row is written again, which leaves the terminal in that very state.
void Console::park_terminal_cursor() {
  // While the cursor is unknown, row_ and column_ are mere defaults, and moving the terminal there
  // would lose its real position.
  if (terminal_ == nullptr || !cursor_known_) return;
  if (column_ <= width_) {
    terminal_->move_cursor(row_, column_);
  } else if (!terminal_->cursor_is(row_, column_)) {
    const Cell& last = cell(row_, width_);
    terminal_->put(row_, width_, last.character, last.attribute);
  }
}

void Console::flush() {
  if (terminal_ == nullptr || held_) return;
  park_terminal_cursor();
  terminal_->flush();
}

void Console::hold_output() { held_ = true; }

void Console::release_output() {
  if (!held_) return;
  // The flag must drop before the flush below, which does nothing while output is held.
  held_ = false;
  std::string waiting;
  // Swapping empties the buffer, so a later hold starts with nothing left over from this one.
  waiting.swap(held_redirected_);
  if (capture_ != nullptr) {
    *capture_ += waiting;
  } else if (!waiting.empty()) {
    write_standard_output_unchecked(waiting);
  }
  flush();
}

Console& console() {
  if (!g_console) g_console = std::make_unique<Console>(80, 25, nullptr, false);
  return *g_console;
}

void set_console(std::unique_ptr<Console> console) {
  // The previous console is destroyed here, so references obtained earlier from console() must not
  // be used afterwards.
  g_console = std::move(console);
}

}  // namespace marl
