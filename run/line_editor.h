// The line editor's state apart from any screen or keyboard: the line, the
// edit position, insert mode and the function-key label row, changed one key
// (run/keys.h) at a time.
//
// The line holds at most 255 characters; the edit position runs from 0 (the
// first character) to the line's length (after the last one). Keys:
//   Enter                    ends the input
//   Backspace                deletes left of the position (the first
//                            character when at 0)
//   Del                      deletes at the position
//   Esc, Ctrl+U              erases the line
//   Ctrl+End, Ctrl+E         erases to the end of the line
//   Home, Ctrl+K / End, Ctrl+N      to the start / end of the line
//   Left, Ctrl+] / Right, Ctrl+\    one character; Right at the end appends
//                                   a blank
//   Ctrl+Left, Ctrl+B / Ctrl+Right, Ctrl+F
//                            to the start of the previous / next word
//                            (A-Z, a-z and 0-9 make words)
//   Tab                      8 - (position mod 8) blanks, as typed
//   Ins, Ctrl+R              insert mode on or off
//   Ctrl+T                   label row on or off
//   Ctrl+C                   break: the position goes to the end
//   Ctrl+J, F1-F12           nothing
// A character (codes 32 to 255) replaces the one at the position, or is
// inserted there in insert mode or at the end. Every other key, and a
// character that would make the line longer than 255, rings the bell and
// changes nothing.
#pragma once

#include "base/text.h"

namespace marl {

// What one key did.
struct Edit {
  // Line positions [redraw_from, redraw_to) whose cells changed; a position
  // at or past the line's end is now a blank. Empty when from == to.
  int redraw_from = 0;
  int redraw_to = 0;
  bool bell = false;
  bool done = false;       // Enter
  bool break_key = false;  // Ctrl+C
};

class LineEditor {
 public:
  static constexpr int kMaxLength = 255;

  Edit apply(int key);

  const Text& line() const { return line_; }
  int position() const { return position_; }
  int length() const { return static_cast<int>(line_.size()); }
  bool insert_mode() const { return insert_; }
  bool labels_shown() const { return labels_; }

 private:
  void put_character(char c, Edit& edit);
  void delete_at(int position, Edit& edit);
  void erase_from(int position, Edit& edit);
  void word_left();
  void word_right();

  Text line_;
  int position_ = 0;
  bool insert_ = false;
  bool labels_ = false;
};

}  // namespace marl
