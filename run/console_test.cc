/*
 * Checks the console by what can be observed from outside: the cells and cursor of the grid, the
 * captured bytes of redirected output, and the escape sequences that an in-memory terminal
 * collects. The fixtures bring the screen to a known state first, mostly by clearing it, since an
 * unknown cursor would otherwise cause a scroll before the first text. Expected rows and columns
 * follow from an 80 x 25 screen, with rows 1 to 24 scrolling and column 81 standing for a pending
 * wrap.
 */
#include "run/console.h"

#include <gtest/gtest.h>

#include "errors/errors.h"
#include "run/console_test_support.h"
#include "run/terminal.h"

namespace marl {
namespace {

// A cleared 80 x 25 screen without a terminal.
class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() { screen.clear_screen(); }
  Console screen{80, 25, nullptr, false};
};

TEST_F(ConsoleTest, IncrementingLineOfExactlyOneRowLeavesNoEmptyRow) {
  // 13 characters and 67 letters make exactly 80, so the text ends at column 81 and the line end
  // of show_line replaces the wrap.
  Text line = "Incrementing " + letters(67);
  screen.show_line(line);
  EXPECT_EQ(screen.row_text(1), line);
  EXPECT_EQ(screen.row(), 2);
  EXPECT_EQ(screen.column(), 1);
  screen.show_line("next");
  EXPECT_EQ(screen.row_text(2), "next" + blanks(76));
}

TEST_F(ConsoleTest, IncrementingLineLongerThanARowContinuesBelow) {
  // 113 characters: 80 on the first row and 33 on the second, which leaves 47 blanks. The fit rule
  // does not move the text, since it starts at column 1.
  Text line = "Incrementing " + letters(100);
  screen.show_line(line);
  EXPECT_EQ(screen.row_text(1), line.substr(0, 80));
  EXPECT_EQ(screen.row_text(2), line.substr(80) + blanks(47));
  EXPECT_EQ(screen.row(), 3);
  EXPECT_EQ(screen.column(), 1);
}

TEST_F(ConsoleTest, TextThatDoesNotFitStartsOnTheNextRow) {
  // Columns 61 to 80 leave room for 20 characters, so 30 letters go to row 2 and end with the
  // cursor at column 31.
  screen.set_cursor(1, 61);
  screen.show_text(letters(30));
  EXPECT_EQ(screen.row_text(1), blanks(80));
  EXPECT_EQ(screen.row_text(2), letters(30) + blanks(50));
  EXPECT_EQ(screen.row(), 2);
  EXPECT_EQ(screen.column(), 31);
}

TEST_F(ConsoleTest, TextThatFitsExactlyLeavesAPendingWrap) {
  screen.set_cursor(1, 61);
  // 20 letters in 20 remaining columns are not too long, so the fit rule leaves them on this row.
  screen.show_text(letters(20));
  EXPECT_EQ(screen.row_text(1), blanks(60) + letters(20));
  EXPECT_EQ(screen.row(), 1);
  EXPECT_EQ(screen.column(), 81);

  // A line end takes the place of the wrap: no empty row.
  screen.show_line("");
  EXPECT_EQ(screen.row(), 2);
  EXPECT_EQ(screen.column(), 1);
}

TEST_F(ConsoleTest, PendingWrapMovesTheNextByteToTheNextRow) {
  screen.set_cursor(3, 80);
  screen.show_text("x");
  screen.show_text("");  // fits in the 0 remaining columns: nothing moves
  EXPECT_EQ(screen.column(), 81);
  // No room is left on row 3, so the fit rule itself ends the row before the byte is written.
  screen.show_text("y");
  EXPECT_EQ(screen.cell(3, 80).character, 'x');
  EXPECT_EQ(screen.cell(4, 1).character, 'y');
  EXPECT_EQ(screen.column(), 2);
}

TEST_F(ConsoleTest, EmptyLineAtColumnOneLeavesAnEmptyRow) {
  screen.show_line("");
  screen.show_line("a");
  EXPECT_EQ(screen.row_text(1), blanks(80));
  EXPECT_EQ(screen.cell(2, 1).character, 'a');
}

// Rows 1..25 hold 'A'..'Y' in column 1.
class ScrollTest : public ConsoleTest {
 protected:
  // Each letter is placed by set_cursor and no line end follows, so filling row 25 does not
  // scroll. The colour changes last: the letters keep attribute 0x07, while rows blanked later get
  // 16 + 14 = 0x1E.
  ScrollTest() {
    for (int row = 1; row <= 25; ++row) {
      screen.set_cursor(row, 1);
      screen.show_text(Text(1, static_cast<char>('A' + row - 1)));
    }
    screen.set_colour(14, 1);
  }
  char first(int row) { return screen.cell(row, 1).character; }
};

TEST_F(ScrollTest, LineEndOnTheLastTextRowScrollsTheTextAreaOnly) {
  screen.set_cursor(24, 1);
  // The z replaces the X of row 24 and then moves up with the scroll to row 23. Row 1 now holds B,
  // row 2 holds C, and so on down to W in row 22.
  screen.show_line("z");
  for (int row = 1; row <= 22; ++row) {
    EXPECT_EQ(first(row), 'A' + row) << "row " << row;
  }
  EXPECT_EQ(first(23), 'z');
  EXPECT_EQ(screen.row_text(24), blanks(80));
  EXPECT_EQ(screen.cell(24, 5).attribute, 0x1E);  // new row in the attribute
  EXPECT_EQ(first(25), 'Y');
  EXPECT_EQ(screen.cell(25, 1).attribute, 0x07);
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 1);
}

TEST_F(ScrollTest, LineEndOnTheBottomRowScrollsAndMovesUp) {
  screen.set_cursor(25, 3);
  // The z stays on row 25, outside the scrolled area, while the X of row 24 moves to row 23. The
  // cursor lands on the fresh row 24.
  screen.show_line("z");
  EXPECT_EQ(screen.cell(25, 3).character, 'z');
  EXPECT_EQ(first(25), 'Y');
  EXPECT_EQ(first(23), 'X');
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 1);
}

TEST_F(ScrollTest, WrapOnTheBottomRowContinuesOnTheTextArea) {
  screen.set_cursor(25, 80);
  screen.show_text("1");
  // The wrap from row 25 has no row below it, so the text area scrolls and the 2 goes to the start
  // of row 24.
  screen.show_text("2");
  EXPECT_EQ(screen.cell(25, 80).character, '1');
  EXPECT_EQ(screen.cell(24, 1).character, '2');
  EXPECT_EQ(first(23), 'X');
}

TEST(ConsoleColour, AttributeFollowsTheCalls) {
  struct Call {
    int foreground;
    int background;  // -1: not given
    uint8_t attribute;
  };
  // One run of calls: each row's attribute depends on the rows before.
  const Call calls[] = {
      {15, -1, 0x0F}, {12, -1, 0x0C}, {12, 0, 0x0C}, {13, -1, 0x0D},
      {7, 0, 0x07},   {20, -1, 0x84}, {3, 9, 0x13},  {31, -1, 0x9F},
      {16, 15, 0xF0}, {0, -1, 0x70},
  };
  Console screen(80, 25, nullptr, false);
  EXPECT_EQ(screen.attribute(), 0x07);
  // The one-argument call keeps the earlier background. After 3 on 9, foreground 31 gives 16 + 15
  // + 128 = 0x9F; after 16 on 15, foreground 0 gives 7 * 16 = 0x70.
  for (const Call& call : calls) {
    if (call.background < 0) {
      screen.set_colour(call.foreground);
    } else {
      screen.set_colour(call.foreground, call.background);
    }
    EXPECT_EQ(screen.attribute(), call.attribute)
        << call.foreground << "," << call.background;
  }
}

TEST(ConsoleColour, ValuesOutOfRangeRaiseErrorFiveAndChangeNothing) {
  // A second value of -1 selects the one-argument call, so a negative background is tried with -2.
  // In the last pair the background is valid and the foreground alone is refused.
  const int bad[][2] = {{-1, -1}, {32, -1}, {7, 16}, {7, -2}, {40, 3}};
  for (const auto& values : bad) {
    Console screen(80, 25, nullptr, false);
    // A start other than the default, 2 * 16 + 13 = 0x2D, shows that a refused call did not reset
    // the attribute either.
    screen.set_colour(13, 2);
    try {
      if (values[1] == -1) {
        screen.set_colour(values[0]);
      } else {
        screen.set_colour(values[0], values[1]);
      }
      ADD_FAILURE() << "no error for " << values[0] << "," << values[1];
    } catch (const RunError& error) {
      EXPECT_EQ(error.number, 5);
    }
    EXPECT_EQ(screen.attribute(), 0x2D);
  }
}

TEST_F(ConsoleTest, ColourChangeKeepsWhatIsShownAndClearUsesTheNewOne) {
  screen.set_colour(12);
  screen.show_text("a");
  screen.set_colour(15, 4);
  screen.show_text("b");
  EXPECT_EQ(screen.cell(1, 1), (Cell{'a', 0x0C}));
  EXPECT_EQ(screen.cell(1, 2), (Cell{'b', 0x4F}));

  // The cursor is moved away from the top left first, so that the checks at the end prove that
  // clearing brings it home.
  screen.set_cursor(10, 10);
  screen.clear_screen();
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(screen.cell(row, column), (Cell{0x20, 0x4F}))
          << row << "," << column;
    }
  }
  EXPECT_EQ(screen.row(), 1);
  EXPECT_EQ(screen.column(), 1);
}

TEST(ConsoleControlBytes, ActOnTheScreen) {
  struct Case {
    const char* name;
    int column;  // where the text starts on row 2
    Text text;
    Text row2;  // start of row 2 afterwards
    Text row3;  // start of row 3 afterwards
    int row;
    int end_column;
  };
  // Some literals are split because a hex escape takes in every hex digit that follows: the b
  // after \x1c would become part of the number. The last case gives its length explicitly, as its
  // text begins with a zero byte.
  const Case cases[] = {
      {"tab from column 1", 1, "\tb", "        b", "", 2, 10},
      {"tab from column 8", 8, "\tb", "        b", "", 2, 10},
      {"tab from column 9", 9, "\tb", blanks(16) + "b", "", 2, 18},
      {"tab keeps going", 1, "a\t\tb", "a" + blanks(15) + "b", "", 2, 18},
      {"tab to the last column", 73, "\t", blanks(80), "", 2, 81},
      {"carriage return", 1, "ab\rc", "ab", "c", 3, 2},
      {"line feed", 1, "ab\nc", "ab", "c", 3, 2},
      {"home", 5, "ab\x0b", "    ab", "", 1, 1},
      {"right", 1,
       "a\x1c"
       "b",
       "a b", "", 2, 4},
      {"right stops at the last column", 78, "a\x1c\x1c", blanks(77) + "a", "",
       2, 80},
      {"left", 1,
       "ab\x1d"
       "c",
       "ac", "", 2, 3},
      {"left stops at column 1", 1,
       "\x1d"
       "a",
       "a", "", 2, 2},
      {"up", 1,
       "a\x1e"
       "b",
       "a", "", 1, 3},
      {"down", 1,
       "a\x1f"
       "b",
       "a", " b", 3, 3},
      {"bell shows nothing", 1,
       "a\x07"
       "b",
       "ab", "", 2, 3},
      {"other controls are characters", 1, Text("\x00\x1b\x08\x7f\x1a", 5),
       Text("\x00\x1b\x08\x7f\x1a", 5), "", 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Console screen(80, 25, nullptr, false);
    screen.clear_screen();
    // Starting on row 2 leaves a row above for the cursor-up case and one below for line ends and
    // cursor-down.
    screen.set_cursor(2, c.column);
    screen.show_text(c.text);
    // Only as many characters as the case names are compared, so an empty expectation checks
    // nothing on that row.
    EXPECT_EQ(screen.row_text(2).substr(0, c.row2.size()), c.row2);
    EXPECT_EQ(screen.row_text(3).substr(0, c.row3.size()), c.row3);
    EXPECT_EQ(screen.row(), c.row);
    EXPECT_EQ(screen.column(), c.end_column);
  }
}

// A pending wrap comes first: every byte, a control byte too, starts a row.
TEST(ConsoleControlBytes, AtAPendingWrapStartOnTheNextRow) {
  struct Case {
    Text text;
    Text row3;
    Text row4;
    int row;
    int column;
  };
  // The wrap to row 3 comes first. A line feed then ends that row too and reaches row 4, while
  // cursor-left finds itself at column 1 and stays.
  const Case cases[] = {
      {"\t", blanks(8), "", 3, 9},
      {"\n", blanks(80), "", 4, 1},
      {"\x1d", "", "", 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Console screen(80, 25, nullptr, false);
    screen.clear_screen();
    screen.set_cursor(2, 80);
    screen.show_text("x");
    screen.show_text(c.text);
    EXPECT_EQ(screen.cell(2, 80).character, 'x');
    EXPECT_EQ(screen.row_text(3).substr(0, c.row3.size()), c.row3);
    EXPECT_EQ(screen.row(), c.row);
    EXPECT_EQ(screen.column(), c.column);
  }
}

TEST(ConsoleControlBytes, DownStopsAtTheLastTextRow) {
  Console screen(80, 25, nullptr, false);
  // Setting the cursor makes it known, so no scroll happens before the text although the screen
  // was not cleared.
  screen.set_cursor(24, 1);
  screen.show_text(
      "\x1f"
      "a");
  EXPECT_EQ(screen.cell(24, 1).character, 'a');
  EXPECT_EQ(screen.row_text(25), blanks(80));
}

TEST(ConsoleControlBytes, FormFeedClearsTheScreen) {
  Console screen(80, 25, nullptr, false);
  screen.clear_screen();
  screen.show_line("first");
  screen.set_colour(10);
  // The clear happens in the middle of the text: abc is wiped from row 2 and d starts again at row
  // 1. The blanks, bottom row included, take the current attribute 0x0A.
  screen.show_text(
      "abc\x0c"
      "d");
  EXPECT_EQ(screen.row_text(1), "d" + blanks(79));
  EXPECT_EQ(screen.row_text(2), blanks(80));
  EXPECT_EQ(screen.cell(25, 80), (Cell{0x20, 0x0A}));
}

// Standard output redirected: the bytes go there, the grid stays as it is.
class RedirectedTest : public ::testing::Test {
 protected:
  // The console keeps a pointer to out, which is already built when this body runs, although it is
  // declared after the screen.
  RedirectedTest() { screen.capture_redirected_output(&out); }
  Console screen{80, 25, nullptr, true};
  std::string out;
};

TEST_F(RedirectedTest, LinesGoToStandardOutputWithCrLf) {
  screen.set_colour(12);
  screen.show_line("Incrementing LORD");
  // CR and LF each become a full CR LF on their own. The c is still open afterwards, so line_end
  // closes it and the empty show_line adds an empty line.
  screen.show_text("a\rb\nc");
  screen.line_end();
  screen.show_line("");
  EXPECT_EQ(out, "Incrementing LORD\r\na\r\nb\r\nc\r\n\r\n");
  screen.clear_screen();
  EXPECT_EQ(screen.row_text(1), blanks(80));
  EXPECT_EQ(screen.cell(1, 1).attribute, 0x0C);
}

TEST_F(RedirectedTest, NoWrapIsInsertedButTheFitRuleHolds) {
  Text long_line = "Incrementing " + letters(100);
  screen.show_text(long_line);
  EXPECT_EQ(out, long_line);
  out.clear();
  // After 113 characters the column is 114 and the room is 0, but an empty text is not longer than
  // 0, so there is just one CR LF.
  screen.show_line("");
  screen.show_text(letters(70));
  screen.show_text(letters(11));  // 11 > 80 - 71 + 1
  screen.show_text(letters(11));  // fits after the line end
  EXPECT_EQ(out, "\r\n" + letters(70) + "\r\n" + letters(11) + letters(11));
}

TEST_F(RedirectedTest, ColumnRestartsAfterALineEndByteInsideAText) {
  // After the line feed the count starts again and 70 letters bring it to column 71. Ten columns
  // remain, so the next ten letters fit; counted from the start of the text, they would be put on
  // a new line.
  screen.show_text(letters(50) + "\n" + letters(70));
  screen.show_text(letters(10));
  EXPECT_EQ(out, letters(50) + "\r\n" + letters(70) + letters(10));
}

TEST_F(RedirectedTest, BytesArePassedAsTheyAre) {
  // The explicit length keeps the leading zero byte. Tab, home and form feed, which would act on
  // the screen, pass through here as plain bytes.
  Text bytes("\x00\x07\x09\x0b\x0c\x1b\x7f\xff", 8);
  screen.show_text(bytes);
  EXPECT_EQ(out, bytes);
  EXPECT_EQ(screen.row_text(1), blanks(80));
}

TEST(ConsoleStart, UnknownCursorWithoutATerminalIsTheBottomRow) {
  Console screen(80, 25, nullptr, false);
  // With no terminal to ask, the cursor is taken to be on row 25, then moved up to 24 with a
  // scroll before the a is written.
  screen.show_text("a");
  EXPECT_EQ(screen.cell(24, 1).character, 'a');
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 2);
}

TEST(ConsoleStart, TerminalThatDoesNotAnswerScrollsOnceBeforeTheFirstText) {
  std::string bytes;
  auto terminal = Terminal::in_memory(80, 25, true, &bytes);
  Console screen(80, 25, terminal.get(), false);
  screen.show_text("a");
  // The scroll limits the region to rows 1 to 24, sends ESC D on row 24 and resets the region. The
  // literal is split before D because D is a hex digit and would join the escape.
  EXPECT_EQ(bytes,
            "\x1b[?25l\x1b[0;37;40m\x1b[1;24r\x1b[24;1H\x1b"
            "D\x1b[r\x1b[24;1Ha");
}

TEST(ConsoleStart, ClearingFirstNeverLooksForTheCursor) {
  std::string bytes;
  auto terminal = Terminal::in_memory(80, 25, true, &bytes);
  Console screen(80, 25, terminal.get(), false);
  screen.clear_screen();
  screen.show_line("Incrementing LORD");
  // No scroll region appears in these bytes: clearing made the cursor known at row 1, column 1, so
  // the first text starts there.
  EXPECT_EQ(bytes,
            "\x1b[?25l\x1b[0;37;40m\x1b[2J\x1b[1;1HIncrementing LORD"
            "\x1b[2;1H");
}

// A cleared screen mirrored onto a terminal nobody displays.
class MirrorTest : public ::testing::Test {
 protected:
  MirrorTest() {
    screen.clear_screen();
    // The bytes of the initial clear are dropped, so a test sees just what its own calls send.
    // Bytes, terminal and screen are declared in this order because each one is given a pointer to
    // the one before.
    bytes.clear();
  }
  std::string bytes;
  std::unique_ptr<Terminal> terminal =
      Terminal::in_memory(80, 25, true, &bytes);
  Console screen{80, 25, terminal.get(), false};
};

TEST_F(MirrorTest, CharacterAfterTheLastColumnIsPlacedExplicitly) {
  screen.set_cursor(1, 79);
  screen.show_text("ab");
  EXPECT_EQ(bytes, "\x1b[1;79Hab");  // the wrap stays pending
  bytes.clear();
  // The move to row 2 is sent in so many words; the mirror does not count on the terminal to wrap
  // by itself.
  screen.show_text("c");
  EXPECT_EQ(bytes, "\x1b[2;1Hc");
}

TEST_F(MirrorTest, PendingWrapIsRestoredByRewritingTheLastCell) {
  screen.set_cursor(3, 80);
  screen.show_text("x");
  // Flushing at row 5 takes the terminal's cursor away from the pending wrap. Going back to column
  // 81 then needs the x of column 80 sent again, as no cursor move reaches that state.
  screen.set_cursor(5, 1);
  screen.flush();
  bytes.clear();
  screen.set_cursor(3, 81);
  screen.flush();
  EXPECT_EQ(bytes, "\x1b[3;80Hx");
}

TEST_F(MirrorTest, AttributeIsSentOnlyWhenItChanges) {
  screen.set_colour(12);
  screen.show_text("ab");
  screen.show_text("c");
  // This call computes 0x0C again, so d follows without a new colour sequence. Foreground 31 on
  // background 1 is 0x9F, sent as blink, bright white and blue background.
  screen.set_colour(12, 0);
  screen.show_text("d");
  screen.set_colour(31, 1);
  screen.show_text("e");
  EXPECT_EQ(bytes, "\x1b[0;91;40mabcd\x1b[0;5;97;44me");
}

TEST_F(MirrorTest, ScrollUsesARegionThatLeavesTheBottomRow) {
  screen.set_cursor(24, 1);
  screen.set_colour(15, 1);
  screen.show_line("x");
  // The colour goes out once, before the x, and is still in force when the scroll brings in the
  // new row.
  EXPECT_EQ(bytes,
            "\x1b[24;1H\x1b[0;97;44mx\x1b[1;24r\x1b[24;1H\x1b"
            "D\x1b[r\x1b[24;1H");
}

TEST_F(MirrorTest, DoorNameBytesNeverReachTheTerminalAsControls) {
  // ESC [ 2 J and a zero byte, as a door name could hold them.
  screen.show_text(Text("\x1b[2J\x00\x7f\x9b", 7));
  EXPECT_EQ(bytes, "\xe2\x86\x90[2J \xe2\x8c\x82\xc2\xa2");
}

TEST(MirrorByteMode, DoorNameBytesAreReplacedWhenTheLocaleIsNotUtf8) {
  std::string bytes;
  auto terminal = Terminal::in_memory(80, 25, false, &bytes);
  Console screen(80, 25, terminal.get(), false);
  screen.clear_screen();
  bytes.clear();
  screen.show_text(Text("\x1b[2J\x00\x7f\x9b\xdb\x80", 9));
  // ESC, 0x7F, 0x9B and 0x80 come out as question marks and zero as a space, while 0xDB is sent
  // unchanged.
  EXPECT_EQ(bytes, "?[2J ??\xdb?");
}

TEST_F(MirrorTest, BellGoesToTheTerminal) {
  // The bell takes no cell and leaves the cursor alone, so no cursor move follows it in the bytes.
  screen.show_text("a\x07");
  EXPECT_EQ(bytes, "a\x07");
}

TEST_F(MirrorTest, RestoreGivesBackTheDefaultsAndKeepsTheCursor) {
  screen.show_line("done");
  bytes.clear();
  terminal->restore();
  EXPECT_EQ(bytes, "\x1b[0m\x1b[?25h");
  bytes.clear();
  // A second restore sends nothing, so calling it again on another exit path does no harm to the
  // display.
  terminal->restore();
  EXPECT_EQ(bytes, "");
}

TEST(MirrorRestore, NothingIsSentWhenNothingWasShown) {
  std::string bytes;
  auto terminal = Terminal::in_memory(80, 25, true, &bytes);
  Console screen(80, 25, terminal.get(), false);
  // Choosing a colour changes the console's own attribute without reaching the terminal, so
  // restore has nothing to undo.
  screen.set_colour(12);
  terminal->restore();
  EXPECT_EQ(bytes, "");
}

TEST_F(MirrorTest, CommandLeavingTheCursorOnTheBottomRowScrolls) {
  screen.show_line("Compiling");
  // The line end on row 25 scrolls row 1 away and leaves the cursor on row 24. The later call for
  // row 7 just sets the cursor, because a line end follows on the bottom row alone.
  screen.take_back_cursor(25, 1);
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 1);
  EXPECT_EQ(screen.row_text(1), blanks(80));  // "Compiling" scrolled away
  screen.take_back_cursor(7, 5);
  EXPECT_EQ(screen.row(), 7);
  EXPECT_EQ(screen.column(), 5);
}

}  // namespace
}  // namespace marl
