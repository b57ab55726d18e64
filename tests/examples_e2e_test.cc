// The door wrapper and the nightly job, as `cmake --install` puts them with
// marl under a prefix of their own, run as a board runs them: the wrapper on
// a terminal under tmux, the nightly job on boards that compile and boards
// that do not. Every run has PATH=/usr/bin:/bin, as cron gives a job: the
// scripts reach marl by the path they were installed with, not on PATH.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/installed_build.h"
#include "tests/tmux_pane.h"

namespace marl_e2e {
namespace {

const std::string kSearchPath = "/usr/bin:/bin";

// An install of the build (marl, marl-door, marl-nightly and the rest) in a
// fresh world-traversable directory under /tmp, removed when the tests end.
// With a replacement, bin/marl is that script instead of the built marl;
// with an empty one, bin/marl is taken away, as on a machine where marl is
// gone.
struct Install {
  std::string prefix;
  std::string door() const { return prefix + "/bin/marl-door"; }
  std::string nightly() const { return prefix + "/libexec/marl/marl-nightly"; }
};

// The install at prefix; one at /nonexistent, whose programs fail to start,
// when the install failed.
Install install_at(const std::string& prefix) {
  return {prefix.empty() ? "/nonexistent" : prefix};
}

Install make_install(const char* replacement) {
  const Install install = install_at(install_the_build());
  if (replacement != nullptr) {
    const std::string marl = install.prefix + "/bin/marl";
    unlink(marl.c_str());
    if (*replacement != '\0') {
      write_file(marl, replacement);
      chmod(marl.c_str(), 0755);
    }
  }
  return install;
}

// The install with the built marl, made once.
const Install& installed() {
  static const Install install = install_at(installed_build());
  return install;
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
  type_line("export PATH=" + kSearchPath + "; w=" + installed().door() +
            "; cd lord; clear");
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

using DoorWrapperArguments = MarlTest;

// Without -C the count goes into the current directory; a count that cannot
// be made (here: marl taken away) still starts the door.
TEST_F(DoorWrapperArguments, CurrentDirectoryAndAFailingCount) {
  struct Case {
    const char* what;
    Install install;
    std::string expected_register;
  };
  const std::vector<Case> cases = {
      {"marl installed", installed(), record("TRADE WARS", kOne)},
      {"no marl", make_install(""), ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string directory = path("board" + std::to_string(i + 1));
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    Command command;
    command.program = c.install.door();
    command.arguments = {"Trade Wars", "/bin/echo", "started", "$1"};
    command.directory = directory;
    command.set_environment = {{"PATH", kSearchPath}};
    RunResult result = run_program(command);
    EXPECT_EQ(result.ending(), "exit 0") << c.what;
    EXPECT_EQ(result.out, "started $1\n") << c.what;
    EXPECT_EQ(result.err, "") << c.what;
    EXPECT_EQ(read_file(directory + "/GAME.DAT"), c.expected_register)
        << c.what;
  }
}

// A door's name that starts with "-" is counted, not taken for an option.
TEST_F(DoorWrapperArguments, NameThatStartsWithADash) {
  Command command;
  command.program = installed().door();
  command.arguments = {"-X", "/bin/echo", "started"};
  command.directory = scratch();
  command.set_environment = {{"PATH", kSearchPath}};
  RunResult result = run_program(command);
  EXPECT_EQ(result.ending(), "exit 0");
  EXPECT_EQ(result.out, "started\n");
  EXPECT_EQ(bytes_of("GAME.DAT"), record("-X", kOne));
}

class NightlyJob : public MarlTest {
 protected:
  RunResult nightly(const std::string& directory,
                    const Install& install = installed()) {
    Command command;
    command.program = install.nightly();
    command.arguments = {directory};
    command.directory = scratch();
    command.set_environment = {{"PATH", kSearchPath}};
    return run_program(command);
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
// and ends with status 1: by what marl prints and by its exit status, either
// of which is enough.
TEST_F(NightlyJob, FailingBoardPrintsTheReport) {
  struct Case {
    const char* what;
    const char* config;  // nullptr: no marl.cfg
    bool make_text_directory;
    const char* board;  // relative to the scratch directory
    const char* marl;   // nullptr: the built marl; "": none; else a script
    const char* message;
  };
  const char* kReportOnStderr =
      "#!/bin/sh\nprintf 'Compiling Bulletin Listing.......\\r\\n'\n"
      "echo 'marl: marl.cfg: File not found' >&2\nexit 1\n";
  const char* kOnlyStatus =
      "#!/bin/sh\nprintf 'Compiling Bulletin Listing.......\\r\\n'\nexit 1\n";
  const char* kKilled =
      "#!/bin/sh\nprintf 'Compiling Bulletin Listing.......\\r\\n'\n"
      "kill -KILL $$\n";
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
      {"status 1 and a message on stderr", "text/doors\r\n", true, "",
       kReportOnStderr, "\nmarl: marl.cfg: File not found\n"},
      {"status 1 after the one line", "text/doors\r\n", true, "", kOnlyStatus,
       "\nmarl COMPILE ended with status 1.\n"},
      {"marl killed", "text/doors\r\n", true, "", kKilled,
       "\nmarl COMPILE ended with status 137.\n"},
  };
  for (const Case& c : cases) {
    std::system(("rm -rf " + scratch() + "/*").c_str());
    put_file("GAME.DAT", record("LORD", kOne));
    if (c.config != nullptr) put_file("marl.cfg", c.config);
    if (c.make_text_directory) {
      ASSERT_EQ(mkdir(path("text").c_str(), 0755), 0);
    }
    const std::string board = scratch() + "/" + c.board;
    RunResult result = c.marl == nullptr ? nightly(board)
                                         : nightly(board, make_install(c.marl));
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

// Run as root (from a systemd unit) on a board that another user owns, the
// compile runs as that user: the bulletins and a register made on the way
// belong to the board, so its nodes can keep counting. An owner the system
// has no account for (a uid from another machine's share) runs with the
// directory's group.
TEST_F(NightlyJob, RootRunsTheCompileAsTheBoardsOwner) {
  if (!nobody_available()) GTEST_SKIP() << "needs root and user nobody";
  uid_t stranger = 4242001;
  while (getpwuid(stranger) != nullptr) ++stranger;
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    bool group_checked;  // the directory's group, when the owner has none
  };
  const std::vector<Case> cases = {
      {"user nobody", 65534, 0, false},
      {"a uid without an account", stranger, 4242, true},
  };
  for (const Case& c : cases) {
    const std::string board =
        path(std::string("board-") + std::to_string(c.owner));
    ASSERT_EQ(mkdir(board.c_str(), 0755), 0);
    write_file(board + "/marl.cfg", "DOORS\r\n");
    ASSERT_EQ(chown(board.c_str(), c.owner, c.group), 0);
    RunResult result = nightly(board);
    EXPECT_EQ(result.ending(), "exit 0") << c.what << result.out << result.err;
    EXPECT_EQ(result.out, "") << c.what;
    for (const char* name : {"GAME.DAT", "DOORS.ANS", "DOORS.ASC"}) {
      struct stat status {};
      ASSERT_EQ(stat((board + "/" + name).c_str(), &status), 0)
          << c.what << ": " << name;
      EXPECT_EQ(status.st_uid, c.owner) << c.what << ": " << name;
      if (c.group_checked) {
        EXPECT_EQ(status.st_gid, c.group) << c.what << ": " << name;
      }
    }
  }
}

}  // namespace
}  // namespace marl_e2e
