// Support for the end-to-end tests: each test gets its own scratch directory
// under /tmp and runs the built marl there as a separate process, with
// standard input, output and error on pipes, so that tests can run in
// parallel and see exactly the bytes a sysop's script would see.
//
// Children start a new session (setsid), so marl never finds a controlling
// terminal: it works on its in-memory screen, as under cron or a BBS without
// a terminal, and a developer's own terminal is left alone.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marl_e2e {

// What a compile run shows, with its output redirected, before it ends.
const std::string kCompiling = "Compiling Bulletin Listing.......\r\n";

// "4C 4F 52 44" -> the four bytes "LORD". Blanks between bytes are optional;
// anything but hex digits and blanks is a fault in the test.
std::string bytes(std::string_view hex);

// The whole file as bytes; an empty string when it cannot be read (the test
// that cares checks exists() first).
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view content);
bool exists(const std::string& path);
bool is_directory(const std::string& path);

// Takes a lock on byte `byte` of the lock file GAME.LCK in directory (made
// when missing), as a marl run holds it: byte 0 is the register's lock,
// byte 1 a compile run's turn. The descriptor, or -1; closing it lets go.
int hold_marl_lock(const std::string& directory, int byte,
                   bool exclusive = true);

// The register's exclusive lock (byte 0 of GAME.LCK beside the register at
// register_path) held by the test, as another node in the middle of a count
// holds it, until release() or the holder's end.
class HeldLock {
 public:
  explicit HeldLock(const std::string& register_path);
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool locked() const { return fd_ >= 0; }
  void release();

 private:
  int fd_;
};

// Sorted names in a directory, without "." and "..", and without the lock
// file GAME.LCK that every run taking the register's lock or a compile turn
// leaves (its own tests look at it).
std::vector<std::string> entries(const std::string& directory);

// Absolute path of a program found on PATH; empty when there is none.
std::string find_program(std::string_view name);

// A copy of program that every user may run, in a directory under /tmp that
// everybody may enter (made once, removed when this process ends), for runs
// as another user when the build tree is out of that user's reach: its path,
// or empty when no copy could be made.
std::string reachable_copy(const std::string& program);

// True when a child can be made to run as user nobody: this process is root
// and the user exists.
bool nobody_available();

// One program to run and how.
struct Command {
  std::string program;  // a path, not looked up on PATH
  std::vector<std::string> arguments;
  std::string directory;
  std::vector<std::pair<std::string, std::string>> set_environment;
  std::vector<std::string> unset_environment;
  std::string standard_input;  // the whole of it; the pipe is closed after
  // setrlimit(resource, {value, value}) in the child. With RLIMIT_FSIZE the
  // child also ignores SIGXFSZ, so a write past the limit fails with EFBIG
  // like a write to a full disk instead of killing the run.
  std::vector<std::pair<int, rlim_t>> limits;
  bool as_nobody = false;  // only when nobody_available()
  // When set, the child's standard output is this descriptor (a pipe nobody
  // reads, a socket) instead of a pipe that is collected into out.
  int output_descriptor = -1;
  // Signals the child starts with blocked, and with their disposition set to
  // ignore, as a launcher may leave them (both survive exec).
  std::vector<int> blocked_signals;
  std::vector<int> ignored_signals;
  // When above 0, a child still running after this long is killed (SIGKILL)
  // and the result says timed_out: a run that hangs fails its test instead
  // of stalling the suite.
  int timeout_milliseconds = 0;
};

struct RunResult {
  bool exited = false;
  int exit_status = -1;
  int signal = 0;
  std::string out;
  std::string err;
  bool timed_out = false;
  long elapsed_milliseconds = 0;  // from the start to the child's end
  // "exit 0", "exit 127", "signal 11": reads well in a failed expectation.
  std::string ending() const;
};

// The argument and environment vectors of a child, the texts and the
// pointers into them that execve takes: the program and its arguments, and
// this process's environment with the command's changes.
struct ChildVectors {
  explicit ChildVectors(const Command& command);
  ChildVectors(const ChildVectors&) = delete;
  ChildVectors& operator=(const ChildVectors&) = delete;

  std::vector<std::string> argument_texts;
  std::vector<std::string> environment_texts;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// Runs to the end and collects everything. Fit for a forked child too: it
// uses no gtest assertions.
RunResult run_program(const Command& command);

// Runs the command as a host runs a door: on a fresh pseudo-terminal that is
// its standard handles and its controlling terminal (forkpty). out is all
// that reached the terminal, which is what the caller would see; nobody
// types. watch, when given, sees out after each read, while the run goes
// on. A run still going after 30 seconds is killed.
RunResult run_on_terminal(
    const Command& command,
    const std::function<void(const std::string& out)>& watch = {});

// Starts the program and returns at once with its process id (-1 when it
// cannot be started); standard input is empty, standard error is dropped.
pid_t start_program(const Command& command);

// Waits for a started program to end (or, with stopped, to stop).
RunResult wait_program(pid_t pid, bool stopped = false);

// The fixture: a fresh world-traversable scratch directory per test, removed
// afterwards (kept when the test failed, for a look at it).
class MarlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& scratch() const { return scratch_; }
  std::string path(std::string_view name) const;

  // A run of marl in the scratch directory; change it and hand it to
  // run_program for anything beyond plain arguments.
  Command marl_command(std::vector<std::string> arguments) const;
  RunResult marl(std::vector<std::string> arguments) const;
  // The same run with shorter waits than a board's: the register's lock
  // waited for lock_ms at most, the error report's key for key_ms.
  Command limited_marl_command(int lock_ms, int key_ms,
                               std::vector<std::string> arguments) const;

  std::string bytes_of(std::string_view name) const;
  void put_file(std::string_view name, std::string_view content) const;

 private:
  std::string scratch_;
};

// The 33-byte register record: name blank-padded to 25 bytes (it must not be
// longer), then the count's eight bytes spelled out, least significant first.
std::string record(std::string_view name, std::string_view count_hex);

// One whole record of a session log (session.log: register/session_log.h),
// as the tests read it, its CRC checked here; names without their blanks.
struct LoggedSession {
  std::string door, user;
  int64_t start = 0;
  uint32_t seconds = 0, node = 0;
};

// The 80 bytes of one session log record, spelled out here ("MSL1", start,
// seconds, node, door and user blank-padded, the CRC-32 of the 76 bytes
// before it); door at most 25 bytes, user at most 31.
std::string session_bytes(const std::string& door, const std::string& user,
                          int64_t start, uint32_t seconds, uint32_t node);

// The whole records of a session log's bytes, on its 80-byte grid, in
// order; each slot that is none is counted in damaged when it is given.
std::vector<LoggedSession> sessions_in(const std::string& log,
                                       int* damaged = nullptr);

// Counts as the register stores them.
inline constexpr std::string_view kOne = "00 00 00 00 00 00 F0 3F";
inline constexpr std::string_view kTwo = "00 00 00 00 00 00 00 40";
inline constexpr std::string_view kThree = "00 00 00 00 00 00 08 40";

}  // namespace marl_e2e
