// The controlling terminal (/dev/tty) as the mirror of the console's grid.
//
// The console keeps the cells; the terminal only receives the changes as
// ANSI/VT sequences, gathered in a buffer and written with one write per
// flush. Sequences it sends:
//   ESC[r;cH     cursor to row r, column c
//   ESC[0;...m   the attribute (always from a reset, so no state is inherited)
//   ESC[2J       clear (with the current background)
//   ESC[1;nr ESC D ESC[r   scroll rows 1..n (the text area) up by one
//   ESC[2K       erase a line (a text area of one row)
//   ESC[?25l/h   hide/show the cursor; BEL
//   ESC[6n       cursor position query, answered with ESC[r;cR
//   ESC[4 q ESC[2 q ESC[0 q   cursor shape: underline, block, the default
// Characters are code page 437 bytes, written as their UTF-8 glyphs, or as
// bytes when the locale is not UTF-8. Either way a byte of a cell never acts
// as a control code on the terminal.
//
// The terminal's own cursor is tracked so that moves are sent only when
// needed. After a character in the last column the terminal holds a pending
// wrap; this is tracked as column width+1, and the next character elsewhere
// is always placed explicitly, never by the terminal's own wrap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace marl {

// The byte written for a cell when the locale is not UTF-8: the byte itself,
// or '?' for C0 controls, 0x7F and 0x80-0x9F (0x00 as a blank), so that no
// byte reaches the terminal as a control code.
uint8_t byte_mode_character(uint8_t byte);

// The SGR sequence that sets a PC text attribute from a reset, e.g. 0x8C as
// ESC[0;5;91;40m.
std::string attribute_sgr(uint8_t attribute);

// Finds a cursor position report (ESC [ row ; column R) in input, removes it
// and returns true; other bytes (type-ahead) stay in input.
bool take_cursor_report(std::string& input, int& row, int& column);

// The cursor's shape: the terminal's own, or the line editor's underline
// (overwrite mode) and block (insert mode; a terminal has no half block).
enum class CursorShape { standard, underline, block };

class RawStretch;

class Terminal {
 public:
  // read_byte's result when the terminal is closed or fails.
  static constexpr int kGone = -2;

  // The controlling terminal, or nullptr when there is none. Nothing is sent
  // until the first drawing operation.
  //
  // With never_wait (a count: a door launch must not wait on a screen) the
  // terminal holds the run at no point: output is written only while the
  // run is in the terminal's foreground process group, without stop signals
  // (SIGTTOU) and without waiting, so that what the terminal cannot take at
  // once (output held with Ctrl+S, a slow line) is dropped; it is only the
  // screen's mirror. Reading and mode changes are never done for a count.
  static std::unique_ptr<Terminal> open(bool never_wait = false);
  // A terminal that nobody displays: flushed bytes are appended to sink, it
  // never answers a query and has no keys. For tests.
  static std::unique_ptr<Terminal> in_memory(int width, int height, bool utf8,
                                             std::string* sink);
  ~Terminal();  // restore()
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Size from the terminal at open, 1..255 each (80 x 25 when unknown).
  int width() const { return width_; }
  int height() const { return height_; }
  bool utf8() const { return utf8_; }

  // The mirror. Rows and columns count from 1. The first drawing operation
  // hides the cursor.
  void put(int row, int column, uint8_t character, uint8_t attribute);
  void clear(uint8_t attribute);             // cursor ends at 1,1
  void scroll_text_area(uint8_t attribute);  // rows 1..height-1
  void move_cursor(int row, int column);     // column 1..width
  bool cursor_is(int row, int column) const;
  void bell();
  void flush();

  // Asks where the cursor is (raw mode for at most about 100 ms). False when
  // there is no answer, or the run is not in the terminal's foreground.
  bool query_cursor(int& row, int& column);
  void show_cursor(bool visible);

  // Around a command: hand_over puts the cursor at the console cursor and
  // gives the terminal back as restore() does; take_back forgets what the
  // command may have changed and tells where it left the cursor (the bottom
  // row, column 1, when the terminal does not answer). False when it cannot
  // be asked at all.
  void hand_over(int row, int column);
  bool take_back(int& row, int& column);

  // The error report's key wait: raw mode, type-ahead discarded, one key
  // (the rest of its sequence dropped), the mode put back. Returns the key's
  // first byte, or -1 when none came within timeout_ms (or there is nothing
  // to wait on), or kGone.
  int wait_for_key(int timeout_ms);

  // The line editor's keys: raw mode from begin_keys to end_keys (or
  // restore), so that keys arrive as typed and Ctrl+C as the byte 3.
  void begin_keys();
  void end_keys();
  // One byte of input, type-ahead first: 0..255; -1 when none came within
  // timeout_ms (a negative timeout waits as long as it takes); kGone, also
  // when a hangup or termination signal was caught meanwhile.
  int read_byte(int timeout_ms);
  // Drops the keys typed so far, read or not.
  void discard_type_ahead();
  // Bytes that read_byte hands out before any from the terminal, as if they
  // had been typed ahead. For tests.
  void type_ahead(const std::string& bytes) { type_ahead_ += bytes; }
  // Sent with the next flush; restore() gives back the terminal's own shape.
  void set_cursor_shape(CursorShape shape);

  // Gives back the modes, the cursor visibility and shape and the default
  // SGR. The screen's contents and the cursor position stay. Safe to repeat.
  void restore();

 private:
  Terminal(int fd, int width, int height, bool utf8, std::string* sink,
           bool never_wait = false);
  void begin_output();
  void forget_state();
  // To the test's sink, or to the terminal as far as it takes them.
  void send(const std::string& bytes);
  void write_without_waiting(const std::string& bytes);
  bool in_foreground() const;

  int fd_;
  int width_;
  int height_;
  bool utf8_;
  std::string* sink_;
  bool never_wait_;
  std::string out_;
  std::string type_ahead_;
  bool started_ = false;
  bool cursor_visible_ = true;
  int cursor_row_ = 0;  // 0: unknown
  int cursor_column_ = 0;
  int sgr_ = -1;  // -1: unknown or the terminal's default
  CursorShape shape_ = CursorShape::standard;
  std::unique_ptr<RawStretch> keys_;
};

}  // namespace marl
