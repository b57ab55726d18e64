/*
 * Drives a tmux server from the tests and turns what its pane shows into rows of characters with
 * colours. The fixture sends each tmux command through one helper that names the test's own
 * socket, so starting the shell, sending keys and capturing all reach the same server. Captured
 * text goes through a small escape sequence parser, which keeps the current colours while it walks
 * the bytes. SetUp has to run first, then start_shell, before keys are sent or the pane is read.
 */
#include "tests/tmux_pane.h"

#include <unistd.h>

namespace marl_e2e {
namespace {

void apply_sgr(const std::string& parameters, int& foreground,
               int& background) {
  std::vector<int> numbers;
  size_t at = 0;
  // Using <= lets an empty parameter string still yield one 0, so a bare ESC[m resets both
  // colours.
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
      // Bright colours follow the eight plain ones: 94 becomes 94 - 90 + 8 = 12.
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
        // Skips the 5 and the index, so that in 38;5;1 the 1 is not read again as an attribute.
        i += 2;
      } else if (numbers[i + 1] == 2) {
        target = 1000;  // a direct colour: never one the tests expect
        i += 4;
      }
    }
  }
}

}  // namespace

std::string text_of(const Row& row) {
  std::string text;
  for (const Shown& shown : row) text.push_back(shown.character);
  return text;
}

std::vector<Row> parse_capture(const std::string& capture) {
  // Begins with one row, so a capture that ends in a newline yields an extra empty row at the end.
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
      // A sequence cut off before its final letter ends the parse; the rows read so far are
      // returned.
      if (end == std::string::npos) break;
      if (capture[end] == 'm') {
        apply_sgr(capture.substr(i + 2, end - i - 2), foreground, background);
      }
      i = end;
    } else {
      // Stores bytes, so a UTF-8 character of three bytes takes three entries and shifts later
      // indexes away from screen columns.
      rows.back().push_back({c, foreground, background});
    }
  }
  return rows;
}

void TmuxTest::SetUp() {
  tmux_ = find_program("tmux");
  // The skip returns before the base SetUp; the empty tmux_ then tells TearDown to leave out the
  // base TearDown too.
  if (tmux_.empty()) GTEST_SKIP() << "tmux is not installed";
  MarlTest::SetUp();
  socket_ = "marl-e2e-" + std::to_string(getpid()) + "-" +
            scratch().substr(scratch().rfind('-') + 1);
}

void TmuxTest::TearDown() {
  // Comes before the base TearDown because tmux() itself runs in the scratch directory.
  if (started_) tmux({"kill-server"});
  if (!tmux_.empty()) MarlTest::TearDown();
}

RunResult TmuxTest::tmux(std::vector<std::string> arguments) {
  Command command;
  command.program = tmux_;
  // Reading /dev/null as the configuration keeps the user's own tmux settings out of the tests.
  command.arguments = {"-L", socket_, "-f", "/dev/null"};
  command.arguments.insert(command.arguments.end(), arguments.begin(),
                           arguments.end());
  command.directory = scratch();
  command.unset_environment = {"TMUX", "TMUX_PANE", "COMSPEC"};
  command.set_environment = {{"LC_ALL", "C.UTF-8"}};
  return run_program(command);
}

void TmuxTest::start_shell() {
  // Set before the launch, so TearDown kills the server even if a check below fails.
  started_ = true;
  // tmux runs the pane's command through default-shell -c, which is the
  // user's login shell ($SHELL) unless set: nologin would start nothing, and
  // dash keeps itself as the pane's process with the shell a child of it.
  // Set to /bin/sh, with exec, the pane's process is the shell typed into,
  // whatever the login shell of the user running the tests.
  RunResult started =
      tmux({"start-server",
            ";",
            "set-option",
            "-g",
            "status",
            "off",
            ";",
            "set-option",
            "-g",
            "default-shell",
            "/bin/sh",
            ";",
            "new-session",
            "-d",
            "-s",
            "marl",
            "-x",
            "80",
            "-y",
            "25",
            "-c",
            scratch(),
            std::string("exec env PS1='") + kShellPrompt + "' ENV= /bin/sh"});
  ASSERT_EQ(started.ending(), "exit 0") << started.err;
  RunResult size = tmux(
      {"display-message", "-p", "-t", "marl", "#{pane_width}x#{pane_height}"});
  ASSERT_EQ(size.out, "80x25\n");
  wait_for_row(0, kShellPromptShown);
}

void TmuxTest::type(const std::string& text) {
  // With -l the text goes in literally: "Enter" is typed as five letters, whereas keys() presses
  // the key.
  tmux({"send-keys", "-t", "marl", "-l", text});
}

void TmuxTest::keys(std::vector<std::string> names) {
  names.insert(names.begin(), {"send-keys", "-t", "marl"});
  tmux(names);
}

void TmuxTest::type_line(const std::string& line) {
  type(line);
  keys({"Enter"});
}

std::vector<Row> TmuxTest::pane() {
  return parse_capture(tmux({"capture-pane", "-p", "-e", "-t", "marl"}).out);
}

// Returns the last capture even when the polling runs out, so callers must check the rows
// themselves.
std::vector<Row> TmuxTest::wait_for_row(size_t row, const std::string& starts) {
  return wait_for_pane([&](const std::vector<Row>& rows) {
    // The size check comes first, as the capture may have fewer rows than the index asked for.
    return rows.size() > row && text_of(rows[row]).starts_with(starts);
  });
}

}  // namespace marl_e2e
