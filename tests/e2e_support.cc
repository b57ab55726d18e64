/*
 * Runs programs under test as child processes, captures how they end and what they print, and
 * prepares and decodes the files they work on. A run builds its argument and environment arrays
 * first, forks, sets up the child with async-signal-safe calls, then execs; the parent feeds and
 * drains the pipes and reaps the child into a RunResult. The fixture gives each test a scratch
 * directory in which its commands run. The remaining helpers build or parse register records and
 * session log slots, so that tests can compare exact bytes. Copies of programs made for the nobody
 * user are shared by the whole process and removed at exit.
 */
#include "tests/e2e_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

extern char** environ;

namespace marl_e2e {
namespace {

// Returns -1 for a character that is no hex digit, which bytes() turns into a test failure.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The child's environment: ours, with the command's changes.
std::vector<std::string> child_environment(const Command& command) {
  // Entries that the command unsets or sets are left out first and the set ones appended
  // afterwards. So a variable never appears twice through a change, and one that is in both lists
  // ends up set.
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool changed =
        std::find(command.unset_environment.begin(),
                  command.unset_environment.end(),
                  name) != command.unset_environment.end() ||
        std::any_of(command.set_environment.begin(),
                    command.set_environment.end(),
                    [&](const auto& pair) { return pair.first == name; });
    if (!changed) result.emplace_back(text);
  }
  for (const auto& [name, value] : command.set_environment) {
    result.push_back(name + "=" + value);
  }
  return result;
}

// Between fork and exec: only async-signal-safe calls, then exec or _exit.
[[noreturn]] void become_child(const Command& command, const char* program,
                               int in, int out, int err, char* const* argv,
                               char* const* envp, uid_t uid, gid_t gid) {
  // A session of its own detaches the child from the caller's terminal, so a Ctrl+C typed there
  // does not reach it.
  setsid();
  signal(SIGPIPE, SIG_DFL);  // the parent ignores it; the child must not
  // dup2 leaves the new descriptors 0, 1 and 2 without close-on-exec, so they survive the exec
  // while the close-on-exec originals do not.
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
  if (!command.directory.empty() && chdir(command.directory.c_str()) != 0)
    _exit(126);
  // Ignored signals and the blocked mask both survive execve, which is how the program starts with
  // them in place.
  for (int number : command.ignored_signals) signal(number, SIG_IGN);
  if (!command.blocked_signals.empty()) {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int number : command.blocked_signals) sigaddset(&blocked, number);
    if (sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0) _exit(126);
  }
  for (const auto& [resource, value] : command.limits) {
    // A write past the file size limit raises SIGXFSZ, which kills by default. Ignored, it lets
    // the write fail with EFBIG, so the program meets an ordinary error.
    if (resource == RLIMIT_FSIZE) signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {value, value};
    if (setrlimit(resource, &limit) != 0) _exit(126);
  }
  if (command.as_nobody) {
    // Groups go first and the user id last: once the user id is given up, the process may no
    // longer change its groups.
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(126);
    }
  }
  // execve returns only when it failed, so what follows is the failure path. It uses write and
  // _exit because stdio and exit handlers belong to the parent.
  execve(program, argv, envp);
  static const char message[] = "e2e: cannot exec the program\n";
  ssize_t ignored = write(2, message, sizeof message - 1);
  (void)ignored;
  _exit(127);
}

// True when a child running as uid and gid may execute the program: a tree
// built in a directory only root may enter is out of nobody's reach.
bool can_execute_as(const std::string& program, uid_t uid, gid_t gid) {
  // The ids are given up in a throwaway child because the parent could not take them back.
  // access() checks the real ids, which setresuid and setresgid change too. Exit 2, for ids that
  // could not be changed, also counts as no.
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(2);
    }
    _exit(access(program.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Empty until reachable_copy() makes the directory.
std::string copies;  // the directory of the copies, made once

void remove_copies() {
  if (!copies.empty()) std::system(("rm -rf '" + copies + "'").c_str());
}

// The program itself when nobody may run it, else a copy of it that
// everybody may run; empty when no copy could be made.
std::string program_for(const std::string& program, uid_t uid, gid_t gid) {
  if (can_execute_as(program, uid, gid)) return program;
  return reachable_copy(program);
}

using Clock = std::chrono::steady_clock;

// Feeds standard input and drains both outputs together, so that neither
// side can fill a pipe and stall the other. A child still running at the
// deadline (when there is one) is killed; its pipes then close.
void exchange(int in, int out, int err, std::string_view input, pid_t child,
              std::optional<Clock::time_point> deadline, RunResult& result) {
  // A descriptor becomes -1 once closed. poll skips negative descriptors, and the loop ends when
  // all three are -1.
  size_t written = 0;
  // With nothing to feed, the close comes at once, so the child reads end of file instead of
  // waiting.
  if (input.empty()) {
    close(in);
    in = -1;
  }
  while (in >= 0 || out >= 0 || err >= 0) {
    pollfd fds[3] = {{in, POLLOUT, 0}, {out, POLLIN, 0}, {err, POLLIN, 0}};
    // -1 blocks without limit: the case with no deadline, and also after the kill, when only the
    // closing of the pipes is awaited.
    int wait = -1;
    if (deadline && !result.timed_out) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - Clock::now());
      if (left.count() <= 0) {
        kill(child, SIGKILL);
        result.timed_out = true;
        // Nothing more is fed to a killed child.
        if (in >= 0) close(in);
        in = -1;
        continue;
      }
      // The cast drops the fraction, so 2.7 ms left counts as 2. Adding one makes poll sleep 3 ms,
      // past the deadline, rather than wake just before it.
      wait = static_cast<int>(left.count()) + 1;
    }
    if (poll(fds, 3, wait) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in >= 0 && fds[0].revents != 0) {
      ssize_t n = write(in, input.data() + written, input.size() - written);
      if (n > 0) written += n;
      // A failed write means the child no longer reads, which is no error here. After the last
      // byte, the close is what gives the child its end of file.
      if (n < 0 || written == input.size()) {
        close(in);
        in = -1;
      }
    }
    int* readers[2] = {&out, &err};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not only POLLIN: a hang-up arrives as POLLHUP, and the read below then
      // returns 0 and closes that side.
      if (*readers[i] < 0 || fds[i + 1].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(*readers[i], buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, n);
      } else if (n == 0 || errno != EINTR) {
        close(*readers[i]);
        *readers[i] = -1;
      }
    }
  }
}

// Callback for nftw in TearDown. remove() takes files and empty directories alike, and a nonzero
// return stops the walk.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

}  // namespace

// Pairs up hex digits and skips blanks: for "4D 41", 4 is held in high, D completes 4 * 16 + 13 =
// 77, and 41 gives 65. A bad digit fails the test and returns the bytes so far.
std::string bytes(std::string_view hex) {
  std::string result;
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int digit = hex_digit(c);
    if (digit < 0) {
      ADD_FAILURE() << "not a hex digit in bytes(): '" << c << "'";
      return result;
    }
    if (high < 0) {
      high = digit;
    } else {
      result.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) ADD_FAILURE() << "odd number of hex digits in bytes()";
  return result;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Where the
// difference matters, a test must also ask exists().
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void write_file(const std::string& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), content.size());
  if (!file) ADD_FAILURE() << "cannot write " << path;
}

// lstat looks at the entry itself, so a link whose target is missing still exists.
bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool is_directory(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Waits until the lock on one byte of GAME.LCK is granted and returns the descriptor that holds
// it, or -1. The lock belongs to the open file description, not to the process, so closing the
// descriptor releases it. Close-on-exec keeps a started program from inheriting it.
int hold_marl_lock(const std::string& directory, int byte, bool exclusive) {
  int fd = open((directory + "/GAME.LCK").c_str(),
                O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) return -1;
  struct flock range {};
  range.l_type = exclusive ? F_WRLCK : F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = byte;
  range.l_len = 1;
  if (fcntl(fd, F_OFD_SETLKW, &range) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Locks byte 0 of the GAME.LCK beside the register, not the register itself. The path needs a
// slash, since what precedes the last one is taken as the directory.
HeldLock::HeldLock(const std::string& register_path)
    : fd_(hold_marl_lock(register_path.substr(0, register_path.rfind('/')),
                         0)) {}

// Setting -1 makes a second release harmless.
void HeldLock::release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Leaves out GAME.LCK, so tests can list the files they expect without the lock file. The names
// are sorted because readdir promises no order; a directory that cannot be opened gives an empty
// list.
std::vector<std::string> entries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != ".." && name != "GAME.LCK") {
      names.push_back(name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string find_program(std::string_view name) {
  const char* path = getenv("PATH");
  std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (directory.empty()) continue;
    std::string candidate = directory + "/" + std::string(name);
    // X_OK also holds for a directory that may be searched, so directories are ruled out
    // separately.
    if (access(candidate.c_str(), X_OK) == 0 && !is_directory(candidate)) {
      return candidate;
    }
  }
  return "";
}

// Makes one copy per base name and reuses it on later calls. Returns an empty string when the
// directory or the copy's mode cannot be set up.
std::string reachable_copy(const std::string& program) {
  if (copies.empty()) {
    char name[] = "/tmp/marl-e2e-copies-XXXXXX";
    // mkdtemp creates the directory with mode 0700; without the chmod, nobody could not enter it.
    if (mkdtemp(name) == nullptr || chmod(name, 0755) != 0) return "";
    copies = name;
    // Registered after the global string was constructed, so the handler runs before that string
    // is destroyed.
    std::atexit(remove_copies);
  }
  std::string copy = copies + "/" + program.substr(program.rfind('/') + 1);
  if (!exists(copy)) {
    write_file(copy, read_file(program));
    if (chmod(copy.c_str(), 0755) != 0) return "";
  }
  return copy;
}

// Only root may switch a child to another user's ids, so both root and the account are needed.
bool nobody_available() {
  return geteuid() == 0 && getpwnam("nobody") != nullptr;
}

std::string RunResult::ending() const {
  // Tested first because a child killed at its deadline also carries signal 9, which would
  // otherwise read as an ordinary "signal 9".
  if (timed_out) return "killed: still running at its time limit";
  if (exited) return "exit " + std::to_string(exit_status);
  if (signal != 0) return "signal " + std::to_string(signal);
  return "not run";
}

ChildVectors::ChildVectors(const Command& command)
    : argument_texts{command.program},
      environment_texts(child_environment(command)) {
  // The pointers are taken only after both text vectors are complete, as growth could move the
  // strings. All of this happens before the fork, because allocating memory in the child is not
  // async-signal-safe.
  argument_texts.insert(argument_texts.end(), command.arguments.begin(),
                        command.arguments.end());
  for (auto& text : argument_texts) argv.push_back(text.data());
  for (auto& text : environment_texts) envp.push_back(text.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
}

// Runs the command with a pseudo-terminal as its input, output and error, so all it prints lands
// in out. Of the command it uses the program, arguments, environment and directory; the time limit
// is a fixed 30 seconds.
RunResult run_on_terminal(
    const Command& command,
    const std::function<void(const std::string&)>& watch) {
  RunResult result;
  ChildVectors child(command);

  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return result;
  if (pid == 0) {
    if (!command.directory.empty() && chdir(command.directory.c_str()) != 0) {
      _exit(126);
    }
    execve(command.program.c_str(), child.argv.data(), child.envp.data());
    _exit(127);
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  bool ended = false;
  for (;;) {
    pollfd readable = {terminal, POLLIN, 0};
    // While the child runs, poll wakes every 50 ms to check for its end and the deadline.
    // Afterwards, 100 ms of silence means the remaining output has been read.
    const int ready = poll(&readable, 1, ended ? 100 : 50);
    if (ready > 0) {
      char buffer[4096];
      const ssize_t got = read(terminal, buffer, sizeof buffer);
      if (got > 0) {
        result.out.append(buffer, static_cast<std::size_t>(got));
        // The watcher gets everything printed so far, not just the new piece, so text split
        // between two reads can still be found.
        if (watch) watch(result.out);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (ended) break;  // EIO: nothing holds the terminal any more
    } else if (ended) {
      break;  // ended, and nothing more came
    }
    // Once reaped, the child is not waited for again, but the loop goes on to collect output still
    // held by the terminal.
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.timed_out = true;
      break;
    }
  }
  close(terminal);
  result.exited = WIFEXITED(status);
  result.exit_status = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

// Runs the command to its end and returns its output and ending. Returns early, with the result
// untouched, when the child cannot be set up or forked.
RunResult run_program(const Command& command) {
  RunResult result;
  ChildVectors child(command);
  std::vector<char*>& argv = child.argv;
  std::vector<char*>& envp = child.envp;

  uid_t uid = 0;
  gid_t gid = 0;
  if (command.as_nobody) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) return result;
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
  }
  // A copy nobody can reach when the build directory is out of its reach.
  const std::string program = command.as_nobody
                                  ? program_for(command.program, uid, gid)
                                  : command.program;
  if (program.empty()) return result;

  int in[2], out[2], err[2];
  // Close-on-exec matters here: a child that kept the write end of its own input pipe would never
  // see end of file.
  if (pipe2(in, O_CLOEXEC) != 0) return result;
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) return result;
  // A child that stops reading early must not kill us with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);

  const Clock::time_point started = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    become_child(
        command, program.c_str(), in[0],
        command.output_descriptor >= 0 ? command.output_descriptor : out[1],
        err[1], argv.data(), envp.data(), uid, gid);
  }
  // The parent must drop the child's ends, or its reads would never reach end of file. With an
  // output_descriptor set, nothing writes to the out pipe and result.out stays empty.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return result;
  }
  std::optional<Clock::time_point> deadline;
  if (command.timeout_milliseconds > 0) {
    deadline =
        started + std::chrono::milliseconds(command.timeout_milliseconds);
  }
  exchange(in[1], out[0], err[0], command.standard_input, pid, deadline,
           result);

  // The pipes can close before the child ends; the deadline holds for that
  // too.
  int status = 0;
  for (;;) {
    // With a deadline the wait is a poll every 2 ms; without one it blocks. A return of 0 comes
    // only from WNOHANG, so the deadline read below is always set.
    pid_t done = waitpid(pid, &status, deadline ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (done == 0 && Clock::now() >= *deadline && !result.timed_out) {
      kill(pid, SIGKILL);
      result.timed_out = true;
    }
    if (done == 0) usleep(2000);
  }
  result.elapsed_milliseconds =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                            Clock::now() - started)
                            .count());
  result.exited = WIFEXITED(status);
  result.exit_status = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

// Starts the command with /dev/null as its standard streams, unless output_descriptor is given,
// and returns without waiting. No time limit applies; the caller reaps the child with
// wait_program().
pid_t start_program(const Command& command) {
  ChildVectors child(command);
  std::vector<char*>& argv = child.argv;
  std::vector<char*>& envp = child.envp;
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    become_child(
        command, command.program.c_str(), null,
        command.output_descriptor >= 0 ? command.output_descriptor : null, null,
        argv.data(), envp.data(), 0, 0);
  }
  close(null);
  return pid;
}

// With stopped set, a stop also ends the wait: signal then holds the stop signal and exited is
// false. The process still lives, so a second call is needed to reap it.
RunResult wait_program(pid_t pid, bool stopped) {
  RunResult result;
  int status = 0;
  while (waitpid(pid, &status, stopped ? WUNTRACED : 0) < 0) {
    if (errno != EINTR) return result;
  }
  result.exited = WIFEXITED(status);
  result.exit_status = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status)  ? WTERMSIG(status)
                  : WIFSTOPPED(status) ? WSTOPSIG(status)
                                       : 0;
  return result;
}

void MarlTest::SetUp() {
  char name[] = "/tmp/marl-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr) << strerror(errno);
  // Set only once the directory exists, so TearDown has nothing to remove after a failed mkdtemp.
  scratch_ = name;
  // Traversable by everyone, writable by its owner only: a run as nobody
  // can reach the register but cannot create files here.
  ASSERT_EQ(chmod(scratch_.c_str(), 0755), 0) << strerror(errno);
}

void MarlTest::TearDown() {
  if (scratch_.empty()) return;
  // A failed test keeps its files for inspection.
  if (HasFailure()) {
    std::fprintf(stderr, "scratch directory kept: %s\n", scratch_.c_str());
    return;
  }
  // FTW_DEPTH visits a directory after its contents, when it is empty and can be removed. FTW_PHYS
  // does not follow links, so a link goes and its target stays.
  nftw(scratch_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string MarlTest::path(std::string_view name) const {
  return scratch_ + "/" + std::string(name);
}

Command MarlTest::marl_command(std::vector<std::string> arguments) const {
  Command command;
  command.program = MARL_BINARY;
  command.arguments = std::move(arguments);
  command.directory = scratch_;
  // marl removes its lists itself, whatever the developer's shell has set.
  command.unset_environment = {"COMSPEC"};
  return command;
}

Command MarlTest::limited_marl_command(
    int lock_ms, int key_ms, std::vector<std::string> arguments) const {
  Command command = marl_command(std::move(arguments));
  command.program = MARL_LIMITED_BINARY;
  // The limits go in front of marl's own arguments: 500, 200 and {"LORD"} give "500 200 LORD".
  command.arguments.insert(command.arguments.begin(),
                           {std::to_string(lock_ms), std::to_string(key_ms)});
  return command;
}

RunResult MarlTest::marl(std::vector<std::string> arguments) const {
  return run_program(marl_command(std::move(arguments)));
}

std::string MarlTest::bytes_of(std::string_view name) const {
  return read_file(path(name));
}

void MarlTest::put_file(std::string_view name, std::string_view content) const {
  write_file(path(name), content);
}

// Pads the name with blanks to 25 bytes and appends the count's bytes: LORD gets 21 blanks, and an
// 8-byte count makes a 33-byte record.
std::string record(std::string_view name, std::string_view count_hex) {
  EXPECT_LE(name.size(), 25u) << "a stored name has 25 bytes at most";
  std::string result(name);
  result.resize(25, ' ');
  return result + bytes(count_hex);
}

namespace {

// The common reflected CRC-32, worked out bit by bit: it starts from all ones and the result is
// inverted.
uint32_t session_crc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    c ^= byte;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

uint64_t little_endian(const std::string& bytes, std::size_t at,
                       std::size_t size) {
  uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    // The cast through unsigned char prevents sign extension, which would set all higher bits for
    // a byte of 0x80 or more. Bytes 34 12 give 0x1234.
    value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + i]))
             << (8 * i);
  }
  return value;
}

std::string without_trailing_blanks(const std::string& text) {
  // For a text of blanks only, find_last_not_of returns npos; adding 1 wraps to 0 and gives an
  // empty string.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

}  // namespace

// Builds one 80-byte log slot: mark 4, start 8, seconds 4, node 4, door 25 and user 31 make 76
// bytes, then the checksum of those 76. sessions_in() reads the same layout, so the two must
// change together.
std::string session_bytes(const std::string& door, const std::string& user,
                          int64_t start, uint32_t seconds, uint32_t node) {
  EXPECT_LE(door.size(), 25u);
  EXPECT_LE(user.size(), 31u);
  std::string slot = "MSL1";
  const auto put = [&slot](uint64_t value, int size) {
    // Lowest byte first: 61 in four bytes becomes 3D 00 00 00.
    for (int i = 0; i < size; ++i) slot += static_cast<char>(value >> (8 * i));
  };
  put(static_cast<uint64_t>(start), 8);
  put(seconds, 4);
  put(node, 4);
  // EXPECT_LE lets the function go on, so min keeps the unsigned subtraction from wrapping for a
  // name that is too long.
  slot += door + std::string(25 - std::min<std::size_t>(door.size(), 25), ' ');
  slot += user + std::string(31 - std::min<std::size_t>(user.size(), 31), ' ');
  // The checksum is computed before put appends to the slot, so it does not cover itself.
  put(session_crc32(slot), 4);
  return slot;
}

std::vector<LoggedSession> sessions_in(const std::string& log, int* damaged) {
  std::vector<LoggedSession> found;
  // Only whole slots are read: a log of 200 bytes gives slots at 0 and 80, and the last 40 bytes
  // are neither returned nor counted as damaged.
  for (std::size_t at = 0; at + 80 <= log.size(); at += 80) {
    const std::string slot = log.substr(at, 80);
    if (slot.compare(0, 4, "MSL1") != 0 ||
        little_endian(slot, 76, 4) != session_crc32(slot.substr(0, 76))) {
      // Added to the caller's number, which is not reset here; a null pointer means the caller
      // wants no count. Reading resumes at the next slot.
      if (damaged != nullptr) ++*damaged;
      continue;
    }
    found.push_back({without_trailing_blanks(slot.substr(20, 25)),
                     without_trailing_blanks(slot.substr(45, 31)),
                     static_cast<int64_t>(little_endian(slot, 4, 8)),
                     static_cast<uint32_t>(little_endian(slot, 12, 4)),
                     static_cast<uint32_t>(little_endian(slot, 16, 4))});
  }
  return found;
}

}  // namespace marl_e2e
