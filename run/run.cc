// The run, the portable part: the state a run shares, the console and the
// sequences its terminal is sent, keys and the line editor, the typed line,
// and the run's start and its one end. The system calls under them are in
// run_posix.cc; the headers say what each part does (console.h,
// terminal.h, keys.h, line_editor.h, line_input.h, run_control.h).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cp437.h"
#include "base/host_file.h"
#include "base/locked_section.h"
#include "base/made_files.h"
#include "base/number.h"
#include "base/text.h"
#include "errors/errors.h"
#include "run/console.h"
#include "run/keys.h"
#include "run/line_editor.h"
#include "run/line_input.h"
#include "run/process.h"
#include "run/run_control.h"
#include "run/run_state.h"
#include "run/standard_output.h"
#include "run/terminal.h"

namespace marl {

// ---------------------------------------------------------------------------
// The run's state: one object (run_state.h).
namespace {

RunState g_run;

}  // namespace

RunState& run_state() { return g_run; }

// ---------------------------------------------------------------------------
// The console: the grid of cells, mirrored onto the terminal.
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

}  // namespace

Console::Console(int width, int height, Terminal* terminal,
                 bool output_redirected)
    : width_(std::clamp(width, 1, 255)),
      height_(std::clamp(height, 1, 255)),
      terminal_(terminal),
      output_redirected_(output_redirected),
      cells_(static_cast<std::size_t>(width_ * height_)) {}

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
  attribute_ = static_cast<uint8_t>((background_ % 8) * 16 + foreground_ % 16 +
                                    (foreground_ >= 16 ? 128 : 0));
}

void Console::set_colour(int foreground, int background) {
  if (background < 0 || background > 15) raise_error(kIllegalFunctionCall);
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
  if (fit && text_length(text) > remaining && column_ != 1) screen_line_end();
  for (char c : text) {
    if (column_ == width_ + 1) screen_line_end();
    act_on(static_cast<uint8_t>(c));
  }
}

void Console::show_redirected(const Text& text, bool line, bool fit) {
  std::string out;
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
  held_ = false;
  std::string waiting;
  waiting.swap(held_redirected_);
  if (capture_ != nullptr) {
    *capture_ += waiting;
  } else if (!waiting.empty()) {
    write_standard_output_unchecked(waiting);
  }
  flush();
}

Console& console() {
  if (!g_run.console) {
    g_run.console = std::make_unique<Console>(80, 25, nullptr, false);
  }
  return *g_run.console;
}

void set_console(std::unique_ptr<Console> console) {
  g_run.console = std::move(console);
}

// ---------------------------------------------------------------------------
// What the terminal is sent: the SGR of an attribute, the cursor report in
// the answers, and the drawing operations, which only gather sequences in
// the output buffer; characters go out as their code page 437 glyphs.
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

// ---------------------------------------------------------------------------
// Keys: a terminal's bytes decoded into keys.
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

// ---------------------------------------------------------------------------
// The line editor's state, one key at a time.
namespace {

bool in_word(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

void mark(Edit& edit, int from, int to) {
  if (from >= to) return;
  if (edit.redraw_from == edit.redraw_to) {
    edit.redraw_from = from;
    edit.redraw_to = to;
    return;
  }
  edit.redraw_from = std::min(edit.redraw_from, from);
  edit.redraw_to = std::max(edit.redraw_to, to);
}

}  // namespace

void LineEditor::put_character(char c, Edit& edit) {
  int old_length = length();
  if (insert_ || position_ == old_length) {
    if (old_length >= kMaxLength) {
      edit.bell = true;
      return;
    }
    line_.insert(static_cast<std::size_t>(position_), 1, c);
    mark(edit, position_, length());
  } else {
    line_[static_cast<std::size_t>(position_)] = c;
    mark(edit, position_, position_ + 1);
  }
  ++position_;
}

void LineEditor::delete_at(int position, Edit& edit) {
  int old_length = length();
  line_.erase(static_cast<std::size_t>(position), 1);
  mark(edit, position, old_length);
}

void LineEditor::erase_from(int position, Edit& edit) {
  mark(edit, position, length());
  line_.resize(static_cast<std::size_t>(position));
  position_ = position;
}

void LineEditor::word_left() {
  int p = position_;
  while (p > 0 && !in_word(line_[p - 1])) --p;
  while (p > 0 && in_word(line_[p - 1])) --p;
  position_ = p;
}

void LineEditor::word_right() {
  int p = position_;
  int end = length();
  while (p < end && in_word(line_[p])) ++p;
  while (p < end && !in_word(line_[p])) ++p;
  position_ = p;
}

Edit LineEditor::apply(int key) {
  Edit edit;
  switch (key) {
    case kKeyEnter:
      edit.done = true;
      break;
    case ctrl_key('C'):
      position_ = length();
      edit.break_key = true;
      break;
    case kKeyLineFeed:
      break;
    case kKeyBackspace:
      if (length() == 0) break;
      if (position_ == 0) {
        delete_at(0, edit);
      } else {
        --position_;
        delete_at(position_, edit);
      }
      break;
    case kKeyDelete:
      if (position_ < length()) delete_at(position_, edit);
      break;
    case kKeyEscape:
    case ctrl_key('U'):
      erase_from(0, edit);
      break;
    case kKeyCtrlEnd:
    case ctrl_key('E'):
      erase_from(position_, edit);
      break;
    case kKeyHome:
    case ctrl_key('K'):
      position_ = 0;
      break;
    case kKeyEnd:
    case ctrl_key('N'):
      position_ = length();
      break;
    case kKeyLeft:
    case ctrl_key(']'):
      if (position_ > 0) --position_;
      break;
    case kKeyRight:
    case ctrl_key('\\'):
      if (position_ < length()) {
        ++position_;
      } else if (length() >= kMaxLength) {
        edit.bell = true;
      } else {
        line_ += ' ';
        mark(edit, position_, length());
        ++position_;
      }
      break;
    case kKeyCtrlLeft:
    case ctrl_key('B'):
      word_left();
      break;
    case kKeyCtrlRight:
    case ctrl_key('F'):
      word_right();
      break;
    case kKeyTab:
      for (int n = 8 - position_ % 8; n > 0; --n) put_character(' ', edit);
      break;
    case kKeyInsert:
    case ctrl_key('R'):
      insert_ = !insert_;
      break;
    case ctrl_key('T'):
      labels_ = !labels_;
      break;
    default:
      if (key >= kKeyF1 && key <= kKeyF12) break;
      if (key >= 0x20 && key <= 0xFF) {
        put_character(static_cast<char>(key), edit);
      } else {
        edit.bell = true;
      }
  }
  return edit;
}

// ---------------------------------------------------------------------------
// The typed line: the line editor on the console, its keys from the
// terminal or standard input.
namespace {

// The bytes of one key's sequence arrive together: after a gap this long an
// Esc is the Esc key itself.
constexpr int kSequenceGapMs = 50;

constexpr int kEndOfInput = -2;

// The label row: ten labels of eight columns, each the key's number and a
// label of six cells in reverse video with nothing written on it.
constexpr int kLabels = 10;
constexpr int kLabelColumns = 8;
constexpr int kLabelCells = 6;
constexpr uint8_t kLabelNumberAttribute = 0x07;
constexpr uint8_t kLabelAttribute = 0x70;

class KeyReader {
 public:
  KeyReader(Terminal* terminal, KeySource source)
      : terminal_(terminal), source_(source) {}

  // The next key, or kEndOfInput.
  int next() {
    if (source_ == KeySource::standard_input) {
      int byte = read_standard_input_byte();
      // A line from a script or a shell's echo ends with LF, CR or CR LF:
      // each ends the name, and the LF after a CR is left unread.
      if (byte == '\n') return kKeyEnter;
      return byte < 0 ? kEndOfInput : byte;
    }
    if (terminal_ == nullptr) return kEndOfInput;
    DecodedKey decoded = decode_key(pending_, terminal_->utf8(), false);
    while (decoded.key == kNeedMore) {
      int byte = terminal_->read_byte(pending_.empty() ? -1 : kSequenceGapMs);
      if (byte >= 0) {
        pending_ += static_cast<char>(byte);
        decoded = decode_key(pending_, terminal_->utf8(), false);
      } else if (pending_.empty()) {
        return kEndOfInput;  // the terminal is gone
      } else {
        decoded = decode_key(pending_, terminal_->utf8(), true);
      }
    }
    pending_.erase(0, decoded.length);
    return decoded.key;
  }

  void discard_type_ahead() {
    if (source_ != KeySource::keyboard) return;
    pending_.clear();
    if (terminal_ != nullptr) terminal_->discard_type_ahead();
  }

 private:
  Terminal* terminal_;
  KeySource source_;
  std::string pending_;
};

// Where the line stands on the screen: line position p is the cell p places
// after the start, rows wrapping at the screen's width. When the line grows
// past the text area's last row the text area scrolls and the start moves up
// with it; rows scrolled off the top are not drawn any more.
class LineView {
 public:
  explicit LineView(Console& screen)
      : screen_(screen),
        width_(screen.width()),
        last_row_(screen.height() > 1 ? screen.height() - 1 : 1),
        start_row_(screen.row()),
        start_column_(screen.column()) {
    // The bottom row lies outside the text area: start as a line end would.
    if (start_row_ > last_row_) {
      start_row_ = last_row_;
      start_column_ = 1;
      screen_.scroll_text_area();
    }
  }

  void draw(const LineEditor& editor, const Edit& edit) {
    int length = editor.length();
    while (length > 0 && row_of(length - 1) > last_row_ &&
           screen_.height() > 1) {
      screen_.scroll_text_area();
      --start_row_;
    }
    for (int p = edit.redraw_from; p < edit.redraw_to; ++p) {
      int row = row_of(p);
      if (row < 1 || row > last_row_) continue;
      uint8_t character =
          p < length ? static_cast<uint8_t>(editor.line()[p]) : ' ';
      screen_.put_cell(row, column_of(p), Cell{character, screen_.attribute()});
    }
  }

  // The console cursor at the edit position. After the last character it
  // stays on that character's row: a pending wrap when the character is in
  // the last column, as after shown text.
  void place_cursor(const LineEditor& editor) {
    int p = editor.position();
    if (p == 0 && editor.length() == 0) {
      screen_.set_cursor(start_row_, start_column_);
    } else if (p == editor.length()) {
      screen_.set_cursor(row_of(p - 1), column_of(p - 1) + 1);
    } else {
      screen_.set_cursor(row_of(p), column_of(p));
    }
  }

 private:
  int row_of(int p) const {
    return start_row_ + (start_column_ - 1 + p) / width_;
  }
  int column_of(int p) const { return (start_column_ - 1 + p) % width_ + 1; }

  Console& screen_;
  int width_;
  int last_row_;
  int start_row_;
  int start_column_;
};

// The function-key label row on the bottom row; what it covered comes back
// when it is hidden, at the latest when the input ends.
class LabelRow {
 public:
  explicit LabelRow(Console& screen) : screen_(screen) {}
  ~LabelRow() { show(false); }
  LabelRow(const LabelRow&) = delete;
  LabelRow& operator=(const LabelRow&) = delete;

  void show(bool on) {
    if (on == shown_ || screen_.height() < 2) return;
    shown_ = on;
    int row = screen_.height();
    if (!on) {
      for (int column = 1; column <= screen_.width(); ++column) {
        screen_.put_cell(row, column, covered_[column - 1]);
      }
      covered_.clear();
      return;
    }
    for (int column = 1; column <= screen_.width(); ++column) {
      covered_.push_back(screen_.cell(row, column));
      screen_.put_cell(row, column, label_cell(column));
    }
  }

 private:
  static Cell label_cell(int column) {
    int label = (column - 1) / kLabelColumns + 1;
    int offset = (column - 1) % kLabelColumns;
    Cell cell{' ', kLabelNumberAttribute};
    if (label > kLabels) return cell;
    std::string number = std::to_string(label);
    int digits = static_cast<int>(number.size());
    if (offset < digits) {
      cell.character = static_cast<uint8_t>(number[offset]);
    } else if (offset < digits + kLabelCells) {
      cell.attribute = kLabelAttribute;
    }
    return cell;
  }

  Console& screen_;
  bool shown_ = false;
  std::vector<Cell> covered_;
};

// The terminal while keys are read from it: raw mode, and the cursor shown
// in the mode's shape only while a key is awaited. All of it is given back
// when the input ends, however it ends.
class KeyboardStretch {
 public:
  KeyboardStretch(Console& screen, KeySource source)
      : screen_(screen),
        terminal_(source == KeySource::keyboard ? screen.terminal() : nullptr) {
    if (terminal_ != nullptr) terminal_->begin_keys();
  }
  ~KeyboardStretch() { end(); }
  KeyboardStretch(const KeyboardStretch&) = delete;
  KeyboardStretch& operator=(const KeyboardStretch&) = delete;

  void await_key(bool insert_mode) {
    if (terminal_ == nullptr) {
      screen_.flush();
      return;
    }
    terminal_->set_cursor_shape(insert_mode ? CursorShape::block
                                            : CursorShape::underline);
    if (cursor_shown_) {
      screen_.flush();
    } else {
      screen_.show_cursor(true);
      cursor_shown_ = true;
    }
  }

  void end() {
    if (terminal_ == nullptr) return;
    screen_.show_cursor(false);
    terminal_->set_cursor_shape(CursorShape::standard);
    terminal_->flush();
    terminal_->end_keys();
    terminal_ = nullptr;
  }

 private:
  Console& screen_;
  Terminal* terminal_;
  bool cursor_shown_ = false;
};

// While the line is typed, a hangup or termination (SIGHUP, SIGTERM) cuts
// the wait for a key short and the run ends as every run does: the terminal
// given back, nothing changed, exit status 0.
class EndSignalStretch {
 public:
  EndSignalStretch() { catch_end_signals(); }
  ~EndSignalStretch() { release_end_signals(); }
  EndSignalStretch(const EndSignalStretch&) = delete;
  EndSignalStretch& operator=(const EndSignalStretch&) = delete;
};

}  // namespace

Text ask_line_on(Console& screen, KeySource source) {
  EndSignalStretch end_signals;
  LineEditor editor;
  LineView view(screen);
  KeyReader keys(screen.terminal(), source);
  LabelRow labels(screen);
  KeyboardStretch keyboard(screen, source);
  Edit edit;
  do {
    view.place_cursor(editor);
    keyboard.await_key(editor.insert_mode());
    int key = keys.next();
    if (key == kEndOfInput && end_signal_caught()) {
      keyboard.end();
      end_run();
    }
    if (key == kEndOfInput) {
      // The report that follows starts below the whole line.
      editor.apply(kKeyEnd);
      view.place_cursor(editor);
      raise_error(kInputPastEnd);
    }
    edit = editor.apply(key);
    if (edit.bell) screen.bell();
    view.draw(editor, edit);
    labels.show(editor.labels_shown());
  } while (!edit.done && !edit.break_key);
  view.place_cursor(editor);
  labels.show(false);
  keyboard.end();
  if (edit.break_key) {
    keys.discard_type_ahead();
    end_with_break();
  }
  screen.flush();
  return editor.line();
}

Text ask_line() {
  return ask_line_on(console(), input_redirected() ? KeySource::standard_input
                                                   : KeySource::keyboard);
}

// ---------------------------------------------------------------------------
// The run: the argument text, its start, the quiet-end trap, the report and
// the one end of every run; command lines run through COMSPEC.
namespace {

// The longest command line the interpreter's argument text can carry.
constexpr std::size_t kMaxCommandLine = 124;

// The memory set aside at the start (RunState::memory_reserve).
constexpr std::size_t kMemoryReserve = 64 * 1024;

// Called by operator new when the system has no more memory for it.
void on_memory_exhausted() {
  if (g_run.memory_reserve) {
    g_run.memory_reserve.reset();
    throw std::bad_alloc();
  }
  if (!g_run.reserve_taken) {
    // Not even the reserve could be had at the start: nothing is open yet
    // and nothing has been shown, so the process ends as a failed count
    // does, before it has done anything.
    end_process_without_memory();
  }
  throw std::bad_alloc();
}

// The end of the locked section, also where none began.
void end_locked_section() {
  console().release_output();
  release_held_signals();
}

// The tail as command_line_text takes it, before any check of its length.
std::string argument_text_bytes(const std::vector<std::string>& arguments) {
  std::string tail = argument_tail(arguments);
  std::size_t start = tail.find_first_not_of(' ');
  if (start == std::string::npos) return std::string();
  std::size_t stop = tail.find_first_of(std::string("\r\0", 2), start);
  return tail.substr(start, stop - start);
}

// What the start of an argument text says of its first word: a mode word
// alone, a mode word, a blank and more, or a door's name. Letters are
// compared blind to case, and nothing is allocated: the look at argv for a
// process without memory takes it too.
ModeWords mode_words_in(std::string_view text) {
  struct Word {
    std::string_view word;
    ModeWords alone;
    ModeWords more;
  };
  const auto upper = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  for (const Word& w :
       {Word{kCompileWord, ModeWords::compile, ModeWords::compile_and_more},
        Word{kDeleteWord, ModeWords::remove, ModeWords::remove_named}}) {
    const std::size_t n = w.word.size();
    if (text.size() < n ||
        !std::equal(w.word.begin(), w.word.end(), text.begin(),
                    [&](char a, char b) { return a == upper(b); })) {
      continue;
    }
    if (text.size() == n) return w.alone;
    if (text[n] == ' ' &&
        text.find_first_not_of(' ', n) != std::string_view::npos) {
      return w.more;
    }
  }
  return ModeWords::door;
}

// Gives the terminal and the break signals back as they were at start. The
// screen keeps its contents.
void give_back_host() {
  end_locked_section();
  console().flush();
  if (g_run.terminal) g_run.terminal->restore();
  restore_break_signals();
}

// The end of an error report, and of a break: files closed, the key wait on
// a console, the host given back.
void finish_report() {
  Console& screen = console();
  end_locked_section();
  if (!g_run.input_redirected && !g_run.output_redirected) {
    screen.line_end();
    screen.show_text("Hit any key to return to system");
    screen.flush();
    // A hangup or termination meanwhile ends the wait, not the process: the
    // terminal's modes come back as after a key.
    catch_end_signals();
    pause_milliseconds(200);
    if (g_run.terminal) {
      g_run.terminal->wait_for_key(g_run.key_wait_milliseconds);
    }
    release_end_signals();
    screen.line_end();
  }
  give_back_host();
}

void show_report(const RunError& error) {
  Console& screen = console();
  // The report has no colour of its own.
  screen.set_colour(7, 0);
  screen.line_end();
  screen.show_text(std::string(error_message(error.number)) +
                   location_text(error.where));
  screen.line_end();
  finish_report();
}

RunError out_of_memory() {
  g_run.memory_reserve.reset();
  return RunError{kOutOfMemory, current_step()};
}

// How a run that fails ends for its caller, once the screen has had its
// report (or none, for a count): a count is dropped with one line in the
// system log, "door LORD not counted: GAME.DAT: Permission denied", and
// exit status 0; any other run writes "marl: GAME.DAT: Permission denied"
// (or "marl: Overflow" for an error about no file) on standard error and
// gets exit status 1. Bytes outside printable ASCII are written as \xHH in
// both lines.
int tell_caller(const std::vector<std::string>& arguments, bool counting,
                const RunError& error) {
  if (counting) {
    // The door as the count looked for it, its start only when it is long.
    constexpr std::size_t kShown = 100;
    std::string door = argument_text_bytes(arguments);
    const bool cut = door.size() > kShown;
    if (cut) door.resize(kShown);
    door = trim_right(upper_case(door));
    log_to_system("door " + printable_text(door) + (cut ? "..." : "") +
                  " not counted: " + printable_text(failure_text(error)));
    return 0;
  }
  write_standard_error("marl: " + printable_text(failure_text(error)) + "\n");
  return 1;
}

// tell_caller without the memory for it: the error's message alone, on
// standard error; a count says nothing.
int tell_plainly(bool counting, const RunError& error) {
  if (counting) return 0;
  write_standard_error("marl: ");
  write_standard_error(error_message(error.number));
  write_standard_error("\n");
  return 1;
}

// The steps of the end of a run that failed, in order. A step that fails
// in its turn hands over to a plainer one, and the caller hears of the
// first failure whatever follows: the screen shows the report of the
// failure (or of the one met while ending quietly), and a report that
// fails is left off, the host given back all the same.
enum class Ending {
  run,           // the run itself
  quiet_end,     // a count's end: the host given back, nothing shown
  report,        // the report, the key wait, the host given back
  give_back,     // the host given back, for a report that failed
  take_back,     // what the run made goes again
  tell,          // the caller's line (tell_caller)
  tell_plainly,  // the same without memory
};

// Where error, met in the step at, leads. The first failure, which the
// caller hears of, goes to failure; what the report is to show, to shown.
// Moved, not copied: out of memory, a copy could fail.
Ending after_failure(Ending at, RunError error, RunError& failure,
                     RunError& shown) {
  switch (at) {
    case Ending::run:
      if (error.file.empty()) {
        error.file = std::move(g_run.unnamed_failure_file);
      }
      shown = RunError{error.number, error.where};
      failure = std::move(error);
      if (!g_run.screen_taken) return Ending::take_back;
      return g_run.quiet_end ? Ending::quiet_end : Ending::report;
    case Ending::quiet_end:
      shown = RunError{error.number, error.where};
      return Ending::report;
    case Ending::report:
      return Ending::give_back;
    case Ending::give_back:
      return Ending::take_back;
    case Ending::take_back:
      return Ending::tell;
    case Ending::tell:
    case Ending::tell_plainly:
      break;
  }
  return Ending::tell_plainly;
}

}  // namespace

void SectionWatch::section_begins() const {
  console().hold_output();
  hold_signals(HeldSignals::stop_and_end);
}

void SectionWatch::section_ends() const { end_locked_section(); }

std::string argument_tail(const std::vector<std::string>& arguments) {
  std::string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) tail += ' ';
    tail += arguments[i];
  }
  return tail;
}

Text command_line_text_from(const std::vector<std::string>& arguments) {
  return checked_text(upper_case(argument_text_bytes(arguments)));
}

bool command_line_fits_from(const std::vector<std::string>& arguments) {
  return argument_text_bytes(arguments).size() <= kMaxTextLength;
}

bool command_line_empty_from(const std::vector<std::string>& arguments) {
  return argument_text_bytes(arguments).empty();
}

bool command_line_fits() { return command_line_fits_from(g_run.arguments); }

ModeWords mode_words_of(const std::vector<std::string>& arguments) {
  return mode_words_in(argument_text_bytes(arguments));
}

ModeWords mode_words() { return mode_words_of(g_run.arguments); }

std::string words_after_mode_word(const std::vector<std::string>& arguments) {
  const std::string text = argument_text_bytes(arguments);
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) return std::string();
  const std::size_t start = text.find_first_not_of(' ', blank);
  return start == std::string::npos ? std::string() : text.substr(start);
}

std::string words_after_mode_word() {
  return words_after_mode_word(g_run.arguments);
}

bool names_a_door(const std::vector<std::string>& arguments) {
  return mode_words_of(arguments) == ModeWords::door;
}

namespace {

// The argument text of argv from argument first on, one byte at a time and
// allocating nothing: joined with single blanks, leading blanks skipped,
// each run of blanks after them given as one, ended at the first CR. One
// blank for many tells a mode word from a door's name as all of them do.
class ArgvText {
 public:
  ArgvText(int argc, char* const* argv, int first)
      : argc_(argc),
        argv_(argv),
        at_(first),
        byte_(first < argc ? argv[first] : nullptr) {}

  bool next(char& byte) {
    while (at_ < argc_) {
      char c = *byte_;
      if (c == '\0') {
        if (++at_ == argc_) return false;
        byte_ = argv_[at_];
        c = ' ';  // the blank that joins two arguments
      } else {
        ++byte_;
      }
      if (c == '\r') {
        at_ = argc_;
        return false;
      }
      if (c == ' ' && (!started_ || blank_)) continue;
      started_ = true;
      blank_ = c == ' ';
      byte = c;
      return true;
    }
    return false;
  }

 private:
  int argc_;
  char* const* argv_;
  int at_;
  const char* byte_;
  bool started_ = false;
  bool blank_ = false;  // the byte given last was a blank
};

}  // namespace

bool argv_names_a_door(int argc, char* const* argv) {
  int first = 1;
  while (first + 1 < argc && std::string_view(argv[first]) == "-C") first += 2;
  // After "--" the words are a mode word or a door's name, whatever they
  // start with.
  const bool options_ended =
      first < argc && std::string_view(argv[first]) == "--";
  if (options_ended) ++first;
  // The argument text's first bytes, enough to tell every word marl knows
  // (none is longer than 16) from a door's name; more is a door's name.
  ArgvText reader(argc, argv, first);
  char start[18];
  std::size_t length = 0;
  char byte = 0;
  while (length < sizeof start && reader.next(byte)) start[length++] = byte;
  const std::string_view text(start, length);
  if (text.empty() || mode_words_in(text) != ModeWords::door) return false;
  if (!options_ended && (text.front() == '-' || text == "/?")) return false;
  return true;
}

void start_run(const std::vector<std::string>& arguments, bool counting) {
  forget_made_files();
  g_run.arguments = arguments;
  g_run.counting = counting;
  g_run.quiet_end = false;
  g_run.screen_taken = false;
  g_run.unnamed_failure_file.clear();
  reserve_memory();
  g_run.input_redirected = !standard_input_is_terminal();
  g_run.output_redirected = !standard_output_is_terminal();
  ignore_break_signals();
  ignore_file_size_signal();
  reset_random();
  LockedSection::observe(&g_run.section_watch);
  g_run.console.reset();
  g_run.terminal.reset();
  g_run.terminal = Terminal::open(counting);
  const int width = g_run.terminal ? g_run.terminal->width() : 80;
  const int height = g_run.terminal ? g_run.terminal->height() : 25;
  set_console(std::make_unique<Console>(width, height, g_run.terminal.get(),
                                        g_run.output_redirected));
  g_run.screen_taken = true;
}

void start_run(const std::vector<std::string>& arguments) {
  start_run(arguments, names_a_door(arguments));
}

bool input_redirected() { return g_run.input_redirected; }
bool output_redirected() { return g_run.output_redirected; }

Text command_line_text() { return command_line_text_from(g_run.arguments); }

void close_run() {
  // Every file the mode opened was closed by its owner on the way out.
  give_back_host();
  g_run.screen_taken = false;
}

void end_run() {
  close_run();
  throw RunEnded{};
}

void end_with_break() {
  Console& screen = console();
  screen.set_colour(7, 0);
  screen.show_text_here("*Break*");
  finish_report();
  throw RunEnded{};
}

void install_quiet_end_trap() { g_run.quiet_end = true; }

void set_unnamed_failure_file(std::string file) {
  g_run.unnamed_failure_file = std::move(file);
}

void reserve_memory() {
  std::set_new_handler(on_memory_exhausted);
  if (!g_run.memory_reserve) {
    g_run.memory_reserve.reset(new (std::nothrow) char[kMemoryReserve]);
  }
  if (g_run.memory_reserve) g_run.reserve_taken = true;
}

void set_report_key_wait_limit(int milliseconds) {
  g_run.key_wait_milliseconds = milliseconds;
}

void set_exit_status_without_memory(int status) {
  g_run.status_without_memory = status;
}

bool handle_closed_at_start(int handle) {
  return handle >= 0 && handle <= 2 && g_run.closed_at_start[handle];
}

int run_to_end(const std::vector<std::string>& arguments, bool counting,
               const std::function<int()>& run,
               const std::function<void(const RunError*)>& settled) {
  RunError failure{0, {}};
  RunError shown{0, {}};
  Ending at = Ending::run;
  for (;;) {
    try {
      switch (at) {
        case Ending::run: {
          const int status = run();
          if (settled) settled(nullptr);
          return status;
        }
        case Ending::quiet_end:
          close_run();
          at = Ending::take_back;
          break;
        case Ending::report:
          show_report(shown);
          at = Ending::take_back;
          break;
        case Ending::give_back:
          give_back_host();
          at = Ending::take_back;
          break;
        case Ending::take_back:
          // Every file closed itself on the way here (a replacement's fresh
          // file with it): what the run made goes again.
          take_back_made_files();
          at = Ending::tell;
          break;
        case Ending::tell:
          if (settled) settled(&failure);
          return tell_caller(arguments, counting, failure);
        case Ending::tell_plainly:
          return tell_plainly(counting, failure);
      }
    } catch (const RunEnded&) {
      // A run that ended itself: what it was asked to do is done.
      if (at == Ending::run) {
        if (settled) settled(nullptr);
        return 0;
      }
      at = at < Ending::take_back ? Ending::take_back : Ending::tell_plainly;
    } catch (RunError& error) {
      at = after_failure(at, std::move(error), failure, shown);
    } catch (const std::bad_alloc&) {
      at = after_failure(at, out_of_memory(), failure, shown);
    }
  }
}

int run_mode(const std::function<void()>& mode) {
  return run_to_end(g_run.arguments, g_run.counting, [&mode] {
    mode();
    close_run();
    return 0;
  });
}

const char* command_interpreter() {
  const char* comspec = environment_value("COMSPEC");
  return comspec != nullptr && *comspec != '\0' ? comspec : nullptr;
}

void run_command(const char* interpreter, const Text& command_line) {
  if (command_line.size() > kMaxCommandLine) raise_error(kIllegalFunctionCall);
  Console& screen = console();
  screen.flush();
  if (g_run.terminal) g_run.terminal->hand_over(screen.row(), screen.column());
  restore_break_signals();
  StartResult result = run_program(interpreter, {"/C", command_line});
  ignore_break_signals();
  int row;
  int column;
  if (g_run.terminal && g_run.terminal->take_back(row, column)) {
    screen.take_back_cursor(row, column);
  }
  if (result == StartResult::no_memory) raise_error(kOutOfMemory);
  if (result == StartResult::cannot_start) raise_error(kIllegalFunctionCall);
}

}  // namespace marl
