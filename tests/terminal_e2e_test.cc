// marl on a real terminal: tmux gives it an 80 x 25 pane with a shell, and
// capture-pane shows what a sysop would see afterwards, colours included.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/tmux_pane.h"

namespace marl_e2e {
namespace {

constexpr int kAny = -2;

// The first column (from 1) whose colours differ from the ones given (kAny
// matches every colour); 0 when all match.
int first_column_not(const Row& row, int foreground, int background) {
  for (size_t column = 0; column < row.size(); ++column) {
    if ((foreground != kAny && row[column].foreground != foreground) ||
        (background != kAny && row[column].background != background)) {
      return column + 1;
    }
  }
  return 0;
}

class OnTerminal : public TmuxTest {};

// The quiet end leaves the "Incrementing" line on the screen in light red,
// wrapped at the terminal's 80 columns, and gives the terminal back its
// default colour: the sysop's prompt must not come back red.
TEST_F(OnTerminal, QuietEndLeavesLineAndDefaultColour) {
  ASSERT_EQ(mkdir(path("GAME.DAT").c_str(), 0755), 0);
  std::string name;
  for (int i = 0; name.size() < 100; ++i) name.push_back('A' + i % 26);
  const std::string line = "Incrementing " + name;
  ASSERT_EQ(line.size(), 113u);

  start_shell();
  type_line(std::string(MARL_BINARY) + " " + name);
  std::vector<Row> rows = wait_for_pane([](const std::vector<Row>& rows) {
    return rows.size() > 2 && text_of(rows[0]).starts_with("Incrementing ") &&
           text_of(rows[2]).starts_with(kShellPromptShown);
  });

  ASSERT_GT(rows.size(), 2u);
  EXPECT_EQ(text_of(rows[0]), line.substr(0, 80));
  EXPECT_EQ(text_of(rows[1]), line.substr(80));
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(first_column_not(rows[r], 9, kAny), 0)
        << "row " << r + 1 << " is not all light red";
  }
  EXPECT_TRUE(text_of(rows[2]).starts_with(kShellPromptShown))
      << text_of(rows[2]);
  EXPECT_EQ(first_column_not(rows[2], kDefault, kDefault), 0)
      << "the prompt row is not in the default colours";
  // The screen was cleared before the line was shown.
  for (size_t r = 3; r < rows.size(); ++r) {
    EXPECT_EQ(text_of(rows[r]).find_first_not_of(' '), std::string::npos)
        << "row " << r + 1 << ": " << text_of(rows[r]);
  }
  EXPECT_TRUE(is_directory(path("GAME.DAT")));
}

// On a console the error report waits for a key before the run ends; with
// standard output redirected it goes into the file and nothing waits.
TEST_F(OnTerminal, ErrorReportWaitsForAKeyOnlyOnTheConsole) {
  start_shell();
  type_line(std::string(MARL_BINARY) + " compile; echo ended");
  const std::string report =
      "File not found in line No line number in module MARL1    at address "
      "0042:0040";
  std::vector<Row> rows = wait_for_row(4, "Hit any key to return to system");
  ASSERT_GT(rows.size(), 6u);
  EXPECT_EQ(text_of(rows[0]), "Compiling Bulletin Listing.......");
  EXPECT_EQ(text_of(rows[2]), report);
  EXPECT_EQ(text_of(rows[4]), "Hit any key to return to system");
  // Still waiting: the shell has not gone on.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  rows = pane();
  EXPECT_EQ(text_of(rows[5]), "");

  keys({"x"});
  rows = wait_for_row(7, kShellPromptShown);
  ASSERT_GT(rows.size(), 7u);
  // Once the report is over, the one line on standard error, which shares
  // the terminal here; the key itself is not shown.
  EXPECT_TRUE(text_of(rows[5]).starts_with("marl: ")) << text_of(rows[5]);
  EXPECT_TRUE(text_of(rows[5]).ends_with("File not found")) << text_of(rows[5]);
  EXPECT_EQ(text_of(rows[6]), "ended");
  EXPECT_EQ(first_column_not(rows[7], kDefault, kDefault), 0);

  type_line("clear; " + std::string(MARL_BINARY) +
            " compile > report.txt; echo ended");
  rows = wait_for_row(2, kShellPromptShown);
  ASSERT_GT(rows.size(), 2u);
  EXPECT_TRUE(text_of(rows[0]).starts_with("marl: ")) << text_of(rows[0]);
  EXPECT_EQ(text_of(rows[1]), "ended");
  EXPECT_EQ(bytes_of("report.txt"),
            "Compiling Bulletin Listing.......\r\n\r\n" + report + "\r\n");
}

// A wrong command line, and a count whose -C DIR cannot be entered, leave
// the sysop's screen as it was: no clearing, no colour, only the two lines
// of the usage error on standard error for the wrong one.
TEST_F(OnTerminal, WrongCommandLineLeavesTheScreenAlone) {
  start_shell();
  type_line("m=" + std::string(MARL_BINARY) + "; clear");
  wait_for_row(0, kShellPromptShown);
  type_line("echo before; $m --lsit; echo $?; $m -C missing lord; echo $?");
  std::vector<Row> rows = wait_for_row(6, kShellPromptShown);
  ASSERT_GT(rows.size(), 6u);
  EXPECT_TRUE(text_of(rows[0]).starts_with(kShellPromptShown));
  EXPECT_EQ(text_of(rows[1]), "before");
  EXPECT_EQ(text_of(rows[2]), "marl: unrecognized option '--lsit'");
  EXPECT_EQ(text_of(rows[3]), "Try 'marl --help' for more information.");
  EXPECT_EQ(text_of(rows[4]), "2");
  EXPECT_EQ(text_of(rows[5]), "0");
  for (int r = 1; r < 7; ++r) {
    EXPECT_EQ(first_column_not(rows[r], kDefault, kDefault), 0)
        << "row " << r + 1 << " is not in the default colours";
  }
  EXPECT_EQ(entries(scratch()), std::vector<std::string>{});
}

}  // namespace
}  // namespace marl_e2e
