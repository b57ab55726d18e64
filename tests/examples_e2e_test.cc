// The example scripts shipped with marl, run as a board runs them: the door
// wrapper on a terminal under tmux, the nightly job on boards that compile
// and boards that do not.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/tmux_pane.h"

namespace marl_e2e {
namespace {

const std::string kExamples = MARL_EXAMPLES;

// The built marl first on PATH, as the installed one would be.
std::string path_with_marl() {
  std::string binary = MARL_BINARY;
  return binary.substr(0, binary.rfind('/')) + ":/usr/bin:/bin";
}

// A search path with every program of /usr/bin and /bin but marl, for the
// cases where marl is not installed, even on a machine where it is. The
// directory of links is made once and removed when the tests end.
std::string path_without_marl() {
  static std::string directory;
  if (directory.empty()) {
    char name[] = "/tmp/marl-e2e-path-XXXXXX";
    if (mkdtemp(name) == nullptr) return "/nonexistent";
    directory = name;
    std::system(("for p in /usr/bin/* /bin/*; do n=${p##*/}; "
                 "[ \"$n\" = marl ] || [ -e '" +
                 directory + "'/\"$n\" ] || ln -s \"$p\" '" + directory +
                 "'/\"$n\"; done")
                    .c_str());
    std::atexit([] { std::system(("rm -rf '" + directory + "'").c_str()); });
  }
  return directory;
}

class DoorWrapper : public TmuxTest {};

// The count is made in the board's directory and the caller's screen is left
// as it was: no clearing, no "Incrementing" line; then the door runs in the
// current directory with its arguments as given and the terminal as its
// standard input.
TEST_F(DoorWrapper, CountsOffTheCallersTerminalThenRunsTheDoor) {
  ASSERT_EQ(mkdir(path("board").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("lord").c_str(), 0755), 0);
  write_file(path("lord/door"),
             "#!/bin/sh\ntest -t 0 && echo on the terminal\npwd\n"
             "printf '[%s]\\n' \"$@\"\n");
  ASSERT_EQ(chmod(path("lord/door").c_str(), 0755), 0);
  start_shell();
  type_line("export PATH=" + path_with_marl() + "; w=" + kExamples +
            "/marl-door; cd lord; clear");
  wait_for_row(0, kShellPromptShown);
  type_line("echo before the door");
  wait_for_row(2, kShellPromptShown);
  type_line("$w -C ../board LORD ./door 'one  two' three");
  std::vector<Row> rows = wait_for_row(7, kShellPromptShown);
  ASSERT_GT(rows.size(), 7u);
  const std::vector<std::string> expected = {
      std::string(kShellPromptShown) + " echo before the door",
      "before the door",
      std::string(kShellPromptShown) +
          " $w -C ../board LORD ./door 'one  two' three",
      "on the terminal",
      scratch() + "/lord",
      "[one  two]",
      "[three]",
      kShellPromptShown,
  };
  for (std::size_t r = 0; r < expected.size(); ++r) {
    EXPECT_EQ(text_of(rows[r]), expected[r]) << "row " << r + 1;
  }
  for (std::size_t r = 8; r < rows.size(); ++r) {
    EXPECT_EQ(text_of(rows[r]).find_first_not_of(' '), std::string::npos)
        << "row " << r + 1 << ": " << text_of(rows[r]);
  }
  EXPECT_EQ(bytes_of("board/GAME.DAT"), record("LORD", kOne));
  EXPECT_FALSE(exists(path("lord/GAME.DAT")));
}

// Without -C the count goes into the current directory; a count that cannot
// be made (here: no marl on PATH) still starts the door.
TEST(DoorWrapperArguments, CurrentDirectoryAndAFailingCount) {
  struct Case {
    const char* what;
    std::string path;
    std::string expected_register;
  };
  const std::vector<Case> cases = {
      {"marl on PATH", path_with_marl(), record("TRADE WARS", kOne)},
      {"no marl", path_without_marl(), ""},
  };
  for (const Case& c : cases) {
    char name[] = "/tmp/marl-door-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string directory = name;
    Command command;
    command.program = kExamples + "/marl-door";
    command.arguments = {"Trade Wars", "/bin/echo", "started", "$1"};
    command.directory = directory;
    command.set_environment = {{"PATH", c.path}};
    RunResult result = run_program(command);
    EXPECT_EQ(result.ending(), "exit 0") << c.what;
    EXPECT_EQ(result.out, "started $1\n") << c.what;
    EXPECT_EQ(result.err, "") << c.what;
    EXPECT_EQ(read_file(directory + "/GAME.DAT"), c.expected_register)
        << c.what;
    std::system(("rm -rf " + directory).c_str());
  }
}

// A door's name that starts with "-" is counted, not taken for an option.
TEST(DoorWrapperArguments, NameThatStartsWithADash) {
  char name[] = "/tmp/marl-door-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string directory = name;
  Command command;
  command.program = kExamples + "/marl-door";
  command.arguments = {"-X", "/bin/echo", "started"};
  command.directory = directory;
  command.set_environment = {{"PATH", path_with_marl()}};
  RunResult result = run_program(command);
  EXPECT_EQ(result.ending(), "exit 0");
  EXPECT_EQ(result.out, "started\n");
  EXPECT_EQ(read_file(directory + "/GAME.DAT"), record("-X", kOne));
  std::system(("rm -rf " + directory).c_str());
}

class NightlyJob : public MarlTest {
 protected:
  RunResult nightly(const std::string& directory, std::string search_path) {
    Command command;
    command.program = kExamples + "/marl-nightly";
    command.arguments = {directory};
    command.directory = scratch();
    command.set_environment = {{"PATH", search_path}};
    return run_program(command);
  }
  RunResult nightly(const std::string& directory) {
    return nightly(directory, path_with_marl());
  }
};

// A board that compiles: nothing printed, status 0, both bulletins written
// and no list left behind.
TEST_F(NightlyJob, PassingBoardPrintsNothing) {
  ASSERT_EQ(mkdir(path("text").c_str(), 0755), 0);
  put_file("GAME.DAT", record("LORD", kTwo) + record("BRE", kOne));
  put_file("marl.cfg", "text/doors\r\n");
  RunResult result = nightly(scratch());
  EXPECT_EQ(result.ending(), "exit 0");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(exists(path("text/DOORS.ANS")));
  EXPECT_TRUE(exists(path("text/DOORS.ASC")));
  EXPECT_FALSE(exists(path("SCORES.FMT")));
  EXPECT_FALSE(exists(path("SCORES.BLT")));
}

// Each way a nightly compile fails is reported, dated, with marl's message,
// and ends with status 1.
TEST_F(NightlyJob, FailingBoardPrintsTheReport) {
  struct Case {
    const char* what;
    const char* config;  // nullptr: no marl.cfg
    bool make_text_directory;
    const char* board;        // relative to the scratch directory
    const char* search_path;  // nullptr: marl on PATH; "": no marl at all
    const char* message;
  };
  const std::vector<Case> cases = {
      {"bulletin directory missing", "text/doors\r\n", false, "", nullptr,
       "Path not found in line No line number in module MARL1    at address "
       "0042:0050"},
      {"no marl.cfg", nullptr, true, "", nullptr,
       "File not found in line No line number in module MARL1    at address "
       "0042:0040"},
      {"marl.cfg with LF line ends", "text/doors\n", true, "", nullptr,
       "Bad file name"},
      {"no such board directory", "text/doors\r\n", true, "nowhere", nullptr,
       "nowhere"},
      {"marl not installed", "text/doors\r\n", true, "", "", "marl"},
  };
  for (const Case& c : cases) {
    std::system(("rm -rf " + scratch() + "/*").c_str());
    put_file("GAME.DAT", record("LORD", kOne));
    if (c.config != nullptr) put_file("marl.cfg", c.config);
    if (c.make_text_directory) {
      ASSERT_EQ(mkdir(path("text").c_str(), 0755), 0);
    }
    const std::string board = scratch() + "/" + c.board;
    RunResult result = c.search_path == nullptr ? nightly(board)
                       : *c.search_path == '\0'
                           ? nightly(board, path_without_marl())
                           : nightly(board, c.search_path);
    EXPECT_EQ(result.ending(), "exit 1") << c.what;
    EXPECT_TRUE(result.out.starts_with("marl-nightly: the door bulletins of " +
                                       board + " were not compiled ("))
        << c.what << ": " << result.out;
    EXPECT_NE(result.out.find(c.message), std::string::npos)
        << c.what << ": " << result.out;
    EXPECT_EQ(result.out.find('\r'), std::string::npos) << c.what;
    EXPECT_EQ(result.out.find("Compiling"), std::string::npos) << c.what;
    EXPECT_EQ(result.err, "") << c.what;
  }
}

// Run as root (from a systemd unit) on a board that user nobody owns, the
// compile runs as nobody: the bulletins and a register made on the way belong
// to the board, so its nodes can keep counting.
TEST_F(NightlyJob, RootRunsTheCompileAsTheBoardsOwner) {
  if (!nobody_available()) GTEST_SKIP() << "needs root and user nobody";
  const std::string board = path("board");
  ASSERT_EQ(mkdir(board.c_str(), 0755), 0);
  write_file(board + "/marl.cfg", "DOORS\r\n");
  const uid_t nobody = 65534;
  ASSERT_EQ(chown(board.c_str(), nobody, static_cast<gid_t>(-1)), 0);
  // The marl that nobody runs, where nobody may reach it.
  ASSERT_EQ(mkdir(path("bin").c_str(), 0755), 0);
  write_file(path("bin/marl"), read_file(MARL_BINARY));
  ASSERT_EQ(chmod(path("bin/marl").c_str(), 0755), 0);
  RunResult result = nightly(board, path("bin") + ":/usr/bin:/bin");
  EXPECT_EQ(result.ending(), "exit 0") << result.out << result.err;
  EXPECT_EQ(result.out, "");
  for (const char* name : {"GAME.DAT", "DOORS.ANS", "DOORS.ASC"}) {
    struct stat status {};
    ASSERT_EQ(stat((board + "/" + name).c_str(), &status), 0) << name;
    EXPECT_EQ(status.st_uid, nobody) << name;
  }
}

}  // namespace
}  // namespace marl_e2e
