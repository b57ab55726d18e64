// For the tests that run marl on a real terminal: a tmux pane with a shell
// to type into, and its capture read back as characters with their colours.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"

namespace marl_e2e {

// The shell's prompt, and what capture-pane shows of it: trailing blanks are
// not captured.
inline constexpr const char* kShellPrompt = "READY> ";
inline constexpr const char* kShellPromptShown = "READY>";

inline constexpr int kDefault = -1;

// One character of the pane with the colours in effect for it; colours are
// palette indexes (0-15 for the 16 text colours) or kDefault.
struct Shown {
  char character;
  int foreground;
  int background;
};
using Row = std::vector<Shown>;

std::string text_of(const Row& row);

// capture-pane -e output: rows of text with SGR sequences that carry their
// state over from row to row.
std::vector<Row> parse_capture(const std::string& capture);

// Skipped where tmux is not installed. Each test has its own tmux server, so
// tests run in parallel, and the server goes with the test.
class TmuxTest : public MarlTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  RunResult tmux(std::vector<std::string> arguments);

  // A shell in an 80 x 25 pane (no status line) in the scratch directory,
  // waited for until it shows its prompt.
  void start_shell();

  void type(const std::string& text);
  void keys(std::vector<std::string> names);
  void type_line(const std::string& line);

  std::vector<Row> pane();

  // Polls the pane until done() holds for it; a bound keeps a broken run
  // from hanging the suite.
  template <typename Done>
  std::vector<Row> wait_for_pane(Done done) {
    std::vector<Row> rows;
    for (int attempt = 0; attempt < 400; ++attempt) {
      rows = pane();
      if (done(rows)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return rows;
  }

  std::vector<Row> wait_for_row(std::size_t row, const std::string& starts);

 private:
  std::string tmux_;
  std::string socket_;
  bool started_ = false;
};

}  // namespace marl_e2e
