#include "run/line_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/test_support.h"
#include "errors/errors.h"
#include "run/console.h"
#include "run/console_test_support.h"
#include "run/run_control.h"
#include "run/terminal.h"

namespace marl {
namespace {

// What door removal shows before it asks: 60 characters.
const Text kPrompt =
    "Enter NAME OF DOOR to Delete [Enter  Q  to Abort and Quit]: ";

constexpr const char* kLeft = "\x1b[D";
constexpr const char* kHome = "\x1b[H";
constexpr const char* kInsert = "\x1b[2~";

// A cleared 80 x 25 screen mirrored on a terminal that nobody displays; the
// keys are typed ahead on it. The prompt, when shown, is in light magenta.
class AskLineTest : public ::testing::Test {
 protected:
  AskLineTest()
      : terminal_(Terminal::in_memory(80, 25, true, &mirror)),
        screen(80, 25, terminal_.get(), false) {
    screen.clear_screen();
  }

  void prompt() {
    screen.set_colour(13);
    screen.show_text(kPrompt);
  }

  Text type(const std::string& keys) {
    terminal_->type_ahead(keys);
    return ask_line_on(screen, KeySource::keyboard);
  }

  Text row_part(int row, int from, int count) {
    return screen.row_text(row).substr(static_cast<std::size_t>(from - 1),
                                       static_cast<std::size_t>(count));
  }

  std::string mirror;
  std::unique_ptr<Terminal> terminal_;
  Console screen;
};

TEST_F(AskLineTest, LineStartsAfterThePromptAndNoLineEndFollows) {
  prompt();
  EXPECT_EQ(type(std::string("lord") + kLeft + kLeft + "\r"), "lord");
  EXPECT_EQ(screen.row_text(1), kPrompt + "lord" + blanks(16));
  for (int column = 61; column <= 64; ++column) {
    EXPECT_EQ(screen.cell(1, column).attribute, 0x0D) << column;
  }
  // The cursor stays where it was when Enter came.
  EXPECT_EQ(screen.row(), 1);
  EXPECT_EQ(screen.column(), 63);
  screen.line_end();
  EXPECT_EQ(screen.row(), 2);
}

TEST_F(AskLineTest, LongLineContinuesAtColumnOneOfTheNextRow) {
  prompt();
  const Text line = letters(30);
  EXPECT_EQ(type(line + "\r"), line);
  EXPECT_EQ(row_part(1, 61, 20), line.substr(0, 20));
  EXPECT_EQ(screen.row_text(2), line.substr(20) + blanks(70));
  EXPECT_EQ(screen.row(), 2);
  EXPECT_EQ(screen.column(), 11);
}

TEST_F(AskLineTest, EditsRedrawAcrossRows) {
  struct Case {
    const char* what;
    std::string keys;
    Text line;
    int row;  // the cursor afterwards
    int column;
  } cases[] = {
      {"inserting pushes the line over the row's end",
       letters(30) + kHome + kInsert + "XY\r", "XY" + letters(30), 1, 63},
      {"deleting pulls it back", letters(30) + kHome + "\x1b[3~\x1b[3~\r",
       letters(30).substr(2), 1, 61},
      {"Backspace on the next row", letters(30) + kLeft + "\x08\r",
       letters(28) + "d", 2, 9},
      {"erasing leaves blanks",
       letters(30) + "\x15"
                     "ab\r",
       "ab", 1, 63},
      {"Left from column 1 goes to the row above",
       letters(21) + kLeft + kLeft + "\r", letters(21), 1, 80},
  };
  for (const Case& c : cases) {
    screen.clear_screen();
    prompt();
    EXPECT_EQ(type(c.keys), c.line) << c.what;
    Text shown = c.line + blanks(32 - static_cast<int>(c.line.size()));
    EXPECT_EQ(row_part(1, 61, 20), shown.substr(0, 20)) << c.what;
    EXPECT_EQ(row_part(2, 1, 12), shown.substr(20, 12)) << c.what;
    EXPECT_EQ(screen.row(), c.row) << c.what;
    EXPECT_EQ(screen.column(), c.column) << c.what;
  }
}

TEST_F(AskLineTest, LineThatFillsTheRowLeavesAPendingWrap) {
  prompt();
  EXPECT_EQ(type(letters(20) + "\r"), letters(20));
  EXPECT_EQ(screen.row(), 1);
  EXPECT_EQ(screen.column(), 81);
  screen.line_end();  // no empty row
  EXPECT_EQ(screen.row(), 2);
  EXPECT_EQ(screen.column(), 1);
}

// Rows 1..25 hold 'A'..'Y' in column 1; the line starts at row 24 column 61.
TEST_F(AskLineTest, LineReachingTheBottomOfTheTextAreaScrollsIt) {
  for (int row = 1; row <= 25; ++row) {
    screen.set_cursor(row, 1);
    screen.show_text(Text(1, static_cast<char>('A' + row - 1)));
  }
  screen.set_cursor(24, 61);
  const Text line = letters(30);
  EXPECT_EQ(type(line + kHome + "\r"), line);
  EXPECT_EQ(screen.cell(1, 1).character, 'B');
  EXPECT_EQ(screen.cell(23, 1).character, 'X');
  EXPECT_EQ(row_part(23, 61, 20), line.substr(0, 20));
  EXPECT_EQ(screen.row_text(24), line.substr(20) + blanks(70));
  EXPECT_EQ(screen.cell(25, 1).character, 'Y');  // the bottom row stays
  // Home went to the line's start, on the row it has scrolled to.
  EXPECT_EQ(screen.row(), 23);
  EXPECT_EQ(screen.column(), 61);
}

TEST_F(AskLineTest, LabelRowCoversTheBottomRowUntilHidden) {
  screen.set_cursor(25, 1);
  screen.show_text("bottom");
  screen.set_cursor(3, 1);
  // Ctrl+T twice: shown and hidden; then shown again when Enter comes.
  EXPECT_EQ(type("a\x14\x14"
                 "b\x14\r"),
            "ab");
  std::string label;
  label += "1";
  label += attribute_sgr(0x70) + blanks(6) + attribute_sgr(0x07) + " 2";
  EXPECT_NE(mirror.find(label), std::string::npos);
  EXPECT_NE(mirror.find("10" + attribute_sgr(0x70) + blanks(6)),
            std::string::npos);
  // The bottom row is given back.
  EXPECT_EQ(screen.row_text(25), "bottom" + blanks(74));
  EXPECT_EQ(screen.cell(25, 8).attribute, 0x07);
}

TEST_F(AskLineTest, CursorIsShownOnlyWhileKeysAreAwaited) {
  prompt();
  mirror.clear();
  EXPECT_EQ(type(std::string("a") + kInsert + "b\r"), "ab");
  std::size_t underline = mirror.find("\x1b[4 q");
  std::size_t shown = mirror.find("\x1b[?25h");
  std::size_t block = mirror.find("\x1b[2 q");
  std::size_t hidden = mirror.rfind("\x1b[?25l");
  std::size_t standard = mirror.rfind("\x1b[0 q");
  ASSERT_NE(underline, std::string::npos);
  ASSERT_NE(shown, std::string::npos);
  ASSERT_NE(block, std::string::npos);
  ASSERT_NE(hidden, std::string::npos);
  ASSERT_NE(standard, std::string::npos);
  EXPECT_LT(underline, block);
  EXPECT_LT(shown, hidden);
  EXPECT_LT(block, hidden);
  EXPECT_LT(block, standard);
  EXPECT_EQ(mirror.find("\x1b[?25h", shown + 1), std::string::npos);
}

TEST_F(AskLineTest, TooLongALineRingsTheBell) {
  prompt();
  mirror.clear();
  EXPECT_EQ(type(std::string(256, 'x') + "\r"), std::string(255, 'x'));
  EXPECT_NE(mirror.find('\a'), std::string::npos);
}

TEST_F(AskLineTest, KeysThatRunOutAreInputPastTheEnd) {
  prompt();
  terminal_->type_ahead("lord" + std::string(kHome));
  EXPECT_EQ(RAISED(ask_line_on(screen, KeySource::keyboard)), 62);
  EXPECT_EQ(row_part(1, 61, 5), "lord ");
  EXPECT_EQ(screen.column(), 65);  // the report starts after the line
}

TEST(AskLine, NoTerminalToReadIsInputPastTheEnd) {
  Console screen(80, 25, nullptr, false);
  screen.clear_screen();
  EXPECT_EQ(RAISED(ask_line_on(screen, KeySource::keyboard)), 62);
}

// The break ends the run as an error report ends; here neither standard
// handle counts as redirected, so the key wait's line shows (there is no
// terminal to wait on).
TEST(AskLine, BreakShowsBreakAfterTheLineAndEndsTheRun) {
  std::string mirror;
  std::unique_ptr<Terminal> terminal =
      Terminal::in_memory(80, 25, true, &mirror);
  set_console(std::make_unique<Console>(80, 25, terminal.get(), false));
  Console& screen = console();
  screen.clear_screen();
  screen.set_colour(13);
  screen.show_text(kPrompt);
  terminal->type_ahead(std::string("lo") + kHome + "\x03" + "typed ahead");
  EXPECT_THROW(ask_line_on(screen, KeySource::keyboard), RunEnded);
  EXPECT_EQ(screen.row_text(1), kPrompt + "lo*Break*" + blanks(11));
  EXPECT_EQ(screen.cell(1, 62).attribute, 0x0D);
  EXPECT_EQ(screen.cell(1, 63).attribute, 0x07);
  EXPECT_EQ(screen.row_text(2).substr(0, 31),
            "Hit any key to return to system");
  EXPECT_EQ(terminal->read_byte(0), Terminal::kGone);  // nothing left
  set_console(nullptr);
}

// Standard input made a pipe that holds the given bytes; put back after.
class FromStandardInput : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = dup(STDIN_FILENO); }
  void TearDown() override {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

  void give(const std::string& bytes) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
  }

  std::string rest() {
    std::string bytes;
    char buffer[64];
    for (ssize_t n; (n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

 private:
  int saved_ = -1;
};

TEST_F(FromStandardInput, EachByteIsTheKeyWithThatCode) {
  struct Case {
    std::string bytes;
    Text line;
    std::string rest;  // what ask_line leaves unread
  } cases[] = {
      {"lord\r", "lord", ""},
      {"lord\rnext\r", "lord", "next\r"},
      // A line feed ends the line as a carriage return does; after a
      // carriage return it is left for whoever reads next.
      {"lord\n", "lord", ""},
      {"lord\nnext\n", "lord", "next\n"},
      {"lord\r\n", "lord", "\n"},
      {"lo\nrd\r\n", "lo", "rd\r\n"},
      {"\n", "", ""},
      {"lorx\bd\r", "lord", ""},
      {"\blord\r", "lord", ""},
      {"lord\x1b"
       "LORD\r",
       "LORD", ""},
      {"ord\x0b\x12l\r", "lord", ""},  // Ctrl+K, Ctrl+R
      {"lo\x1a\x01rd\r", "lord", ""},  // keys of no use ring the bell
      {"lo\x1b[Drd\r", "[Drd", ""},    // no sequences: ESC is the Esc key
      {"  q \x7f\xe9\r", "  q \x7f\xe9", ""},
      {"\r", "", ""},
  };
  for (const Case& c : cases) {
    give(c.bytes);
    Console screen(80, 25, nullptr, false);
    screen.clear_screen();
    EXPECT_EQ(ask_line_on(screen, KeySource::standard_input), c.line)
        << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(rest(), c.rest) << ::testing::PrintToString(c.bytes);
  }
}

TEST_F(FromStandardInput, EndBeforeALineEndIsError62) {
  for (const std::string bytes : {"", "lord", "lord\b"}) {
    give(bytes);
    Console screen(80, 25, nullptr, false);
    screen.clear_screen();
    EXPECT_EQ(RAISED(ask_line_on(screen, KeySource::standard_input)), 62)
        << ::testing::PrintToString(bytes);
  }
}

// With standard output redirected the prompt goes there; the typed line is
// drawn on the screen only, at the screen's cursor.
TEST_F(FromStandardInput, EchoStaysOnTheScreenWhenOutputIsRedirected) {
  give("lord\r");
  std::string out;
  Console screen(80, 25, nullptr, true);
  screen.capture_redirected_output(&out);
  screen.clear_screen();
  screen.show_text(kPrompt);
  EXPECT_EQ(ask_line_on(screen, KeySource::standard_input), "lord");
  EXPECT_EQ(out, kPrompt);
  EXPECT_EQ(screen.row_text(1), "lord" + blanks(76));
}

}  // namespace
}  // namespace marl
