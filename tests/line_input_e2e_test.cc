// The typed line at the removal prompt: on a real terminal (a tmux pane of
// 80 x 25 with a shell), where keys arrive as the terminal's sequences, and
// from a redirected standard input, one byte per key.
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/tmux_pane.h"

namespace marl_e2e {
namespace {

const std::string kPrompt =
    "Enter NAME OF DOOR to Delete [Enter  Q  to Abort and Quit]: ";

// The foregrounds of columns from..to (from 1) of a row, one letter each:
// 'm' light magenta, 'r' light red, 'g' light grey, '?' anything else.
std::string colours_of(const Row& row, size_t from, size_t to) {
  std::string colours;
  for (size_t column = from; column <= to && column <= row.size(); ++column) {
    int foreground = row[column - 1].foreground;
    colours += foreground == 13  ? 'm'
               : foreground == 9 ? 'r'
               : foreground == 7 ? 'g'
                                 : '?';
  }
  return colours;
}

class AtThePrompt : public TmuxTest {
 protected:
  void SetUp() override {
    TmuxTest::SetUp();
    if (IsSkipped()) return;
    register_ =
        record("LORD", kThree) + record("BRE", kOne) + record("LORD2", kTwo);
    put_file("game.dat", register_);
  }

  // marl DELETE in the shell, waiting at its prompt; the shell says "ended"
  // when marl is done.
  void start_removal() {
    start_shell();
    if (HasFatalFailure()) return;
    type_line(std::string(MARL_BINARY) + " DELETE; echo ended");
    std::vector<Row> rows = wait_for_pane([](const std::vector<Row>& rows) {
      return rows.size() > 3 && text_of(rows[3]) == kPrompt.substr(0, 59);
    });
    ASSERT_GT(rows.size(), 3u);
    ASSERT_EQ(text_of(rows[3]), kPrompt.substr(0, 59));  // its last blank
  }

  // The pane's cursor, counted from 1.
  std::pair<int, int> cursor() {
    std::string at =
        tmux({"display-message", "-p", "-t", "marl", "#{cursor_y},#{cursor_x}"})
            .out;
    size_t comma = at.find(',');
    if (comma == std::string::npos) return {0, 0};
    return {std::stoi(at.substr(0, comma)) + 1,
            std::stoi(at.substr(comma + 1)) + 1};
  }

  // Polls until the cursor is at row, column; returns where it last was.
  std::pair<int, int> wait_for_cursor(int row, int column) {
    std::pair<int, int> at;
    for (int attempt = 0; attempt < 400; ++attempt) {
      at = cursor();
      if (at == std::make_pair(row, column)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return at;
  }

  std::string register_;
};

// Keys as the terminal sends them: Left and Home, insert mode (Ins) and
// overwrite mode. The typed line starts in column 61, in the prompt's
// colour; Enter leaves the cursor where it was, and the next line end
// moves below the typed text.
TEST_F(AtThePrompt, EditedLineRemovesTheDoor) {
  start_removal();
  type("lxd");
  keys({"Left", "IC"});
  type("r");
  keys({"IC", "Home", "Right"});
  type("o");
  std::vector<Row> rows = wait_for_row(3, kPrompt + "lord");
  ASSERT_GT(rows.size(), 3u);
  EXPECT_EQ(text_of(rows[3]), kPrompt + "lord");
  EXPECT_EQ(colours_of(rows[3], 1, 64), std::string(64, 'm'));
  EXPECT_EQ(wait_for_cursor(4, 63), std::make_pair(4, 63));

  keys({"Enter"});
  rows = wait_for_row(5, "ended");
  ASSERT_GT(rows.size(), 5u);
  EXPECT_EQ(text_of(rows[3]), kPrompt + "lord");
  EXPECT_EQ(text_of(rows[4]), "lord Has Been Deleted.");
  EXPECT_EQ(colours_of(rows[4], 1, 22), std::string(22, 'r'));
  EXPECT_EQ(text_of(rows[5]), "ended");
  EXPECT_EQ(bytes_of("game.dat"), record("BRE", kOne) + record("LORD2", kTwo));
}

// Esc alone (nothing follows it in time) erases the line; a line longer
// than the rest of the row continues at column 1 of the next.
TEST_F(AtThePrompt, EscErasesAndLongLinesContinueBelow) {
  start_removal();
  type("lord");
  keys({"Escape"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string line = "abcdefghijklmnopqrstuvwxyz0123";
  type(line);
  std::vector<Row> rows = wait_for_row(4, line.substr(20));
  ASSERT_GT(rows.size(), 4u);
  EXPECT_EQ(text_of(rows[3]), kPrompt + line.substr(0, 20));
  EXPECT_EQ(text_of(rows[4]), line.substr(20));
  EXPECT_EQ(wait_for_cursor(5, 11), std::make_pair(5, 11));
  keys({"C-Left", "C-Left"});  // one word: to the line's start
  EXPECT_EQ(wait_for_cursor(4, 61), std::make_pair(4, 61));
  keys({"End"});
  EXPECT_EQ(wait_for_cursor(5, 11), std::make_pair(5, 11));
  keys({"Enter"});
  rows = wait_for_row(6, "ended");
  ASSERT_GT(rows.size(), 6u);
  EXPECT_TRUE(text_of(rows[5]).starts_with(line + " ")) << text_of(rows[5]);
  EXPECT_EQ(bytes_of("game.dat"), register_);
}

// Ctrl+C: "*Break*" right after the typed text, then the key wait; the
// register is not touched.
TEST_F(AtThePrompt, CtrlCBreaksAndWaitsForAKey) {
  start_removal();
  type("lord");
  keys({"Home", "C-c"});
  std::vector<Row> rows = wait_for_row(4, "Hit any key to return to system");
  ASSERT_GT(rows.size(), 4u);
  EXPECT_EQ(text_of(rows[3]), kPrompt + "lord*Break*");
  EXPECT_EQ(colours_of(rows[3], 61, 71), "mmmmggggggg");
  EXPECT_EQ(text_of(rows[4]), "Hit any key to return to system");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  rows = pane();
  ASSERT_GT(rows.size(), 5u);
  EXPECT_EQ(text_of(rows[5]), "");  // still waiting

  type("x");
  rows = wait_for_row(5, "ended");
  ASSERT_GT(rows.size(), 5u);
  EXPECT_EQ(text_of(rows[5]), "ended");  // the key itself is not shown
  EXPECT_EQ(bytes_of("game.dat"), register_);
}

// With standard input redirected each byte is a key; the typed line is not
// written to standard output.
class FromRedirectedInput : public MarlTest {
 protected:
  RunResult removal(const std::string& input) {
    put_file("game.dat", record("LORD", kOne));
    Command command = marl_command({"DELETE"});
    command.standard_input = input;
    return run_program(command);
  }

  const std::string shown_before =
      "There are Currently  1 Door Listings.\r\n\r\n\r\n" + kPrompt;
};

TEST_F(FromRedirectedInput, CtrlCByteBreaksWithoutAKeyWait) {
  RunResult run = removal("lo\x03rd\r");
  EXPECT_EQ(run.ending(), "exit 0");
  EXPECT_EQ(run.out, shown_before + "*Break*");
  EXPECT_EQ(bytes_of("game.dat"), record("LORD", kOne));
}

TEST_F(FromRedirectedInput, EndBeforeALineEndIsError62) {
  RunResult run = removal("lord");
  EXPECT_EQ(run.ending(), "exit 1");
  const std::string report =
      "\r\nInput past end of file in line 230 of module MARL1    at address ";
  EXPECT_TRUE(run.out.starts_with(shown_before + report)) << run.out;
  EXPECT_EQ(run.out.size(), shown_before.size() + report.size() + 11);
  EXPECT_TRUE(run.out.ends_with("\r\n")) << run.out;
  EXPECT_EQ(bytes_of("game.dat"), record("LORD", kOne));
}

}  // namespace
}  // namespace marl_e2e
