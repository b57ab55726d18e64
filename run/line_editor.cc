/*
 * Applies one decoded key at a time to a line of text and its cursor, and reports in an Edit what
 * the caller has to act on: columns to redraw, the bell, Enter or a break. The line, cursor and
 * insert mode last from call to call, while each call to apply fills a new Edit. apply keeps the
 * cursor between 0 and the line's length, which the helpers rely on when indexing.
 */
#include "run/line_editor.h"

#include <algorithm>

#include "run/keys.h"

namespace marl {
namespace {

bool in_word(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

// Widens the redraw range to cover from up to, but not including, to. Equal ends mean that nothing
// is marked yet; taking the minimum with them would wrongly pull in column 0.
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
  // At the end of the line there is nothing to overwrite, so the line grows in either mode.
  // Overwriting inside a full line still works.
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
  // Marked to the old length so that the vacated last column is redrawn: deleting at 1 in "abc"
  // marks 1 to 3 though only "ac" is left.
  mark(edit, position, old_length);
}

void LineEditor::erase_from(int position, Edit& edit) {
  // Must come before the resize, while length() still covers the text being erased.
  mark(edit, position, length());
  line_.resize(static_cast<std::size_t>(position));
  position_ = position;
}

// Goes to the start of a word: in "ab, cd" from 6 to 4, then over the blank and comma to 0.
void LineEditor::word_left() {
  int p = position_;
  while (p > 0 && !in_word(line_[p - 1])) --p;
  while (p > 0 && in_word(line_[p - 1])) --p;
  position_ = p;
}

// Goes to the start of the next word, or to the end if there is none: in "ab, cd" from 0 to 4.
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
      // With the cursor at the start, the first character goes and the cursor stays.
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
        // Moving right past the end adds a blank, so the cursor never stands beyond the text.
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
      // The count is fixed before the loop because put_character moves the cursor: from 5 it puts
      // 3 blanks, from 8 it puts 8. In overwrite mode they replace text.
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
      // Function keys are passed over without the bell.
      if (key >= kKeyF1 && key <= kKeyF12) break;
      if (key >= 0x20 && key <= 0xFF) {
        put_character(static_cast<char>(key), edit);
      } else {
        edit.bell = true;
      }
  }
  return edit;
}

}  // namespace marl
