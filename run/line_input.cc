#include "run/line_input.h"

#include <string>
#include <vector>

#include "errors/errors.h"
#include "run/console.h"
#include "run/keys.h"
#include "run/line_editor.h"
#include "run/process.h"
#include "run/run_control.h"
#include "run/terminal.h"

namespace marl {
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

}  // namespace marl
