// marl on a real terminal: tmux gives it an 80 x 25 pane with a shell, and
// capture-pane shows what a sysop would see afterwards, colours included.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"

namespace marl_e2e {
namespace {

constexpr const char* kPrompt = "READY> ";
// What capture-pane shows of it: trailing blanks are not captured.
constexpr const char* kPromptShown = "READY>";
constexpr int kDefault = -1;

// One character of the pane with the colours in effect for it; colours are
// palette indexes (0-15 for the 16 text colours) or kDefault.
struct Shown {
  char character;
  int foreground;
  int background;
};
using Row = std::vector<Shown>;

std::string text_of(const Row& row) {
  std::string text;
  for (const Shown& shown : row) text.push_back(shown.character);
  return text;
}

void apply_sgr(const std::string& parameters, int& foreground,
               int& background) {
  std::vector<int> numbers;
  size_t at = 0;
  while (at <= parameters.size()) {
    size_t end = parameters.find_first_of(";:", at);
    if (end == std::string::npos) end = parameters.size();
    std::string one = parameters.substr(at, end - at);
    numbers.push_back(one.empty() ? 0 : std::stoi(one));
    at = end + 1;
  }
  for (size_t i = 0; i < numbers.size(); ++i) {
    int n = numbers[i];
    if (n == 0) {
      foreground = background = kDefault;
    } else if (n >= 30 && n <= 37) {
      foreground = n - 30;
    } else if (n >= 90 && n <= 97) {
      foreground = n - 90 + 8;
    } else if (n == 39) {
      foreground = kDefault;
    } else if (n >= 40 && n <= 47) {
      background = n - 40;
    } else if (n >= 100 && n <= 107) {
      background = n - 100 + 8;
    } else if (n == 49) {
      background = kDefault;
    } else if ((n == 38 || n == 48) && i + 1 < numbers.size()) {
      int& target = n == 38 ? foreground : background;
      if (numbers[i + 1] == 5 && i + 2 < numbers.size()) {
        target = numbers[i + 2];
        i += 2;
      } else if (numbers[i + 1] == 2) {
        target = 1000;  // a direct colour: never one the tests expect
        i += 4;
      }
    }
  }
}

// capture-pane -e output: rows of text with SGR sequences that carry their
// state over from row to row.
std::vector<Row> parse_capture(const std::string& capture) {
  std::vector<Row> rows(1);
  int foreground = kDefault, background = kDefault;
  for (size_t i = 0; i < capture.size(); ++i) {
    char c = capture[i];
    if (c == '\n') {
      rows.emplace_back();
    } else if (c == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
      size_t end = capture.find_first_of(
          "@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
          "abcdefghijklmnopqrstuvwxyz",
          i + 2);
      if (end == std::string::npos) break;
      if (capture[end] == 'm') {
        apply_sgr(capture.substr(i + 2, end - i - 2), foreground, background);
      }
      i = end;
    } else {
      rows.back().push_back({c, foreground, background});
    }
  }
  return rows;
}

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

class OnTerminal : public MarlTest {
 protected:
  void SetUp() override {
    tmux_ = find_program("tmux");
    if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed";
    MarlTest::SetUp();
    socket_ = "marl-e2e-" + std::to_string(getpid()) + "-" +
              scratch().substr(scratch().rfind('-') + 1);
  }

  void TearDown() override {
    if (started_) tmux({"kill-server"});
    if (!tmux_.empty()) MarlTest::TearDown();
  }

  RunResult tmux(std::vector<std::string> arguments) {
    Command command;
    command.program = tmux_;
    command.arguments = {"-L", socket_, "-f", "/dev/null"};
    command.arguments.insert(command.arguments.end(), arguments.begin(),
                             arguments.end());
    command.directory = scratch();
    command.unset_environment = {"TMUX", "TMUX_PANE", "COMSPEC"};
    command.set_environment = {{"LC_ALL", "C.UTF-8"}};
    return run_program(command);
  }

  // A shell in an 80 x 25 pane (no status line) in the scratch directory.
  void start_shell() {
    started_ = true;
    RunResult started = tmux(
        {"start-server", ";", "set-option", "-g", "status", "off", ";",
         "new-session", "-d", "-s", "marl", "-x", "80", "-y", "25", "-c",
         scratch(), std::string("env PS1='") + kPrompt + "' ENV= /bin/sh"});
    ASSERT_EQ(started.ending(), "exit 0") << started.err;
    RunResult size = tmux({"display-message", "-p", "-t", "marl",
                           "#{pane_width}x#{pane_height}"});
    ASSERT_EQ(size.out, "80x25\n");
  }

  void type_line(const std::string& line) {
    tmux({"send-keys", "-t", "marl", "-l", line});
    tmux({"send-keys", "-t", "marl", "Enter"});
  }

  // Polls the pane until done() holds for it; a bound keeps a broken run
  // from hanging the suite.
  template <typename Done>
  std::vector<Row> wait_for_pane(Done done) {
    std::vector<Row> rows;
    for (int attempt = 0; attempt < 400; ++attempt) {
      rows =
          parse_capture(tmux({"capture-pane", "-p", "-e", "-t", "marl"}).out);
      if (done(rows)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return rows;
  }

 private:
  std::string tmux_;
  std::string socket_;
  bool started_ = false;
};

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
  wait_for_pane([](const std::vector<Row>& rows) {
    return text_of(rows[0]).starts_with(kPromptShown);
  });
  type_line(std::string(MARL_BINARY) + " " + name);
  std::vector<Row> rows = wait_for_pane([](const std::vector<Row>& rows) {
    return rows.size() > 2 && text_of(rows[0]).starts_with("Incrementing ") &&
           text_of(rows[2]).starts_with(kPromptShown);
  });

  ASSERT_GT(rows.size(), 2u);
  EXPECT_EQ(text_of(rows[0]), line.substr(0, 80));
  EXPECT_EQ(text_of(rows[1]), line.substr(80));
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(first_column_not(rows[r], 9, kAny), 0)
        << "row " << r + 1 << " is not all light red";
  }
  EXPECT_TRUE(text_of(rows[2]).starts_with(kPromptShown)) << text_of(rows[2]);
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
  wait_for_pane([](const std::vector<Row>& rows) {
    return text_of(rows[0]).starts_with(kPromptShown);
  });
  type_line(std::string(MARL_BINARY) + " compile; echo ended");
  const std::string report =
      "File not found in line No line number in module MARL1    at address "
      "0042:0040";
  std::vector<Row> rows = wait_for_pane([](const std::vector<Row>& rows) {
    return rows.size() > 4 &&
           text_of(rows[4]).starts_with("Hit any key to return to system");
  });
  ASSERT_GT(rows.size(), 6u);
  EXPECT_EQ(text_of(rows[0]), "Compiling Bulletin Listing.......");
  EXPECT_EQ(text_of(rows[2]), report);
  EXPECT_EQ(text_of(rows[4]), "Hit any key to return to system");
  // Still waiting: the shell has not gone on.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  rows = parse_capture(tmux({"capture-pane", "-p", "-e", "-t", "marl"}).out);
  EXPECT_EQ(text_of(rows[5]), "");

  tmux({"send-keys", "-t", "marl", "x"});
  rows = wait_for_pane([](const std::vector<Row>& rows) {
    return rows.size() > 6 && text_of(rows[6]).starts_with(kPromptShown);
  });
  ASSERT_GT(rows.size(), 6u);
  EXPECT_EQ(text_of(rows[5]), "ended");  // the key itself is not shown
  EXPECT_EQ(first_column_not(rows[6], kDefault, kDefault), 0);

  type_line("clear; " + std::string(MARL_BINARY) +
            " compile > report.txt; echo ended");
  rows = wait_for_pane([](const std::vector<Row>& rows) {
    return rows.size() > 1 && text_of(rows[1]).starts_with(kPromptShown);
  });
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(text_of(rows[0]), "ended");
  EXPECT_EQ(bytes_of("report.txt"),
            "Compiling Bulletin Listing.......\r\n\r\n" + report + "\r\n");
}

}  // namespace
}  // namespace marl_e2e
