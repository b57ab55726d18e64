// The console: a text screen of width x height cells, each a code page 437
// character byte and a PC text-mode attribute byte (low nibble foreground,
// bits 4-6 background, bit 7 blink). Rows 1 to height-1 form the text area,
// the only part that scrolls; the bottom row never scrolls.
//
// The grid is the truth. When a terminal is attached, every change is
// mirrored onto it; tests read the grid. When standard output is redirected,
// show_text, show_line and line_end write their bytes to standard output
// instead (CR LF for a line end, no colour), while clear_screen and
// set_colour still act on the screen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"

namespace marl {

class Terminal;

struct Cell {
  uint8_t character = 0x20;
  uint8_t attribute = 0x07;
  bool operator==(const Cell&) const = default;
};

class Console {
 public:
  // A screen of the given size with blank cells in attribute 7. The cursor
  // is not known yet: it is asked of the terminal (or taken as the bottom
  // row) only if something is shown before the first clear_screen.
  Console(int width, int height, Terminal* terminal, bool output_redirected);

  void clear_screen();
  void set_colour(int foreground);                  // error 5 outside 0..31
  void set_colour(int foreground, int background);  // background 0..15
  void show_text(const Text& text);
  void show_line(const Text& text);
  // The line end of show_line: CR LF on standard output while redirected.
  void line_end();
  // show_text without the fit rule: the text starts right at the cursor even
  // when it does not fit on the rest of the row.
  void show_text_here(const Text& text);

  int width() const { return width_; }
  int height() const { return height_; }
  int row();  // 1-based; column() is width+1 while a wrap is pending
  int column();
  void set_cursor(int row, int column);
  uint8_t attribute() const { return attribute_; }
  const Cell& cell(int row, int column) const;
  // The characters of one row as a text, for tests and diagnostics.
  Text row_text(int row) const;

  // After a command: the cursor is where the command left it; on the bottom
  // row a line end follows (on the screen, redirected or not).
  void take_back_cursor(int row, int column);
  // Shows the terminal's cursor at the console cursor (the line editor), or
  // hides it again.
  void show_cursor(bool visible);

  // The line editor draws cell by cell, on the screen whether standard
  // output is redirected or not. put_cell leaves the cursor where it is.
  void put_cell(int row, int column, Cell cell);
  // Rows 1..height-1 up by one, a blank row in the attribute at the bottom.
  void scroll_text_area();
  void bell();
  Terminal* terminal() const { return terminal_; }

  // Bytes written to standard output while redirected, when captured (tests);
  // otherwise they go to file descriptor 1.
  void capture_redirected_output(std::string* sink) { capture_ = sink; }

  // Writes pending mirror output to the terminal, its cursor put at the
  // console cursor.
  void flush();

  // While held, the grid changes as always but nothing is written: the
  // mirror's bytes and those for a redirected standard output wait, in
  // order, and release_output writes them. A caller's side that stops taking
  // bytes can then stall the run only where it holds nothing others need.
  void hold_output();
  void release_output();

 private:
  Cell& at(int row, int column);
  void know_cursor();
  void show(const Text& text, bool line, bool fit);
  void show_on_screen(const Text& text, bool fit);
  void show_redirected(const Text& text, bool line, bool fit);
  void act_on(uint8_t byte);
  void put_character(uint8_t byte);
  void screen_line_end();
  void clear_cells();
  void park_terminal_cursor();

  int width_;
  int height_;
  Terminal* terminal_;
  bool output_redirected_;
  std::vector<Cell> cells_;
  int row_ = 1;
  int column_ = 1;
  bool cursor_known_ = false;
  int foreground_ = 7;
  int background_ = 0;
  uint8_t attribute_ = 0x07;
  int redirected_column_ = 1;
  std::string* capture_ = nullptr;
  bool held_ = false;
  std::string held_redirected_;
};

// The run's console, made by start_run; until then an in-memory 80 x 25
// screen that nothing displays.
Console& console();
void set_console(std::unique_ptr<Console> console);

}  // namespace marl
