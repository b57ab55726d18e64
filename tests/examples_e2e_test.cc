// The door wrapper and the nightly job, as `cmake --install` puts them with
// marl under a prefix of their own, run as a board runs them: the wrapper on
// a terminal under tmux, the nightly job on boards that compile and boards
// that do not. Every run has PATH=/usr/bin:/bin, as cron gives a job: the
// scripts reach marl by the path they were installed with, not on PATH.
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <regex>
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

// --help and --version answer on standard output and count nothing; too few
// arguments are a usage error that counts nothing either. Only alone are
// they options: before a command, "--help" is a door's name like any other.
TEST_F(DoorWrapperArguments, HelpVersionAndUsageErrors) {
  const std::string usage =
      "usage: marl-door [-C DIRECTORY] [-n NODE] [-u USER] [-d DROPFILE]\n"
      "                 DOORNAME COMMAND [ARGUMENT...]\n";
  const std::string try_help = "Try 'marl-door --help' for more information.\n";
  struct Case {
    std::vector<std::string> arguments;
    const char* ending;
    const char* out;  // a regular expression
    std::string err;
    std::string counted;  // the register afterwards
  };
  const std::vector<Case> cases = {
      {{"--help"},
       "exit 0",
       "usage: marl-door \\[-C DIRECTORY\\] \\[-n NODE\\] \\[-u USER\\] "
       "\\[-d DROPFILE\\]\n +DOORNAME COMMAND "
       "\\[ARGUMENT\\.\\.\\.\\]\n\n(.+\n|\n)*See marl-door\\(1\\)\\.\n",
       "",
       ""},
      {{"--version"},
       "exit 0",
       "marl-door \\(marl\\) [0-9]+\\.[0-9]+\\.[0-9]+\n",
       "",
       ""},
      {{}, "exit 2", "", usage + try_help, ""},
      {{"LORD"}, "exit 2", "", usage + try_help, ""},
      {{"-C", "."}, "exit 2", "", usage + try_help, ""},
      {{"-C", ".", "LORD"}, "exit 2", "", usage + try_help, ""},
      {{"-C"}, "exit 2", "", usage + try_help, ""},
      {{"--help", "/bin/echo", "started"},
       "exit 0",
       "started\n",
       "",
       record("--HELP", kOne)},
      {{"-C", ".", "--version", "/bin/echo", "started"},
       "exit 0",
       "started\n",
       "",
       record("--VERSION", kOne)},
      // -C, -n and -u in any order before the door's name, each once; a
      // node is a number of 32 bits.
      {{"-u", "Ann", "-C", ".", "-n", "3", "LORD", "/bin/echo", "started"},
       "exit 0",
       "started\n",
       "",
       record("LORD", kOne)},
      {{"-n", "x", "LORD", "/bin/echo", "started"},
       "exit 2",
       "",
       usage + try_help,
       ""},
      {{"-n", "4294967296", "LORD", "/bin/echo"},
       "exit 2",
       "",
       usage + try_help,
       ""},
      {{"-n", "1", "-n", "2", "LORD", "/bin/echo"},
       "exit 2",
       "",
       usage + try_help,
       ""},
      {{"-u"}, "exit 2", "", usage + try_help, ""},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& argument : c.arguments) what += " " + argument;
    SCOPED_TRACE("marl-door" + what);
    std::system(("rm -rf " + scratch() + "/*").c_str());
    Command command;
    command.program = installed().door();
    command.arguments = c.arguments;
    command.directory = scratch();
    command.set_environment = {{"PATH", kSearchPath}};
    RunResult result = run_program(command);
    EXPECT_EQ(result.ending(), c.ending);
    EXPECT_TRUE(std::regex_match(result.out, std::regex(c.out))) << result.out;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file(path("GAME.DAT")), c.counted);
  }
}

// A board or scheduler may start the door with a PATH that lacks the
// system's directories (or none at all): the count is made all the same,
// and the door gets the PATH it was given.
TEST_F(DoorWrapperArguments, CountsWithAPathWithoutTheSystemsDirectories) {
  for (const char* search_path : {"/nonexistent", ""}) {
    SCOPED_TRACE(std::string("PATH=") + search_path);
    std::system(("rm -rf " + scratch() + "/*").c_str());
    Command command;
    command.program = installed().door();
    command.arguments = {"LORD", "/usr/bin/env"};
    command.directory = scratch();
    command.set_environment = {{"PATH", search_path}};
    RunResult result = run_program(command);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_NE(
        ("\n" + result.out).find("\nPATH=" + std::string(search_path) + "\n"),
        std::string::npos)
        << result.out;
    EXPECT_EQ(bytes_of("GAME.DAT"), record("LORD", kOne));
  }
}

// A door name that starts with a mode word would have marl compile or
// remove a door (marl DELETE NAME): the wrapper counts nothing and changes
// nothing for it, and the door still starts. A mode word with only blanks
// after it, or inside a longer word, is a door's name as marl takes it.
TEST_F(DoorWrapperArguments, ModeWordsAreNoDoorNames) {
  struct Case {
    const char* name;
    bool counted;
  } cases[] = {
      {"DELETE LORD", false},
      {"delete lord", false},
      {"  Delete  LORD", false},
      {"DELETE", false},
      {"COMPILE", false},
      {"compile now", false},
      {"DELETED", true},
      {"COMPILER", true},
      {"DELETE ", true},
      // marl reads a name up to its first CR: what follows is not there.
      {"COMPILE\rX", false},
      {"DELETE\r LORD", false},
      {"delete LORD\r", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(("rm -rf " + scratch() + "/*").c_str());
    put_file("GAME.DAT", record("LORD", kOne));
    put_file("marl.cfg", "doors\r\n");
    Command command;
    command.program = installed().door();
    command.arguments = {c.name, "/bin/echo", "started"};
    command.directory = scratch();
    command.set_environment = {{"PATH", kSearchPath}};
    RunResult result = run_program(command);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, "started\n");
    const std::string kept = record("LORD", kOne);
    if (c.counted) {
      EXPECT_GT(bytes_of("GAME.DAT").size(), kept.size());
    } else {
      EXPECT_EQ(bytes_of("GAME.DAT"), kept);
      EXPECT_FALSE(exists(path("DOORS.ANS")));
    }
  }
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

// A relative DIRECTORY is the one under the current directory, as for any
// command: the job compiles there.
TEST_F(NightlyJob, RelativeDirectoryCompiles) {
  ASSERT_EQ(mkdir(path("board").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("board/text").c_str(), 0755), 0);
  put_file("board/GAME.DAT", record("LORD", kOne));
  put_file("board/marl.cfg", "text/doors\r\n");
  RunResult result = nightly("board");
  EXPECT_EQ(result.ending(), "exit 0");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(exists(path("board/text/DOORS.ANS")));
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

// marl-nightly's own errors are its own: --help and --version answer on
// standard output; wrong arguments, and a directory that cannot be entered,
// give one line (a usage line with where to find help) on standard error
// and status 2, never "marl COMPILE ended with status ...": marl does not
// run, and nothing is made anywhere.
TEST_F(NightlyJob, ItsOwnErrorsAreItsOwn) {
  put_file("a-file", "");
  ASSERT_EQ(mkdir(path("closed").c_str(), 0700), 0);
  const std::string usage =
      "usage: marl-nightly DIRECTORY\n"
      "Try 'marl-nightly --help' for more information.\n";
  auto not_compiled = [&](const std::string& name, const char* reason) {
    return "marl-nightly: " + name + ": " + reason +
           " (the bulletins were not compiled)\n";
  };
  struct Case {
    std::vector<std::string> arguments;
    bool as_nobody;
    const char* ending;
    std::string out;  // a regular expression
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--help"},
       false,
       "exit 0",
       "usage: marl-nightly DIRECTORY\n\n(.+\n|\n)*See marl\\(1\\) and "
       "/.*/docs/boards\\.md\\.\n",
       ""},
      {{"--version"},
       false,
       "exit 0",
       "marl-nightly \\(marl\\) [0-9]+\\.[0-9]+\\.[0-9]+\n",
       ""},
      {{}, false, "exit 2", "", usage},
      {{""}, false, "exit 2", "", usage},
      {{scratch(), scratch()}, false, "exit 2", "", usage},
      {{path("nowhere")},
       false,
       "exit 2",
       "",
       not_compiled(path("nowhere"), "No such file or directory")},
      {{"nowhere"},
       false,
       "exit 2",
       "",
       not_compiled("nowhere", "No such file or directory")},
      {{path("a-file")},
       false,
       "exit 2",
       "",
       not_compiled(path("a-file"), "Not a directory")},
      {{path("closed")},
       true,
       "exit 2",
       "",
       not_compiled(path("closed"), "Permission denied")},
      {{path("closed/doors")},
       true,
       "exit 2",
       "",
       not_compiled(path("closed/doors"), "Permission denied")},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& argument : c.arguments)
      what += " '" + argument + "'";
    SCOPED_TRACE("marl-nightly" + what);
    if (c.as_nobody && !nobody_available()) continue;
    Command command;
    command.program = installed().nightly();
    command.arguments = c.arguments;
    command.directory = scratch();
    command.set_environment = {{"PATH", kSearchPath}};
    command.as_nobody = c.as_nobody;
    RunResult result = run_program(command);
    EXPECT_EQ(result.ending(), c.ending);
    EXPECT_TRUE(std::regex_match(result.out, std::regex(c.out))) << result.out;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(entries(scratch()),
              (std::vector<std::string>{"a-file", "closed"}));
    EXPECT_EQ(entries(path("closed")), std::vector<std::string>{});
  }
}

// A scheduler may give the job a PATH without the system's directories, or
// none: the bulletins are compiled all the same.
TEST_F(NightlyJob, CompilesWithAPathWithoutTheSystemsDirectories) {
  put_file("GAME.DAT", record("LORD", kOne));
  put_file("marl.cfg", "DOORS\r\n");
  for (const char* search_path : {"/nonexistent", ""}) {
    SCOPED_TRACE(std::string("PATH=") + search_path);
    Command command;
    command.program = installed().nightly();
    command.arguments = {scratch()};
    command.directory = "/";
    command.set_environment = {{"PATH", search_path}};
    RunResult result = run_program(command);
    EXPECT_EQ(result.ending(), "exit 0");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(exists(path("DOORS.ANS")));
  }
}

// --- The system log ----------------------------------------------------------

// A run with what it sent to /dev/log meanwhile. The run happens in a child
// with a mount namespace of its own whose /dev is fresh: /dev/null, and
// /dev/log as the socket says. What the child saw is left in files of the
// scratch directory, which the namespace shares.
enum class LogSocket {
  none,     // no log daemon: no /dev/log at all
  reading,  // a daemon: a datagram socket, read when the run has ended
  stuck,    // a daemon that takes nothing more: its queue is full
};

struct LoggedRun {
  bool set_up = false;
  bool hung = false;  // still not done after 40 seconds
  RunResult run;
  std::vector<std::string> messages;  // the datagrams, as sent
};

LoggedRun run_with_log(const Command& command, LogSocket socket_kind,
                       const std::string& scratch) {
  LoggedRun logged;
  const std::string devices = scratch + "/.old-dev";
  const std::string report = scratch + "/.report";
  mkdir(devices.c_str(), 0755);
  mkdir(report.c_str(), 0755);
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("/dev", devices.c_str(), nullptr, MS_BIND | MS_REC, nullptr) !=
            0 ||
        mount("marl-dev", "/dev", "tmpfs", 0, "mode=0755") != 0) {
      _exit(3);
    }
    const int null = open("/dev/null", O_CREAT | O_WRONLY, 0666);
    if (null < 0) _exit(4);
    close(null);
    if (mount((devices + "/null").c_str(), "/dev/null", nullptr, MS_BIND,
              nullptr) != 0) {
      _exit(4);
    }
    int sink = -1;
    if (socket_kind != LogSocket::none) {
      sink = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, "/dev/log");
      if (sink < 0 ||
          bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
              0 ||
          chmod("/dev/log", 0666) != 0) {
        _exit(4);
      }
    }
    if (socket_kind == LogSocket::stuck) {
      // Filled from a socket of its own until one more would have to wait.
      const int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, "/dev/log");
      if (filler < 0 || connect(filler, reinterpret_cast<sockaddr*>(&address),
                                sizeof address) != 0) {
        _exit(4);
      }
      int sent = 0;
      while (send(filler, "<14>filler", 10, MSG_DONTWAIT) == 10) ++sent;
      if (sent == 0) _exit(4);
    }
    // A process the run left behind may hold its output open after the run
    // is killed at its time limit: the alarm ends the wait for it.
    alarm(40);
    const RunResult run = marl_e2e::run_program(command);
    write_file(report + "/ending", run.ending());
    write_file(report + "/out", run.out);
    write_file(report + "/err", run.err);
    if (socket_kind == LogSocket::reading) {
      char buffer[65536];
      for (int n = 0;; ++n) {
        const ssize_t got = recv(sink, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0) break;
        write_file(report + "/message" + std::to_string(n),
                   std::string(buffer, static_cast<std::size_t>(got)));
      }
    }
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  rmdir(devices.c_str());
  logged.hung = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    const std::string ending = read_file(report + "/ending");
    logged.run.exited = ending.starts_with("exit ");
    logged.run.exit_status =
        logged.run.exited ? std::stoi(ending.substr(5)) : -1;
    logged.run.timed_out = ending.starts_with("killed");
    logged.run.out = read_file(report + "/out");
    logged.run.err = read_file(report + "/err");
    for (int n = 0; exists(report + "/message" + std::to_string(n)); ++n) {
      logged.messages.push_back(
          read_file(report + "/message" + std::to_string(n)));
    }
    logged.set_up = true;
  }
  std::system(("rm -rf '" + report + "'").c_str());
  return logged;
}

// "<priority>TIMESTAMP marl[PID]: TEXT" as "<priority> marl[PID]: TEXT",
// the part that does not change from run to run; the message itself when it
// is not of that form.
std::string without_timestamp(const std::string& message, pid_t& pid) {
  pid = 0;
  const std::size_t priority_end = message.find('>');
  const std::size_t tag = message.find(" marl[");
  if (!message.starts_with("<") || priority_end == std::string::npos ||
      tag == std::string::npos) {
    return message;
  }
  pid = static_cast<pid_t>(std::atoi(message.c_str() + tag + 6));
  return message.substr(0, priority_end + 1) + message.substr(tag);
}

class NightlyJobLog : public NightlyJob {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root (a mount namespace)";
    NightlyJob::SetUp();
  }

  Command nightly_command(const std::vector<std::string>& arguments) const {
    Command command;
    command.program = installed().nightly();
    command.arguments = arguments;
    command.directory = scratch();
    command.set_environment = {{"PATH", kSearchPath}};
    command.timeout_milliseconds = 20000;
    return command;
  }
};

// A failure goes to the system log too, so that a scheduler that throws the
// job's output away loses nothing: the report's heading (without its date:
// the log dates its lines) and marl's messages, each line a message of its
// own at user.err (priority 11) tagged marl with the job's process number,
// all of them the same. Its own errors are logged the same way, a usage
// error and a success are not.
TEST_F(NightlyJobLog, AFailureReachesTheSystemLog) {
  struct Case {
    const char* what;
    const char* config;                  // nullptr: no marl.cfg
    std::vector<std::string> arguments;  // "@" is the scratch directory
    const char* ending;
    std::vector<std::string> logged;  // the texts, after "<11> marl[PID]: "
  };
  const std::string board = "@";
  const std::vector<Case> cases = {
      {"no marl.cfg",
       nullptr,
       {board},
       "exit 1",
       {"marl-nightly: the door bulletins of @ were not compiled.",
        "File not found in line No line number in module MARL1    at address "
        "0042:0040",
        "marl: marl.cfg: File not found", "marl COMPILE ended with status 1."}},
      {"no such directory",
       "DOORS\r\n",
       {"@/nowhere"},
       "exit 2",
       {"marl-nightly: @/nowhere: No such file or directory (the bulletins "
        "were not compiled)"}},
      {"compiled", "DOORS\r\n", {board}, "exit 0", {}},
      {"usage error", "DOORS\r\n", {}, "exit 2", {}},
      {"--help", "DOORS\r\n", {"--help"}, "exit 0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf " + scratch() + "/*").c_str());
    put_file("GAME.DAT", record("LORD", kOne));
    if (c.config != nullptr) put_file("marl.cfg", c.config);
    std::vector<std::string> arguments = c.arguments;
    for (std::string& argument : arguments) {
      if (argument.starts_with("@")) argument = scratch() + argument.substr(1);
    }
    LoggedRun logged =
        run_with_log(nightly_command(arguments), LogSocket::reading, scratch());
    ASSERT_TRUE(logged.set_up) << "no mount namespace with a log socket";
    EXPECT_EQ(logged.run.ending(), c.ending);
    std::vector<std::string> texts;
    pid_t first_pid = 0;
    for (const std::string& message : logged.messages) {
      pid_t pid = 0;
      std::string text = without_timestamp(message, pid);
      if (first_pid == 0) first_pid = pid;
      EXPECT_NE(pid, 0) << message;
      EXPECT_EQ(pid, first_pid) << message;
      const std::string prefix = "<11> marl[" + std::to_string(pid) + "]: ";
      EXPECT_TRUE(text.starts_with(prefix)) << message;
      if (text.starts_with(prefix)) text = text.substr(prefix.size());
      for (std::size_t at = text.find(scratch()); at != std::string::npos;
           at = text.find(scratch())) {
        text.replace(at, scratch().size(), "@");
      }
      texts.push_back(text);
    }
    EXPECT_EQ(texts, c.logged);
  }
}

// Whatever the log does, the job never waits on it: without a log daemon,
// and with one whose socket takes nothing more, a failing job still prints
// its report and ends with status 1.
TEST_F(NightlyJobLog, ALogThatTakesNothingNeverHoldsTheJob) {
  for (const LogSocket kind : {LogSocket::none, LogSocket::stuck}) {
    SCOPED_TRACE(kind == LogSocket::none ? "no log daemon" : "a stuck one");
    std::system(("rm -rf " + scratch() + "/*").c_str());
    put_file("GAME.DAT", record("LORD", kOne));  // and no marl.cfg
    LoggedRun logged =
        run_with_log(nightly_command({scratch()}), kind, scratch());
    ASSERT_FALSE(logged.hung) << "a process of the job still waits on the log";
    ASSERT_TRUE(logged.set_up) << "no mount namespace with a log socket";
    EXPECT_FALSE(logged.run.timed_out);
    EXPECT_EQ(logged.run.ending(), "exit 1");
    EXPECT_TRUE(
        logged.run.out.starts_with("marl-nightly: the door bulletins of " +
                                   scratch() + " were not compiled ("))
        << logged.run.out;
    EXPECT_NE(logged.run.out.find("\nmarl: marl.cfg: File not found\n"),
              std::string::npos)
        << logged.run.out;
    EXPECT_EQ(logged.run.err, "");
  }
}

// marl-door's own lines in the system log, at user.warning tagged marl: a
// session that could not be recorded says why, a door name that is a mode
// word says so, and so does a drop file that gives no user; a session
// recorded logs nothing. With a log that takes nothing more, the door's
// end is still not held up.
TEST_F(NightlyJobLog, TheDoorWrappersLinesReachTheSystemLog) {
  struct Case {
    const char* what;
    std::string door;
    bool fifo;  // a FIFO planted as the session log
    LogSocket socket;
    std::vector<std::string> logged;  // after "<12> marl[PID]: "
    std::string drop_file = {};       // given with -d
    std::string drop_text = {};       // written there, when not empty
  } cases[] = {
      {"recorded", "LORD", false, LogSocket::reading, {}},
      {"a FIFO as the log",
       "LORD",
       true,
       LogSocket::reading,
       {"marl-door: session of 'LORD' not recorded: SESSION.LOG: Path/File "
        "access error"}},
      {"a mode word",
       "DELETE LORD",
       false,
       LogSocket::reading,
       {"marl-door: 'DELETE LORD' starts with a mode word of marl: no door's "
        "name, not counted"}},
      {"a stuck log", "LORD", true, LogSocket::stuck, {}},
      {"a drop file with the caller",
       "LORD",
       false,
       LogSocket::reading,
       {},
       "DOOR32.SYS",
       "2\r\n5\r\n38400\r\nBBS\r\n7\r\nAnn Smith\r\nAnnie\r\n"},
      {"no drop file",
       "LORD",
       false,
       LogSocket::reading,
       {"marl-door: no user for the session of 'LORD' from node1/DOOR.SYS: "
        "No such file or directory"},
       "node1/DOOR.SYS"},
      {"a drop file of no kind",
       "LORD",
       false,
       LogSocket::reading,
       {"marl-door: no user for the session of 'LORD' from drop.txt: not a "
        "drop file marl-door reads"},
       "drop.txt",
       "Annie\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf " + scratch() + "/*").c_str());
    if (c.fifo) {
      ASSERT_EQ(mkfifo(path("SESSION.LOG").c_str(), 0666), 0);
    }
    Command command;
    command.program = installed().door();
    command.arguments = {c.door, "/bin/sh", "-c", "exit 3"};
    if (!c.drop_file.empty()) {
      command.arguments.insert(command.arguments.begin(), {"-d", c.drop_file});
    }
    if (!c.drop_text.empty()) write_file(path(c.drop_file), c.drop_text);
    command.directory = scratch();
    command.set_environment = {{"PATH", kSearchPath}};
    command.timeout_milliseconds = 20000;
    LoggedRun logged = run_with_log(command, c.socket, scratch());
    ASSERT_FALSE(logged.hung);
    ASSERT_TRUE(logged.set_up) << "no mount namespace with a log socket";
    EXPECT_EQ(logged.run.ending(), "exit 3");
    std::vector<std::string> texts;
    for (const std::string& message : logged.messages) {
      pid_t pid = 0;
      std::string text = without_timestamp(message, pid);
      const std::string prefix = "<12> marl[" + std::to_string(pid) + "]: ";
      EXPECT_TRUE(text.starts_with(prefix)) << message;
      if (text.starts_with(prefix)) text = text.substr(prefix.size());
      texts.push_back(text);
    }
    EXPECT_EQ(texts, c.logged);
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
