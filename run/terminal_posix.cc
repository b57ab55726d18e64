// The terminal's system calls: opening /dev/tty, its size and locale, raw
// mode, writing the gathered output, reading keys and the cursor report.
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "run/process.h"
#include "run/terminal.h"

namespace marl {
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

}  // namespace marl
