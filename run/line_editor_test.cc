/*
 * Drives a line editor with key sequences and checks the resulting line, position, switches and
 * per-key report, with no screen or keyboard involved. A table row gives its keys as a mix of key
 * codes and text, which press flattens into single codes and applies in order. Line, position and
 * modes carry over from key to key inside the editor, so each table loop builds a new one per row.
 * The report describes one key alone, so bells and redraw ranges can be checked just for the last
 * key applied.
 */
#include "run/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/keys.h"

namespace marl {
namespace {

// One piece of a key sequence: a key, or the characters of a text typed one
// after the other.
struct Keys {
  // The constructors are implicit so that a braced list can mix key codes and text, as in {"lord",
  // kKeyLeft, "x"}.
  Keys(int key) : codes{key} {}
  Keys(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
      // Going through uint8_t keeps characters from 0x80 up at 128 to 255; where char is signed
      // they would otherwise become negative key codes.
      codes.push_back(static_cast<uint8_t>(*c));
    }
  }
  Keys(const std::string& text) {
    for (char c : text) codes.push_back(static_cast<uint8_t>(c));
  }
  std::vector<int> codes;
};

// Applies the keys; returns what the last one did.
Edit press(LineEditor& editor, const std::vector<Keys>& keys) {
  // An empty key list returns this default: nothing to redraw, no bell, not ended.
  Edit last;
  for (const Keys& part : keys) {
    // Each report overwrites the one before, so a bell rung by an earlier key is lost here.
    for (int key : part.codes) last = editor.apply(key);
  }
  return last;
}

// Tab widths follow from the position: after "abc" it is 3, so 8 - 3 = 5 blanks reach position 8
// and the x ends at 9. Over "abcdefghij" from 0, eight blanks replace a to h and leave "ij", while
// in insert mode they push the text right instead.
TEST(LineEditor, KeySequences) {
  struct Case {
    const char* what;
    std::vector<Keys> keys;
    Text line;
    int position;
  } cases[] = {
      {"typing", {"lord"}, "lord", 4},
      {"Left twice", {"lord", kKeyLeft, kKeyLeft}, "lord", 2},
      {"Left at the start", {"lo", kKeyHome, kKeyLeft, ctrl_key(']')}, "lo", 0},
      {"Esc then LORD", {"lord", kKeyEscape, "LORD"}, "LORD", 4},
      {"Ctrl+U erases", {"lord", ctrl_key('U'), "x"}, "x", 1},
      {"overwrite", {"lxrd", kKeyHome, kKeyRight, "o"}, "lord", 2},
      {"Ctrl+K Ctrl+\\",
       {"lxrd", ctrl_key('K'), ctrl_key('\\'), "o"},
       "lord",
       2},
      {"insert", {"lrd", kKeyLeft, kKeyLeft, kKeyInsert, "o"}, "lord", 2},
      {"Ctrl+R inserts", {"ord", ctrl_key('K'), ctrl_key('R'), "l"}, "lord", 1},
      {"insert off again",
       {"lord", kKeyHome, kKeyInsert, kKeyInsert, "W"},
       "Word",
       1},
      {"overwrite past the end appends", {"lo", kKeyLeft, "ord"}, "lord", 4},
      {"Backspace", {"lord", kKeyLeft, kKeyBackspace}, "lod", 2},
      {"Backspace at the start deletes the first",
       {"lord", kKeyHome, kKeyBackspace},
       "ord",
       0},
      {"Backspace on nothing", {kKeyBackspace}, "", 0},
      {"Del", {"lord", kKeyHome, kKeyDelete}, "ord", 0},
      {"Del at the end", {"lord", kKeyDelete}, "lord", 4},
      {"Ctrl+E",
       {"lord game", kKeyHome, ctrl_key('F'), ctrl_key('E')},
       "lord ",
       5},
      {"Ctrl+End",
       {"lord game", kKeyLeft, kKeyLeft, kKeyCtrlEnd},
       "lord ga",
       7},
      {"End", {"lord", kKeyHome, kKeyEnd}, "lord", 4},
      {"Ctrl+N", {"lord", ctrl_key('K'), ctrl_key('N'), "s"}, "lords", 5},
      {"Right moves", {"lord", kKeyHome, kKeyRight, kKeyRight}, "lord", 2},
      {"Right at the end appends a blank", {"lo", kKeyRight, "x"}, "lo x", 4},
      {"Ctrl+\\ at the end", {ctrl_key('\\'), ctrl_key('\\')}, "  ", 2},
      {"Tab at 0", {kKeyTab}, "        ", 8},
      {"Tab at 3", {"abc", kKeyTab, "x"}, "abc     x", 9},
      {"Tab at 8", {"abcdefgh", kKeyTab}, "abcdefgh        ", 16},
      {"Tab overwrites", {"abcdefghij", kKeyHome, kKeyTab}, "        ij", 8},
      {"Tab inserts", {"ab", kKeyHome, kKeyInsert, kKeyTab}, "        ab", 8},
      {"Ctrl+J does nothing", {"lo", kKeyLineFeed, "rd"}, "lord", 4},
      {"function keys do nothing", {"lo", kKeyF1, kKeyF12, "rd"}, "lord", 4},
  };
  for (const Case& c : cases) {
    LineEditor editor;
    press(editor, c.keys);
    EXPECT_EQ(editor.line(), c.line) << c.what;
    EXPECT_EQ(editor.position(), c.position) << c.what;
  }
}

// Positions:  l o r d ,   2 n d - g  a  m  e  !
//             0 1 2 3 4 5 6 7 8 9 10 11 12 13 14, the end 15.
TEST(LineEditor, WordMovesSkipPunctuationAndStopAtLettersAndDigits) {
  const Text line = "lord, 2nd-game!";
  // From the end, 15, the moves pass "!" to reach "game" at 10, then "2nd" at 6, then "lord" at 0,
  // where a further move stays.
  const int left[] = {10, 6, 0, 0};
  // No word starts after "game", so the third move runs to the line's end at 15 and the fourth
  // stays there.
  const int right[] = {6, 10, 15, 15};
  // The braced list needs a single element type, hence the int around the key constant.
  for (int previous : {int{kKeyCtrlLeft}, ctrl_key('B')}) {
    LineEditor editor;
    press(editor, {line});
    for (int expected : left) {
      editor.apply(previous);
      EXPECT_EQ(editor.position(), expected);
    }
  }
  for (int next : {int{kKeyCtrlRight}, ctrl_key('F')}) {
    LineEditor editor;
    press(editor, {line, kKeyHome});
    for (int expected : right) {
      editor.apply(next);
      EXPECT_EQ(editor.position(), expected);
    }
  }
  // Inside a word, the previous word start is that word's own.
  LineEditor editor;
  // Two Lefts take the position from 9 to 7, inside "game", which starts at 5.
  press(editor, {"lord game", kKeyLeft, kKeyLeft, kKeyCtrlLeft});
  EXPECT_EQ(editor.position(), 5);
  // Letters beyond A-Z are no word characters.
  press(editor, {kKeyEscape,
                 "ab\x82"
                 "cd",
                 kKeyHome, kKeyCtrlRight});
  // Escape emptied the line first. The byte 0x82 at position 2 separates "ab" from "cd", so the
  // next word starts at 3; if it counted as a letter, the move would run to the end at 5.
  EXPECT_EQ(editor.position(), 3);
}

TEST(LineEditor, OtherKeysRingTheBellAndChangeNothing) {
  const int keys[] = {kKeyUp,        kKeyDown,      kKeyPageUp, kKeyPageDown,
                      kKeyAlt,       kKeyUnknown,   0,          ctrl_key('A'),
                      ctrl_key('Z'), ctrl_key('G'), 0x1E,       0x1F};
  for (int key : keys) {
    LineEditor editor;
    // Position 3 of 4 leaves room on both sides, so a key that wrongly moved, deleted or typed
    // would show up below.
    press(editor, {"lord", kKeyLeft});
    Edit edit = editor.apply(key);
    EXPECT_TRUE(edit.bell) << key;
    // An empty range may lie at any position, so only the equality of its ends is checked.
    EXPECT_EQ(edit.redraw_from, edit.redraw_to) << key;
    EXPECT_FALSE(edit.done || edit.break_key) << key;
    EXPECT_EQ(editor.line(), "lord") << key;
    EXPECT_EQ(editor.position(), 3) << key;
    EXPECT_FALSE(editor.insert_mode() || editor.labels_shown()) << key;
  }
  // Edit keys ring no bell, even where they have nothing to do.
  for (int key : {int{kKeyLeft}, kKeyBackspace, int{kKeyDelete}, int{kKeyF1},
                  kKeyLineFeed}) {
    // On an empty line at position 0, Left, Backspace and Del have nothing to act on.
    LineEditor editor;
    EXPECT_FALSE(editor.apply(key).bell) << key;
  }
}

// A Tab acts as separate typed blanks, so one that does not fit is applied in part: at 250 it
// wants 8 - 2 = 6 blanks, five fill the line to 255 and the sixth rings the bell. At 241 it wants
// seven and ends at 248.
TEST(LineEditor, LineHoldsAtMost255Characters) {
  const std::string full(255, 'a');
  struct Case {
    const char* what;
    std::vector<Keys> keys;
    Text line;
    bool bell;
  } cases[] = {
      {"the 255th",
       {std::string(254, 'a'), "b"},
       std::string(254, 'a') + "b",
       false},
      {"a 256th", {full, "b"}, full, true},
      {"Right at the end", {full, kKeyRight}, full, true},
      {"inserting", {full, kKeyHome, kKeyInsert, "b"}, full, true},
      {"overwriting still works",
       {full, kKeyHome, "b"},
       "b" + std::string(254, 'a'),
       false},
      {"a Tab that does not fit",
       {std::string(250, 'a'), kKeyTab},
       std::string(250, 'a') + "     ",
       true},
      {"a Tab that fits",
       {std::string(241, 'a'), kKeyTab},
       std::string(241, 'a') + "       ",
       false},
  };
  for (const Case& c : cases) {
    LineEditor editor;
    Edit last = press(editor, c.keys);
    EXPECT_EQ(editor.line(), c.line) << c.what;
    EXPECT_EQ(last.bell, c.bell) << c.what;
  }
}

TEST(LineEditor, EnterEndsWhereverThePositionIs) {
  LineEditor editor;
  press(editor, {"lord", kKeyLeft, kKeyLeft});
  Edit edit = editor.apply(kKeyEnter);
  EXPECT_TRUE(edit.done);
  EXPECT_FALSE(edit.break_key);
  EXPECT_EQ(editor.line(), "lord");
  // Enter leaves the position alone, two Lefts back from 4, though the whole line is kept.
  EXPECT_EQ(editor.position(), 2);
}

// With the position at the end, ask_line_on puts the cursor after the typed text, so what the
// break shows does not overwrite it.
TEST(LineEditor, BreakMovesToTheEnd) {
  LineEditor editor;
  press(editor, {"lord", kKeyHome});
  Edit edit = editor.apply(ctrl_key('C'));
  EXPECT_TRUE(edit.break_key);
  EXPECT_FALSE(edit.done);
  EXPECT_EQ(editor.line(), "lord");
  EXPECT_EQ(editor.position(), 4);
}

TEST(LineEditor, ModeAndLabelRowSwitchBackAndForth) {
  LineEditor editor;
  // Ins switches the mode on and Ctrl+R switches it off, which shows that both keys flip the same
  // flag.
  editor.apply(kKeyInsert);
  EXPECT_TRUE(editor.insert_mode());
  editor.apply(ctrl_key('R'));
  EXPECT_FALSE(editor.insert_mode());
  editor.apply(ctrl_key('T'));
  EXPECT_TRUE(editor.labels_shown());
  editor.apply(ctrl_key('T'));
  EXPECT_FALSE(editor.labels_shown());
}

// The cells to draw again: only what changed, and what a shorter line left
// behind.
TEST(LineEditor, RedrawCoversWhatChanged) {
  // The ranges are half-open and reach to the longer of the old and new lengths. Inserting into
  // "lord" at 0 shifts all four characters, giving 0 to 5; Backspace at 3 removes position 2 and
  // leaves a blank at 3, giving 2 to 4.
  struct Case {
    const char* what;
    std::vector<Keys> before;
    int key;
    int from;
    int to;
  } cases[] = {
      {"typing at the end", {"lor"}, 'd', 3, 4},
      {"overwriting", {"lord", kKeyHome}, 'L', 0, 1},
      {"inserting", {"lord", kKeyHome, kKeyInsert}, 'x', 0, 5},
      {"Backspace", {"lord", kKeyLeft}, kKeyBackspace, 2, 4},
      {"Del", {"lord", kKeyHome}, kKeyDelete, 0, 4},
      {"Esc", {"lord", kKeyLeft}, kKeyEscape, 0, 4},
      {"Ctrl+E", {"lord", kKeyLeft, kKeyLeft}, ctrl_key('E'), 2, 4},
      {"Right at the end", {"lo"}, kKeyRight, 2, 3},
      {"Tab", {"ab"}, kKeyTab, 2, 8},
      {"moving", {"lord"}, kKeyHome, 0, 0},
  };
  for (const Case& c : cases) {
    LineEditor editor;
    // The report of these keys is dropped; only the range of the single key that follows is
    // measured.
    press(editor, c.before);
    Edit edit = editor.apply(c.key);
    EXPECT_EQ(edit.redraw_from, c.from) << c.what;
    EXPECT_EQ(edit.redraw_to, c.to) << c.what;
  }
}

}  // namespace
}  // namespace marl
