// The run's system calls: the process (its standard handles, signals,
// identity, the system log, programs it runs), the terminal (/dev/tty, its
// size and locale, raw mode, the gathered output written, keys and the
// cursor report read) and standard output for the answers. What each does
// is in process.h, terminal.h and standard_output.h.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syslog.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/host_errors.h"
#include "base/host_file.h"
#include "errors/errors.h"
#include "run/local_time.h"
#include "run/process.h"
#include "run/run_state.h"
#include "run/standard_output.h"
#include "run/terminal.h"

extern char** environ;

namespace marl {

// ---------------------------------------------------------------------------
// The process: standard handles, signals, identity, the log, programs.
namespace {

// What the signal handlers and the holds share: a handler can reach nothing
// else.
struct SignalState {
  // The break signals' handlers before the run, while they are ignored.
  struct sigaction break_before[2] = {};
  bool ignoring = false;
  // The mask before a hold, while one lasts.
  sigset_t mask_before_hold{};
  bool holding = false;
  // The end signals' handlers before they were caught, and whether one came.
  struct sigaction end_before[2] = {};
  bool catching = false;
  volatile sig_atomic_t end_caught = 0;
};

SignalState g_signals;

constexpr int kBreakSignals[2] = {SIGINT, SIGQUIT};
constexpr int kEndSignals[2] = {SIGHUP, SIGTERM};

void note_end_signal(int) { g_signals.end_caught = 1; }

// Gives both signals the handler, what they had kept in before. No
// SA_RESTART: a read waiting for a key must end.
void set_handlers(const int (&signals)[2], void (*handler)(int),
                  struct sigaction (&before)[2]) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int i = 0; i < 2; ++i) sigaction(signals[i], &action, &before[i]);
}

void put_back_handlers(const int (&signals)[2],
                       const struct sigaction (&before)[2]) {
  for (int i = 0; i < 2; ++i) sigaction(signals[i], &before[i], nullptr);
}

// The system's error number for a refused change of identity.
int identity_error(int error) {
  return error == ENOMEM ? kOutOfMemory : kPermissionDenied;
}

// The owner's passwd entry: true with found set when the lookup worked
// (found false for an owner without one), false when it failed.
bool owner_entry(uid_t uid, std::string& name, gid_t& gid, bool& found,
                 int& error) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
  for (;;) {
    passwd entry{};
    passwd* result = nullptr;
    int status = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result);
    if (status == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // getpwuid_r(3): these also say that there is no such entry.
    if (status == 0 || status == ENOENT || status == ESRCH || status == EBADF ||
        status == EPERM) {
      found = status == 0 && result != nullptr;
      if (found) {
        name = entry.pw_name;
        gid = entry.pw_gid;
      }
      return true;
    }
    error = status;
    return false;
  }
}

void note_alarm(int) {}

}  // namespace

void prepare_process() {
  // One look at all three: poll marks a closed handle POLLNVAL and waits on
  // nothing with a timeout of 0. Should it fail, each is asked on its own.
  pollfd handles[3] = {
      {STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  const bool polled = poll(handles, 3, 0) >= 0;
  for (int handle = STDIN_FILENO; handle <= STDERR_FILENO; ++handle) {
    const bool closed = polled ? (handles[handle].revents & POLLNVAL) != 0
                               : fcntl(handle, F_GETFD) == -1 && errno == EBADF;
    if (!closed) continue;
    run_state().closed_at_start[handle] = true;
    // The lowest free number: this very handle, as the lower ones are open.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != handle) close(null);
  }
  signal(SIGPIPE, SIG_IGN);
}

void end_process_without_memory() {
  static const char message[] = "marl: Out of memory\n";
  ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  _exit(run_state().status_without_memory);
}

bool take_directory_owner_identity(int& error_number) {
  if (geteuid() != 0) return true;
  struct stat here {};
  if (stat(".", &here) != 0) {
    error_number = identity_error(errno);
    return false;
  }
  if (here.st_uid == 0) return true;
  const uid_t uid = here.st_uid;
  gid_t gid = here.st_gid;
  std::string name;
  bool found = false;
  int error = 0;
  if (!owner_entry(uid, name, gid, found, error)) {
    error_number = identity_error(error);
    return false;
  }
  // Groups first, then the group, then the user: after setresuid nothing
  // else could be changed.
  int refused = found ? initgroups(name.c_str(), gid) : setgroups(0, nullptr);
  if (refused == 0) refused = setresgid(gid, gid, gid);
  if (refused == 0) refused = setresuid(uid, uid, uid);
  if (refused != 0) {
    error_number = identity_error(errno);
    return false;
  }
  uid_t real = 0, effective = 0, saved = 0;
  gid_t real_group = 0, effective_group = 0, saved_group = 0;
  bool whole = getresuid(&real, &effective, &saved) == 0 &&
               getresgid(&real_group, &effective_group, &saved_group) == 0 &&
               real == uid && effective == uid && saved == uid &&
               real_group == gid && effective_group == gid &&
               saved_group == gid;
  if (whole && !found) whole = getgroups(0, nullptr) == 0;
  if (whole && found) {
    // Exactly the owner's groups by the group database, none of root's.
    int wanted = 64;
    std::vector<gid_t> listed(static_cast<std::size_t>(wanted));
    if (getgrouplist(name.c_str(), gid, listed.data(), &wanted) < 0) {
      listed.resize(static_cast<std::size_t>(wanted));
      whole = getgrouplist(name.c_str(), gid, listed.data(), &wanted) >= 0;
    }
    listed.resize(static_cast<std::size_t>(wanted));
    int count = getgroups(0, nullptr);
    std::vector<gid_t> held(count > 0 ? static_cast<std::size_t>(count) : 0);
    whole = whole && count >= 0 && getgroups(count, held.data()) == count;
    for (gid_t group : held) {
      bool member = group == gid;
      for (gid_t one : listed) member = member || one == group;
      whole = whole && member;
    }
  }
  if (!whole) {
    error_number = kPermissionDenied;
    return false;
  }
  return true;
}

void log_to_system(const std::string& line) {
  // A log daemon that takes nothing more would keep the send waiting: a
  // repeating timer cuts each wait short, and syslog gives up after its
  // second try.
  struct sigaction wake {};
  wake.sa_handler = note_alarm;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;  // no SA_RESTART
  struct sigaction old_alarm {};
  sigaction(SIGALRM, &wake, &old_alarm);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigset_t old_mask;
  sigprocmask(SIG_UNBLOCK, &alarm_only, &old_mask);
  itimerval limit{{0, 250000}, {0, 250000}};
  itimerval old_timer{};
  setitimer(ITIMER_REAL, &limit, &old_timer);
  openlog("marl", LOG_PID, LOG_USER);
  syslog(LOG_WARNING, "%s", line.c_str());
  closelog();
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGALRM, &old_alarm, nullptr);
}

void hold_signals(HeldSignals held) {
  if (g_signals.holding) return;
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&signals, signal);
  if (held == HeldSignals::stop_and_end) {
    for (int signal : {SIGHUP, SIGTERM}) sigaddset(&signals, signal);
  }
  sigprocmask(SIG_BLOCK, &signals, &g_signals.mask_before_hold);
  g_signals.holding = true;
}

void release_held_signals() {
  if (!g_signals.holding) return;
  g_signals.holding = false;
  sigprocmask(SIG_SETMASK, &g_signals.mask_before_hold, nullptr);
}

void catch_end_signals() {
  if (g_signals.catching) return;
  set_handlers(kEndSignals, note_end_signal, g_signals.end_before);
  g_signals.catching = true;
}

void release_end_signals() {
  if (!g_signals.catching) return;
  put_back_handlers(kEndSignals, g_signals.end_before);
  g_signals.catching = false;
}

bool end_signal_caught() { return g_signals.end_caught != 0; }

bool standard_input_is_terminal() { return isatty(STDIN_FILENO) == 1; }
bool standard_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void ignore_break_signals() {
  if (g_signals.ignoring) return;
  set_handlers(kBreakSignals, SIG_IGN, g_signals.break_before);
  g_signals.ignoring = true;
}

void restore_break_signals() {
  if (!g_signals.ignoring) return;
  put_back_handlers(kBreakSignals, g_signals.break_before);
  g_signals.ignoring = false;
}

int read_standard_input_byte() {
  for (;;) {
    unsigned char byte = 0;
    ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n == 0) return -1;
    if (errno == EINTR) {
      if (end_signal_caught()) return -1;
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Standard input left non-blocking by whoever started the run.
      pollfd ready{STDIN_FILENO, POLLIN, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return -1;
      if (end_signal_caught()) return -1;
      continue;
    }
    return -1;
  }
}

int write_all(int descriptor, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote =
        ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno;
    if (wrote == 0) return EIO;
    done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

void write_standard_output_unchecked(const std::string& bytes) {
  write_all(STDOUT_FILENO, bytes);
}

const char* environment_value(const char* name) { return std::getenv(name); }

StartResult run_program(const std::string& program,
                        const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  // The run ignores SIGPIPE; the program gets the default action back.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return StartResult::no_memory;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int status = posix_spawnp(&pid, program.c_str(), nullptr, &attributes,
                            argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (status == ENOMEM || status == EAGAIN) return StartResult::no_memory;
  if (status != 0) return StartResult::cannot_start;
  int wait_status;
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  return StartResult::ran;
}

// More than any path the host hands out.
constexpr std::size_t kLongestPathRoom = 1 << 20;

bool current_directory_path(std::string& path, int& error_number) {
  std::string buffer(4096, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() >= kLongestPathRoom) {
      error_number = host_error_number(errno, HostCall::status, FileUse::other);
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
  path.assign(buffer.c_str());
  // Outside the process's root, Linux gives "(unreachable)/...".
  if (path.empty() || path[0] != '/') {
    error_number = host_error_number(ENOENT, HostCall::status, FileUse::other);
    return false;
  }
  return true;
}

int64_t utc_seconds_now() { return static_cast<int64_t>(::time(nullptr)); }

void pause_milliseconds(int milliseconds) {
  struct timespec delay {};
  delay.tv_sec = milliseconds / 1000;
  delay.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&delay, &delay) < 0 && errno == EINTR) {
  }
}

// ---------------------------------------------------------------------------
// The terminal: /dev/tty, raw mode, output written, input read.
namespace {

int screen_size(int value, int fallback) {
  if (value <= 0) return fallback;
  return std::min(value, 255);
}

std::string plain_codeset(const std::string& name) {
  std::string plain;
  for (char c : name) {
    if (c != '-' && c != '_') {
      plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return plain;
}

// The locale is looked at without keeping it: other parts of the run rely on
// the "C" character classes. The name in the environment mostly tells
// (LC_ALL, then LC_CTYPE, then LANG, as setlocale takes them); loading the
// locale is left for the names that do not.
bool locale_is_utf8() {
  const char* chosen = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(variable);
    if (value != nullptr && *value != '\0') {
      chosen = value;
      break;
    }
  }
  if (chosen == nullptr) return false;
  std::string named = plain_codeset(chosen);
  if (named.find("utf8") != std::string::npos) return true;
  if (named == "c" || named == "posix") return false;
  const char* current = setlocale(LC_CTYPE, nullptr);
  std::string saved = current != nullptr ? current : "C";
  std::string codeset;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    const char* name = nl_langinfo(CODESET);
    if (name != nullptr) codeset = name;
  }
  setlocale(LC_CTYPE, saved.c_str());
  return plain_codeset(codeset) == "utf8";
}

// Bytes as typed: no echo, no line editing, no signals, no CR translation.
void make_raw(termios& modes) {
  modes.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  modes.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
}

int milliseconds_until(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  long ms = (deadline.tv_sec - now.tv_sec) * 1000 +
            (deadline.tv_nsec - now.tv_nsec) / 1000000;
  return ms < 0 ? 0 : static_cast<int>(ms);
}

}  // namespace

// Raw mode for one operation; the modes before it come back on every path.
class RawStretch {
 public:
  explicit RawStretch(int fd) : fd_(fd) {
    active_ = tcgetattr(fd_, &saved_) == 0;
    if (!active_) return;
    termios raw = saved_;
    make_raw(raw);
    active_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  ~RawStretch() {
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  RawStretch(const RawStretch&) = delete;
  RawStretch& operator=(const RawStretch&) = delete;
  bool active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

Terminal::Terminal(int fd, int width, int height, bool utf8, std::string* sink,
                   bool never_wait)
    : fd_(fd),
      width_(width),
      height_(height),
      utf8_(utf8),
      sink_(sink),
      never_wait_(never_wait) {}

Terminal::~Terminal() {
  restore();
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<Terminal> Terminal::open(bool never_wait) {
  // A description of its own: O_NONBLOCK here is not the shell's.
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC |
                                  (never_wait ? O_NONBLOCK : 0));
  if (fd < 0) return nullptr;
  termios modes{};
  if (isatty(fd) != 1 || tcgetattr(fd, &modes) != 0) {
    close(fd);
    return nullptr;
  }
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) size = winsize{};
  std::unique_ptr<Terminal> terminal(new Terminal(
      fd, screen_size(size.ws_col, 80), screen_size(size.ws_row, 25),
      locale_is_utf8(), nullptr, never_wait));
  return terminal;
}

std::unique_ptr<Terminal> Terminal::in_memory(int width, int height, bool utf8,
                                              std::string* sink) {
  return std::unique_ptr<Terminal>(new Terminal(
      -1, screen_size(width, 80), screen_size(height, 25), utf8, sink));
}

void Terminal::send(const std::string& bytes) {
  if (sink_ != nullptr) {
    *sink_ += bytes;
    return;
  }
  // A terminal that is gone takes nothing more.
  if (fd_ < 0) return;
  if (never_wait_) {
    write_without_waiting(bytes);
    return;
  }
  write_all(fd_, bytes);
}

// Only in the foreground; SIGTTOU blocked meanwhile, so that a run put in
// the background between the look and the write (with stty tostop) is not
// stopped by it; the descriptor is non-blocking: what the terminal cannot
// take now is dropped.
void Terminal::write_without_waiting(const std::string& bytes) {
  if (!in_foreground()) return;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTTOU);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &stop, &before);
  write_all(fd_, bytes);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

void Terminal::flush() {
  if (out_.empty()) return;
  send(out_);
  out_.clear();
}

bool Terminal::in_foreground() const {
  // Modes or reads of a background run would stop it (SIGTTOU, SIGTTIN).
  return fd_ >= 0 && tcgetpgrp(fd_) == getpgrp();
}

bool Terminal::query_cursor(int& row, int& column) {
  flush();
  // A count asks nothing: the answer could keep it waiting.
  if (never_wait_ || !in_foreground()) return false;
  RawStretch raw(fd_);
  if (!raw.active()) return false;
  send("\x1b[6n");
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_nsec += 100 * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  std::string input;
  bool found = false;
  while (!found) {
    int wait = milliseconds_until(deadline);
    pollfd ready{fd_, POLLIN, 0};
    int n = poll(&ready, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buffer[64];
    ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    input.append(buffer, static_cast<std::size_t>(got));
    found = take_cursor_report(input, row, column);
  }
  type_ahead_ += input;
  return found;
}

void Terminal::hand_over(int row, int column) {
  if (!cursor_is(row, column)) move_cursor(row, column);
  restore();
}

bool Terminal::take_back(int& row, int& column) {
  forget_state();
  if (!in_foreground()) return false;
  if (!query_cursor(row, column)) {
    row = height_;
    column = 1;
  }
  row = std::clamp(row, 1, height_);
  column = std::clamp(column, 1, width_);
  return true;
}

int Terminal::wait_for_key(int timeout_ms) {
  flush();
  if (never_wait_ || !in_foreground()) return -1;
  RawStretch raw(fd_);
  if (!raw.active()) return -1;
  tcflush(fd_, TCIFLUSH);
  type_ahead_.clear();
  int key = read_byte(timeout_ms);
  // A key that sends a sequence must not leave its tail to the shell.
  if (key >= 0) {
    while (read_byte(30) >= 0) {
    }
  }
  return key;
}

void Terminal::begin_keys() {
  flush();
  if (fd_ >= 0 && !never_wait_ && !keys_) {
    keys_ = std::make_unique<RawStretch>(fd_);
  }
}

void Terminal::end_keys() { keys_.reset(); }

void Terminal::discard_type_ahead() {
  type_ahead_.clear();
  if (fd_ >= 0 && !never_wait_) tcflush(fd_, TCIFLUSH);
}

void Terminal::restore() {
  end_keys();
  set_cursor_shape(CursorShape::standard);
  if (started_) {
    out_ += "\x1b[0m";
    sgr_ = -1;
    if (!cursor_visible_) out_ += "\x1b[?25h";
    cursor_visible_ = true;
    started_ = false;
  }
  flush();
}

int Terminal::read_byte(int timeout_ms) {
  if (!type_ahead_.empty()) {
    int byte = static_cast<uint8_t>(type_ahead_.front());
    type_ahead_.erase(0, 1);
    return byte;
  }
  if (fd_ < 0) return kGone;
  flush();
  // A signal that cuts the wait short does not start it again.
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    int left = -1;
    if (timeout_ms >= 0) {
      auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      left = rest.count() > 0 ? static_cast<int>(rest.count()) : 0;
    }
    pollfd ready{fd_, POLLIN, 0};
    int n = poll(&ready, 1, left);
    if (n < 0 && errno == EINTR) {
      if (end_signal_caught()) return kGone;
      continue;
    }
    if (n < 0) return kGone;
    if (n == 0) return -1;
    unsigned char byte = 0;
    ssize_t got = read(fd_, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && end_signal_caught()) return kGone;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return kGone;
  }
}

// ---------------------------------------------------------------------------
// Standard output of the answers.
bool StandardAnswer::write(std::string_view text) {
  if (!reason_.empty()) return false;
  // A reader that went away makes the write fail with EPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // A closed output was put on /dev/null at start, where nothing is seen.
  const int error = handle_closed_at_start(STDOUT_FILENO)
                        ? EBADF
                        : write_all(STDOUT_FILENO, text);
  if (error == 0) return true;
  reason_ = std::strerror(error);
  return false;
}

int StandardAnswer::end() const {
  if (reason_.empty()) return 0;
  write_standard_error("marl: standard output: ");
  write_standard_error(reason_);
  write_standard_error("\n");
  return 1;
}

int answer_with(std::string_view text) {
  StandardAnswer answer;
  answer.write(text);
  return answer.end();
}

void write_standard_error(std::string_view text) {
  write_all(STDERR_FILENO, text);
}

// --- Local time: the board's days, weeks and months -----------------------
namespace {

struct tm local_of(int64_t at) {
  const time_t t = static_cast<time_t>(at);
  struct tm local {};
  // The zone is read once, by the first call (a date per report row must
  // not read /etc/localtime again each time).
  localtime_r(&t, &local);
  return local;
}

// Midnight of the local day that fields name (their time of day ignored),
// as the zone has it on that day (a daylight saving change included).
int64_t local_midnight(struct tm fields) {
  fields.tm_hour = 0;
  fields.tm_min = 0;
  fields.tm_sec = 0;
  fields.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&fields));
}

std::string formatted(const struct tm& fields, const char* format) {
  char text[32];
  const std::size_t length = strftime(text, sizeof text, format, &fields);
  return std::string(text, length);
}

}  // namespace

int64_t steady_milliseconds() {
  struct timespec t {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int64_t local_week_start(int64_t at) {
  struct tm fields = local_of(at);
  // tm_wday counts from Sunday; an ISO week starts on Monday.
  fields.tm_mday -= (fields.tm_wday + 6) % 7;
  return local_midnight(fields);
}

int64_t local_month_start(int64_t at) {
  struct tm fields = local_of(at);
  fields.tm_mday = 1;
  return local_midnight(fields);
}

std::string local_date_text(int64_t at) {
  return formatted(local_of(at), "%Y-%m-%d");
}

std::string local_minute_text(int64_t at) {
  return formatted(local_of(at), "%Y-%m-%d %H:%M");
}

std::string utc_text(int64_t at) {
  const time_t t = static_cast<time_t>(at);
  struct tm utc {};
  gmtime_r(&t, &utc);
  return formatted(utc, "%Y-%m-%dT%H:%M:%SZ");
}

}  // namespace marl
