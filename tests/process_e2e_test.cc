// The process around a run, as a board's door scripts and schedulers start
// it: standard handles closed or on a connection that broke or stalls,
// signals while the register is locked or the prompt waits, too little
// memory, an overlong argument, nobody at the terminal. Every run ends with
// a register whose bytes are exact, and with exit status 0 unless it is a
// compile or removal that failed (1).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/tmux_pane.h"

namespace marl_e2e {
namespace {

using namespace std::chrono_literals;

// BRE first, LORD second: a count of LORD writes its "Incrementing" line
// twice, the second time under the register's lock, and a stray write at the
// register's start lands on BRE's record.
const std::string kBre = record("BRE", kOne);
const std::string kLord = record("LORD", kOne);
const std::string kRegister = kBre + kLord;
const std::string kLordCounted = kBre + record("LORD", kTwo);

// A run of marl as a job of a shell with job control: a session of its own
// (no terminal), and in it a process group of its own whose parent is in
// the session, so that stop signals stop it (the kernel drops them for a
// group that nobody in its session could continue).
struct Job {
  pid_t leader = -1;  // ends when marl ends, with marl's exit status
  pid_t marl = -1;
};

Job start_job(const std::string& directory,
              const std::vector<std::string>& arguments) {
  std::vector<std::string> texts = {MARL_BINARY};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  int report[2];
  Job job;
  if (pipe(report) != 0) return job;
  job.leader = fork();
  if (job.leader == 0) {
    // Nothing of the test's stays open here: a lock it holds would be held
    // by this process too.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != report[1]) close(fd);
    }
    setsid();
    pid_t marl = fork();
    if (marl == 0) {
      setpgid(0, 0);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      close(report[0]);
      close(report[1]);
      signal(SIGPIPE, SIG_DFL);
      unsetenv("COMSPEC");
      if (chdir(directory.c_str()) == 0) execv(argv[0], argv.data());
      _exit(127);
    }
    ssize_t ignored = write(report[1], &marl, sizeof marl);
    (void)ignored;
    int status = 0;
    while (waitpid(marl, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  close(report[1]);
  if (read(report[0], &job.marl, sizeof job.marl) != sizeof job.marl) {
    job.marl = -1;
  }
  close(report[0]);
  return job;
}

// The process's state letter from /proc (R, S, T for stopped, Z for ended
// but not yet reaped), or '?' once it is gone.
char state_of(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size()
             ? '?'
             : stat[paren + 2];
}

// Waits a few seconds at most for the process to stop or end.
char settled_state(pid_t pid) {
  char state = '?';
  for (int attempt = 0; attempt < 300; ++attempt) {
    state = state_of(pid);
    if (state == 'T' || state == 'Z' || state == '?') break;
    std::this_thread::sleep_for(10ms);
  }
  return state;
}

// Waits (a few seconds at most) until a run sleeps in the kernel's wait for
// a lock on the lock file lock_path (a waiter, "->", in /proc/locks, which
// anyone may read): a signal sent then reaches a run that waits for the
// lock, however slowly a loaded machine started it.
bool run_waits_for_lock(const std::string& lock_path) {
  struct stat lock {};
  if (stat(lock_path.c_str(), &lock) != 0) return false;
  const std::string inode = ":" + std::to_string(lock.st_ino) + " ";
  for (int attempt = 0; attempt < 800; ++attempt) {
    const std::string locks = read_file("/proc/locks");
    for (std::size_t at = 0; at < locks.size();) {
      std::size_t end = locks.find('\n', at);
      if (end == std::string::npos) end = locks.size();
      const std::string line = locks.substr(at, end - at);
      if (line.find(" -> ") != std::string::npos &&
          line.find(inode) != std::string::npos) {
        return true;
      }
      at = end + 1;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A pipe whose reader takes nothing until drained: one page, filled so that
// exactly room bytes still fit.
struct StalledPipe {
  int read_end = -1;
  int write_end = -1;
  explicit StalledPipe(std::size_t room) {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    read_end = ends[0];
    write_end = ends[1];
    int size = fcntl(write_end, F_SETPIPE_SZ, 4096);
    EXPECT_EQ(size, 4096);
    std::string fill(static_cast<std::size_t>(size) - room, 'x');
    EXPECT_EQ(write(write_end, fill.data(), fill.size()),
              static_cast<ssize_t>(fill.size()));
  }
  ~StalledPipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
  // Reads everything there is now and keeps reading until the writers end.
  void drain() {
    close(write_end);
    write_end = -1;
    char buffer[4096];
    while (read(read_end, buffer, sizeof buffer) > 0) {
    }
  }
};

// --- Standard handles closed at start -------------------------------------

using ClosedHandles = MarlTest;

TEST_F(ClosedHandles, NoFileTakesTheNumberOfAClosedHandle) {
  struct Case {
    const char* what;
    const char* closing;  // shell redirections that close handles
    std::vector<std::string> arguments;
    std::string typed;
    const char* directory_in_the_way;  // a directory that makes the run fail
    std::string register_after;
  };
  const std::vector<Case> cases = {
      {"count, output closed", ">&-", {"LORD"}, "", nullptr, kLordCounted},
      {"count, input closed", "<&-", {"LORD"}, "", nullptr, kLordCounted},
      {"count, error closed", "2>&-", {"LORD"}, "", nullptr, kLordCounted},
      {"count, all closed",
       "<&- >&- 2>&-",
       {"LORD"},
       "",
       nullptr,
       kLordCounted},
      {"failed removal, output closed",
       ">&-",
       {"DELETE"},
       "lord\r",
       "GAME.$$$",
       kRegister},
      {"failed compile, output closed",
       ">&-",
       {"COMPILE"},
       "",
       "SCORES.FMT",
       kRegister},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file("GAME.DAT", kRegister);
    put_file("MARL.CFG", "BULL\r\n");
    if (c.directory_in_the_way) {
      ASSERT_EQ(mkdir(path(c.directory_in_the_way).c_str(), 0755), 0);
    }
    Command command = marl_command({});
    command.program = "/bin/sh";
    command.arguments = {"-c", std::string("exec \"$0\" \"$@\" ") + c.closing,
                         MARL_BINARY};
    command.arguments.insert(command.arguments.end(), c.arguments.begin(),
                             c.arguments.end());
    command.standard_input = c.typed;
    RunResult result = run_program(command);
    EXPECT_EQ(result.ending(), c.directory_in_the_way ? "exit 1" : "exit 0");
    EXPECT_EQ(bytes_of("GAME.DAT"), c.register_after);
    if (c.directory_in_the_way) rmdir(path(c.directory_in_the_way).c_str());
  }
}

// --- A broken connection ---------------------------------------------------

using BrokenConnection = MarlTest;

TEST_F(BrokenConnection, RunsToTheEndWhenNobodyReadsTheOutput) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string register_after;
    const char* made;  // a file the run makes, or nullptr
  };
  const std::vector<Case> cases = {
      {"count", {"LORD"}, kLordCounted, nullptr},
      {"removal", {"DELETE"}, kLord, nullptr},
      {"compile", {"COMPILE"}, kRegister, "BULL.ANS"},
  };
  for (bool socket : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) +
                   (socket ? " on a socket" : " on a pipe"));
      put_file("GAME.DAT", kRegister);
      put_file("MARL.CFG", "BULL\r\n");
      int ends[2];
      ASSERT_EQ(socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : pipe(ends),
                0);
      // The caller hung up: the far end is gone before the run writes.
      close(ends[0]);
      Command command = marl_command(c.arguments);
      command.output_descriptor = ends[1];
      // Typed on standard input, which stays a pipe of its own.
      command.standard_input = "bre\r";
      RunResult result = run_program(command);
      close(ends[1]);
      EXPECT_EQ(result.ending(), "exit 0");
      EXPECT_EQ(bytes_of("GAME.DAT"), c.register_after);
      if (c.made) {
        EXPECT_TRUE(exists(path(c.made)));
        unlink(path(c.made).c_str());
      }
    }
  }
}

TEST_F(BrokenConnection, ACommandItRunsGetsTheDefaultSigpipe) {
  // COMSPEC names a script that notes the signals it was started ignoring.
  put_file("GAME.DAT", kRegister);
  put_file("MARL.CFG", "BULL\r\n");
  put_file("comspec.sh",
           "#!/bin/sh\ngrep '^SigIgn:' /proc/$$/status >> comspec.log\n");
  ASSERT_EQ(chmod(path("comspec.sh").c_str(), 0755), 0);
  Command command = marl_command({"COMPILE"});
  command.unset_environment.clear();
  command.set_environment = {{"COMSPEC", path("comspec.sh")}};
  RunResult result = run_program(command);
  EXPECT_EQ(result.ending(), "exit 0");
  std::string log = bytes_of("comspec.log");
  ASSERT_FALSE(log.empty()) << "the command was not run";
  std::size_t line = 0;
  while (line < log.size()) {
    std::size_t end = log.find('\n', line);
    std::string mask = log.substr(line + 7, end - line - 7);
    unsigned long long ignored = std::stoull(mask, nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << log;
    line = end + 1;
  }
}

// --- A stalled connection while the register is locked ----------------------

using StalledConnection = MarlTest;

TEST_F(StalledConnection, AFullPipeNobodyReadsKeepsNoOtherNodeWaiting) {
  put_file("GAME.DAT", kRegister);
  // Room for the first "Incrementing" line, none for the second.
  StalledPipe output(std::string("Incrementing LORD\r\n").size());
  Command stalled = marl_command({"LORD"});
  stalled.output_descriptor = output.write_end;
  pid_t pid = start_program(stalled);
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(500ms);
  RunResult other = run_program(limited_marl_command(2000, 0, {"BRE"}));
  EXPECT_EQ(other.ending(), "exit 0");
  EXPECT_EQ(bytes_of("GAME.DAT"), record("BRE", kTwo) + record("LORD", kTwo));
  output.drain();
  EXPECT_EQ(wait_program(pid).ending(), "exit 0");
  EXPECT_EQ(bytes_of("GAME.DAT"), record("BRE", kTwo) + record("LORD", kTwo));
}

// A signal sent while the run waits for the lock (held by another node) or
// holds it acts only once the count is on the disk.
TEST_F(StalledConnection, StopAndEndSignalsWaitForTheCount) {
  struct Case {
    int signal;
    bool stops;
  };
  const std::vector<Case> cases = {{SIGTSTP, true},
                                   {SIGTTIN, true},
                                   {SIGTTOU, true},
                                   {SIGHUP, false},
                                   {SIGTERM, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    put_file("GAME.DAT", kRegister);
    HeldLock lock(path("GAME.DAT"));
    EXPECT_TRUE(lock.locked());
    Job job = start_job(scratch(), {"LORD"});
    ASSERT_GT(job.marl, 0);
    EXPECT_TRUE(run_waits_for_lock(path("GAME.LCK")));
    kill(job.marl, c.signal);
    std::this_thread::sleep_for(100ms);
    lock.release();
    char state = settled_state(job.marl);
    EXPECT_EQ(bytes_of("GAME.DAT"), kLordCounted) << "state " << state;
    if (c.stops) {
      EXPECT_EQ(state, 'T');
      // The stop came after the lock was let go: another node counts.
      EXPECT_EQ(run_program(limited_marl_command(1000, 0, {"BRE"})).ending(),
                "exit 0");
      EXPECT_EQ(bytes_of("GAME.DAT"),
                record("BRE", kTwo) + record("LORD", kTwo));
      kill(job.marl, SIGCONT);
    }
    wait_program(job.leader);
  }
}

// A removal and a compile hold the signals the same way.
TEST_F(StalledConnection, ARemovalOrExportUnderWayIsFinished) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string typed;
    std::string register_after;
    const char* made;
  };
  const std::vector<Case> cases = {
      {"removal", {"DELETE"}, "bre\r", kLord, nullptr},
      {"export", {"COMPILE"}, "", kRegister, "SCORES.FMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file("GAME.DAT", kRegister);
    // The export's list is made after the lock: it cannot be taken here, so
    // that the run stops right after the export.
    put_file("MARL.CFG", "BULL\r\n");
    std::string typed_file = path("typed");
    put_file("typed", c.typed);
    HeldLock lock(path("GAME.DAT"));
    EXPECT_TRUE(lock.locked());
    Command command = marl_command({});
    command.program = "/bin/sh";
    command.arguments = {"-c", "exec \"$0\" \"$@\" < typed", MARL_BINARY};
    command.arguments.insert(command.arguments.end(), c.arguments.begin(),
                             c.arguments.end());
    pid_t pid = start_program(command);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(run_waits_for_lock(path("GAME.LCK")));
    kill(pid, SIGTERM);
    std::this_thread::sleep_for(100ms);
    lock.release();
    RunResult ended = wait_program(pid);
    if (c.made) {
      EXPECT_TRUE(exists(path(c.made))) << ended.ending();
    } else {
      EXPECT_EQ(bytes_of("GAME.DAT"), c.register_after) << ended.ending();
      EXPECT_FALSE(exists(path("GAME.$$$")));
    }
    unlink(path("SCORES.FMT").c_str());
    unlink(path("SCORES.BLT").c_str());
  }
}

// --- Too little memory
// --------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

using OutOfMemory = MarlTest;

// The dynamic loader's own words when it cannot map a library or set up the
// first thread's storage: marl never ran.
bool loader_refused(const std::string& err) {
  for (const char* words : {"error while loading shared libraries",
                            "cannot allocate TLS data structures"}) {
    if (err.find(words) != std::string::npos) return true;
  }
  return false;
}

// Under every address-space limit from too little to load marl at all to
// enough for the work: either the loader refuses to start it, or the run ends
// with a report of error 7 where the mode reports (or, with too little memory
// to start at all, one line on standard error and nothing done), and a
// register that is whole. A count always ends 0; a compile 1 when it failed,
// with "marl: Out of memory" on standard error, else 0.
TEST_F(OutOfMemory, EveryLimitEndsTheRunAsAFailureDoes) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need all the address space";
  std::string doors;
  for (int i = 0; i < 100000; ++i) {
    std::string number = std::to_string(i);
    doors +=
        record("DOOR" + std::string(6 - number.size(), '0') + number, kOne);
  }
  struct Case {
    std::vector<std::string> arguments;
    std::string board;
    std::string counted;  // the register after a count that was made
  };
  const std::vector<Case> cases = {
      {{"COMPILE"}, doors, doors},
      {{"LORD"}, kRegister, kLordCounted},
      {{"--list"}, doors, doors},
  };
  for (const Case& c : cases) {
    int reported = 0;
    for (rlim_t kib = 3000; kib <= 16000; kib += 250) {
      SCOPED_TRACE(c.arguments[0] + " in " + std::to_string(kib) + " KiB");
      put_file("GAME.DAT", c.board);
      put_file("MARL.CFG", "BULL\r\n");
      Command command = marl_command(c.arguments);
      command.limits = {{RLIMIT_AS, kib * 1024}};
      RunResult result = run_program(command);
      if (result.ending() == "exit 127" && loader_refused(result.err)) {
        continue;
      }
      const bool count = c.arguments[0] == "LORD";
      const bool list = c.arguments[0] == "--list";
      const bool failed = !result.err.empty();
      EXPECT_EQ(result.ending(), failed && !count ? "exit 1" : "exit 0")
          << result.err;
      std::string registered = bytes_of("GAME.DAT");
      if (failed) {
        // The list names the file it was reading.
        EXPECT_TRUE(list ? result.err.ends_with(": Out of memory\n")
                         : result.err == "marl: Out of memory\n")
            << result.err;
      }
      if (list) {
        // Either every door or nothing, and a failure says so.
        const auto rows =
            std::count(result.out.begin(), result.out.end(), '\n');
        EXPECT_EQ(rows, failed ? 0 : 100000);
      }
      if (failed && result.out.empty()) {
        // Too little even to set the report's memory aside: the process
        // ends at once, before it has touched anything.
        EXPECT_EQ(registered, c.board);
      }
      EXPECT_TRUE(registered == c.board || registered == c.counted);
      if (result.out.find("Out of memory in line") != std::string::npos) {
        ++reported;
        EXPECT_EQ(c.arguments[0], "COMPILE") << "a count ends quietly";
      }
      unlink(path("BULL.ANS").c_str());
      unlink(path("BULL.ASC").c_str());
      unlink(path("SCORES.FMT").c_str());
      unlink(path("SCORES.BLT").c_str());
    }
    if (c.arguments[0] == "COMPILE") {
      EXPECT_GT(reported, 0);
    }
  }
}

// --- An argument longer than a text ------------------------------------------

using OverlongArgument = MarlTest;

// A door's name that long cannot be counted; COMPILE with that many more
// words is a usage error, and DELETE with them looks for the door a count
// of them would count (its first 25 bytes), shown cut to 255 bytes, and
// fails, leaving no register where there was none.
TEST_F(OverlongArgument, EndsQuietlyAsAFailedCountDoes) {
  std::string shown;  // the removal's name: its first 255 bytes
  while (shown.size() < 255) shown += "DELETE ";
  shown.resize(255);
  struct Case {
    std::string word;
    std::string ending;
    std::string out;
    std::string err;
    std::vector<std::string> entries;
  } cases[] = {
      {"A", "exit 0", "", "", {}},
      {"COMPILE ",
       "exit 2",
       "",
       "marl: extra operand 'COMPILE'\n"
       "Try 'marl --help' for more information.\n",
       {}},
      {"DELETE ",
       "exit 1",
       "There are Currently  0 Door Listings.\r\n\r\n\r\n" + shown +
           " Was Not Found.\r\n",
       "marl: GAME.DAT: door '" + shown + "' not found\n",
       {}},
  };
  for (std::size_t length : {32767u, 32768u, 100000u}) {
    SCOPED_TRACE(length);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.word);
      std::string argument;
      while (argument.size() < length) argument += c.word;
      argument.resize(length);
      RunResult result = marl({argument});
      EXPECT_EQ(result.ending(), c.ending);
      EXPECT_EQ(result.out, c.out);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(entries(scratch()), c.entries);
      for (const std::string& name : c.entries) unlink(path(name).c_str());
    }
  }
}

// --- On a terminal -----------------------------------------------------------

// The pane's terminal modes, as the next program on it finds them.
bool pane_modes(termios& modes, const std::string& tty_path) {
  int fd = open(tty_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = tcgetattr(fd, &modes) == 0;
  close(fd);
  return ok;
}

}  // namespace

class TerminalProcessTest : public TmuxTest {
 protected:
  std::string pane_value(const std::string& format) {
    std::string out = tmux({"display-message", "-p", "-t", "marl", format}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The pid of the marl the pane's shell runs now, -1 when its child is not
  // marl: a signal meant for marl never goes to another process.
  pid_t running_marl() {
    std::string shell = pane_value("#{pane_pid}");
    char marl[PATH_MAX];
    if (realpath(MARL_BINARY, marl) == nullptr) return -1;
    for (int attempt = 0; attempt < 200; ++attempt) {
      std::string children =
          read_file("/proc/" + shell + "/task/" + shell + "/children");
      if (!children.empty()) {
        const std::string child = std::to_string(std::stoi(children));
        char program[PATH_MAX];
        const ssize_t length = readlink(("/proc/" + child + "/exe").c_str(),
                                        program, sizeof program - 1);
        if (length > 0 && std::string(program, length) == marl) {
          return std::stoi(child);
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  // The pane's shell with the terminal set up by setup (a command line),
  // once it has run the line (the file it writes last says so: the typed
  // line itself already shows a prompt) and shows its prompt on the cleared
  // screen, so that a terminal held afterwards holds no write of the shell's.
  void start_shell_with(const std::string& setup) {
    start_shell();
    type_line(setup + "; clear; echo > set_up.txt");
    ASSERT_FALSE(wait_for_file("set_up.txt", 5000ms).empty());
    wait_for_pane([](const std::vector<Row>& rows) {
      return !rows.empty() && text_of(rows[0]).starts_with(kShellPromptShown);
    });
  }

  // What the shell writes into the file name, once there is something; empty
  // when nothing came within limit.
  std::string wait_for_file(const std::string& name,
                            std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text = read_file(path(name));
    while (text.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      text = read_file(path(name));
    }
    return text;
  }

  // True once a row of the pane shows line.
  bool ended_with(const std::string& line) {
    std::vector<Row> rows = wait_for_pane([&](const std::vector<Row>& rows) {
      for (const Row& row : rows) {
        if (text_of(row).find(line) != std::string::npos) return true;
      }
      return false;
    });
    for (const Row& row : rows) {
      if (text_of(row).find(line) != std::string::npos) return true;
    }
    return false;
  }
};

namespace {

using TerminalProcess = TerminalProcessTest;

// Ctrl+S on the terminal while the run waits for the lock: the output it
// makes under the lock must not keep another node waiting.
TEST_F(TerminalProcess, ATerminalStoppedWithCtrlSKeepsNoOtherNodeWaiting) {
  put_file("GAME.DAT", kRegister);
  start_shell();
  {
    HeldLock lock(path("GAME.DAT"));
    EXPECT_TRUE(lock.locked());
    type_line(std::string(MARL_BINARY) + " LORD; echo ended $?");
    wait_for_row(0, "Incrementing LORD");
    keys({"C-s"});
    std::this_thread::sleep_for(200ms);
  }
  std::this_thread::sleep_for(300ms);
  RunResult other = run_program(limited_marl_command(2000, 0, {"BRE"}));
  EXPECT_EQ(other.ending(), "exit 0");
  EXPECT_EQ(bytes_of("GAME.DAT"), record("BRE", kTwo) + record("LORD", kTwo));
  keys({"C-q"});
  EXPECT_TRUE(ended_with("ended 0"));
}

// Waits until the process has ended (a zombie or gone) and says how long it
// took; a process that stops or keeps running is given up on after a bound.
std::chrono::milliseconds time_to_end(pid_t pid) {
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 5s) {
    char state = state_of(pid);
    if (state == '?' || state == 'Z') break;
    std::this_thread::sleep_for(5ms);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
}

// A count started in the background of a terminal with tostop: its screen
// would stop it for ever (SIGTTOU). It writes nothing there, is counted and
// ends at once.
TEST_F(TerminalProcess, ACountInTheBackgroundWithTostopEndsAtOnce) {
  put_file("GAME.DAT", kRegister);
  start_shell_with("set -m; stty tostop");
  type_line(std::string(MARL_BINARY) + " LORD & echo $! > pid.txt");
  // The shell's own pace under load is no part of what is checked.
  const std::string pid_text = wait_for_file("pid.txt", 5000ms);
  ASSERT_FALSE(pid_text.empty());
  const pid_t pid = std::stoi(pid_text);
  EXPECT_LT(time_to_end(pid), 1000ms)
      << "state " << state_of(pid) << " (T: stopped)";
  EXPECT_EQ(bytes_of("GAME.DAT"), kLordCounted);
  // Nothing of the count's screen on the terminal it is in the background
  // of.
  for (const Row& row : pane()) {
    EXPECT_EQ(text_of(row).find("Incrementing"), std::string::npos)
        << text_of(row);
  }
}

// A terminal whose output is held with Ctrl+S (XOFF, with ixon): a count
// run on it is made and ends within a second, and Ctrl+Q gives back a
// terminal as it was: modes, the cursor shown, the shell going on.
TEST_F(TerminalProcess, ACountOnATerminalHeldWithCtrlSEndsAtOnce) {
  put_file("GAME.DAT", kRegister);
  start_shell_with("stty ixon");
  keys({"C-s"});
  std::this_thread::sleep_for(100ms);
  // The shell times the run itself: how fast the keys reach it and it
  // starts the run is no part of what is checked.
  type_line("s=$(date +%s%N); " + std::string(MARL_BINARY) +
            " LORD; e=$?; echo ended $e $(( ($(date +%s%N) - s) / 1000000 ))"
            " > status.txt");
  const std::string status = wait_for_file("status.txt", 5000ms);
  ASSERT_TRUE(status.starts_with("ended 0 ")) << status;
  EXPECT_LT(std::stol(status.substr(8)), 1000) << status;
  EXPECT_EQ(bytes_of("GAME.DAT"), kLordCounted);

  keys({"C-q"});
  type_line("echo sane");
  EXPECT_TRUE(ended_with("sane"));
  termios modes{};
  ASSERT_TRUE(pane_modes(modes, pane_value("#{pane_tty}")));
  EXPECT_NE(modes.c_lflag & ICANON, 0u);
  EXPECT_NE(modes.c_lflag & ECHO, 0u);
  EXPECT_NE(modes.c_iflag & IXON, 0u);
  EXPECT_EQ(pane_value("#{cursor_flag}"), "1");
}

// A hangup or termination at the removal's prompt: the terminal's modes come
// back, the register is untouched, exit status 0.
class EndSignalAtThePrompt : public TerminalProcessTest,
                             public ::testing::WithParamInterface<int> {};

TEST_P(EndSignalAtThePrompt, GivesTheTerminalBack) {
  put_file("GAME.DAT", kRegister);
  start_shell();
  type_line("clear; " + std::string(MARL_BINARY) + " DELETE; echo ended $?");
  wait_for_row(3, "Enter NAME OF DOOR");
  std::this_thread::sleep_for(200ms);
  pid_t pid = running_marl();
  ASSERT_GT(pid, 0);
  kill(pid, GetParam());
  EXPECT_TRUE(ended_with("ended 0"));
  termios modes{};
  ASSERT_TRUE(pane_modes(modes, pane_value("#{pane_tty}")));
  EXPECT_NE(modes.c_lflag & ICANON, 0u);
  EXPECT_NE(modes.c_lflag & ECHO, 0u);
  EXPECT_NE(modes.c_lflag & ISIG, 0u);
  EXPECT_EQ(bytes_of("GAME.DAT"), kRegister);
}

INSTANTIATE_TEST_SUITE_P(HangupAndTermination, EndSignalAtThePrompt,
                         ::testing::Values(SIGHUP, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGHUP ? "SIGHUP"
                                                                   : "SIGTERM");
                         });

// Nobody at the terminal: the report's key wait ends by itself, and the
// report stays on the screen.
TEST_F(TerminalProcess, TheReportsKeyWaitEndsByItself) {
  start_shell();
  type_line("clear; " + std::string(MARL_LIMITED_BINARY) +
            " 10000 1500 COMPILE; echo ended $?");
  wait_for_row(4, "Hit any key to return to system");
  auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(ended_with("ended 1"));
  auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_GE(waited, 1000ms);
  std::vector<Row> rows = pane();
  ASSERT_GT(rows.size(), 2u);
  EXPECT_TRUE(text_of(rows[2]).starts_with("File not found in line"))
      << text_of(rows[2]);
}

// A removal that fails under the register's lock lets the lock go before
// its report waits for a key: another node's count meanwhile is made at
// once, not dropped after the lock's 10 s.
TEST_F(TerminalProcess, AFailedRunsReportHoldsNoLock) {
  put_file("GAME.DAT", kRegister);
  ASSERT_EQ(mkdir(path("GAME.$$$").c_str(), 0755), 0);  // no room for the new
  start_shell();
  type_line("clear; " + std::string(MARL_BINARY) + " DELETE; echo ended $?");
  wait_for_row(3, "Enter NAME OF DOOR");
  type_line("BRE");
  EXPECT_TRUE(ended_with("Hit any key to return to system"));
  const auto counting = std::chrono::steady_clock::now();
  RunResult counted = run_program(marl_command({"LORD"}));
  EXPECT_LT(std::chrono::steady_clock::now() - counting, 5000ms);
  EXPECT_EQ(counted.ending(), "exit 0");
  EXPECT_EQ(bytes_of("GAME.DAT"), kLordCounted);
  // A key typed before the wait begins is not taken for it.
  std::this_thread::sleep_for(500ms);
  keys({"Enter"});
  EXPECT_TRUE(ended_with("ended 1"));
}

}  // namespace
}  // namespace marl_e2e
