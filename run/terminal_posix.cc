#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "run/process.h"
#include "run/terminal.h"

namespace marl {
namespace {

// Code points of the code page 437 glyphs, in byte order.
constexpr std::array<uint16_t, 256> kCp437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

std::string utf8_of(uint16_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

std::string cursor_to(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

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

const std::string& cp437_glyph(uint8_t byte) {
  static const std::array<std::string, 256> glyphs = [] {
    std::array<std::string, 256> table;
    for (int i = 0; i < 256; ++i) table[i] = utf8_of(kCp437[i]);
    return table;
  }();
  return glyphs[byte];
}

uint8_t byte_mode_character(uint8_t byte) {
  if (byte == 0x00) return ' ';
  if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) {
    return '?';
  }
  return byte;
}

namespace {

// The PC palette counts blue, green, red in its low three bits; ANSI counts
// red, green, blue.
int ansi_colour(int pc_colour) {
  return (pc_colour & 1) << 2 | (pc_colour & 2) | (pc_colour & 4) >> 2;
}

}  // namespace

std::string attribute_sgr(uint8_t attribute) {
  int foreground = ansi_colour(attribute & 0x07);
  int background = ansi_colour((attribute >> 4) & 0x07);
  bool bright = (attribute & 0x08) != 0;
  std::string out = "\x1b[0;";
  if (attribute & 0x80) out += "5;";
  out += std::to_string((bright ? 90 : 30) + foreground);
  out += ";" + std::to_string(40 + background) + "m";
  return out;
}

bool take_cursor_report(std::string& input, int& row, int& column) {
  for (std::size_t start = input.find('\x1b'); start != std::string::npos;
       start = input.find('\x1b', start + 1)) {
    std::size_t i = start + 1;
    if (i >= input.size() || input[i] != '[') continue;
    int numbers[2] = {0, 0};
    bool ok = true;
    for (int n = 0; n < 2 && ok; ++n) {
      std::size_t digits = ++i;
      while (i < input.size() &&
             std::isdigit(static_cast<unsigned char>(input[i])) != 0 &&
             i - digits < 5) {
        numbers[n] = numbers[n] * 10 + (input[i] - '0');
        ++i;
      }
      char end = n == 0 ? ';' : 'R';
      ok = i > digits && i < input.size() && input[i] == end;
    }
    if (!ok) continue;
    row = numbers[0];
    column = numbers[1];
    input.erase(start, i + 1 - start);
    return true;
  }
  return false;
}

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

Terminal::Terminal(int fd, int width, int height, bool utf8, std::string* sink)
    : fd_(fd), width_(width), height_(height), utf8_(utf8), sink_(sink) {}

Terminal::~Terminal() {
  restore();
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<Terminal> Terminal::open() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  termios modes{};
  if (isatty(fd) != 1 || tcgetattr(fd, &modes) != 0) {
    close(fd);
    return nullptr;
  }
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) size = winsize{};
  std::unique_ptr<Terminal> terminal(
      new Terminal(fd, screen_size(size.ws_col, 80),
                   screen_size(size.ws_row, 25), locale_is_utf8(), nullptr));
  return terminal;
}

std::unique_ptr<Terminal> Terminal::in_memory(int width, int height, bool utf8,
                                              std::string* sink) {
  return std::unique_ptr<Terminal>(new Terminal(
      -1, screen_size(width, 80), screen_size(height, 25), utf8, sink));
}

void Terminal::begin_output() {
  if (started_) return;
  started_ = true;
  out_ += "\x1b[?25l";
  cursor_visible_ = false;
}

void Terminal::put(int row, int column, uint8_t character, uint8_t attribute) {
  begin_output();
  if (!cursor_is(row, column)) out_ += cursor_to(row, column);
  if (sgr_ != attribute) {
    out_ += attribute_sgr(attribute);
    sgr_ = attribute;
  }
  if (utf8_) {
    out_ += cp437_glyph(character);
  } else {
    out_ += static_cast<char>(byte_mode_character(character));
  }
  cursor_row_ = row;
  cursor_column_ = column + 1;
}

void Terminal::clear(uint8_t attribute) {
  begin_output();
  if (sgr_ != attribute) {
    out_ += attribute_sgr(attribute);
    sgr_ = attribute;
  }
  out_ += "\x1b[2J\x1b[1;1H";
  cursor_row_ = 1;
  cursor_column_ = 1;
}

void Terminal::scroll_text_area(uint8_t attribute) {
  int rows = height_ - 1;
  if (rows < 1) return;
  begin_output();
  // The new row takes the background of the current SGR.
  if (sgr_ != attribute) {
    out_ += attribute_sgr(attribute);
    sgr_ = attribute;
  }
  if (rows == 1) {
    // A scroll region needs two rows at least.
    out_ += cursor_to(1, 1) + "\x1b[2K";
    cursor_row_ = 1;
    cursor_column_ = 1;
    return;
  }
  out_ += "\x1b[1;" + std::to_string(rows) + "r" + cursor_to(rows, 1) +
          "\x1b"
          "D"
          "\x1b[r";
  // Resetting the region homes the cursor on most terminals, not all.
  cursor_row_ = 0;
  cursor_column_ = 0;
}

void Terminal::move_cursor(int row, int column) {
  if (cursor_is(row, column)) return;
  column = std::min(column, width_);
  out_ += cursor_to(row, column);
  cursor_row_ = row;
  cursor_column_ = column;
}

bool Terminal::cursor_is(int row, int column) const {
  return cursor_row_ != 0 && cursor_row_ == row && cursor_column_ == column;
}

void Terminal::bell() { out_ += '\a'; }

void Terminal::write_all(const std::string& bytes) {
  if (sink_ != nullptr) {
    *sink_ += bytes;
    return;
  }
  if (fd_ < 0) return;
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that is gone takes nothing more
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void Terminal::flush() {
  if (out_.empty()) return;
  write_all(out_);
  out_.clear();
}

bool Terminal::in_foreground() const {
  // Modes or reads of a background run would stop it (SIGTTOU, SIGTTIN).
  return fd_ >= 0 && tcgetpgrp(fd_) == getpgrp();
}

bool Terminal::query_cursor(int& row, int& column) {
  flush();
  if (!in_foreground()) return false;
  RawStretch raw(fd_);
  if (!raw.active()) return false;
  write_all("\x1b[6n");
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

void Terminal::show_cursor(bool visible) {
  started_ = true;
  out_ += visible ? "\x1b[?25h" : "\x1b[?25l";
  cursor_visible_ = visible;
}

void Terminal::hand_over(int row, int column) {
  if (!cursor_is(row, column)) move_cursor(row, column);
  restore();
}

void Terminal::forget_state() {
  cursor_row_ = 0;
  cursor_column_ = 0;
  sgr_ = -1;
  started_ = false;
  cursor_visible_ = true;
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
  if (!in_foreground()) return -1;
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
  if (fd_ >= 0 && !keys_) keys_ = std::make_unique<RawStretch>(fd_);
}

void Terminal::end_keys() { keys_.reset(); }

void Terminal::discard_type_ahead() {
  type_ahead_.clear();
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
}

void Terminal::set_cursor_shape(CursorShape shape) {
  if (shape == shape_) return;
  started_ = true;
  switch (shape) {
    case CursorShape::standard:
      out_ += "\x1b[0 q";
      break;
    case CursorShape::underline:
      out_ += "\x1b[4 q";
      break;
    case CursorShape::block:
      out_ += "\x1b[2 q";
      break;
  }
  shape_ = shape;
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
  for (;;) {
    pollfd ready{fd_, POLLIN, 0};
    int n = poll(&ready, 1, timeout_ms < 0 ? -1 : timeout_ms);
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
