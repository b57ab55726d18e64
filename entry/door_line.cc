// marl-door's command line and what it passes on to the door (door.h).

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "entry/door.h"

#ifndef MARL_VERSION
#error "MARL_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace marl::door {
namespace {

// Turns marl-door's arguments into a DoorLine, finds the caller's name in a drop file's text,
// decides which signals go on to the door, and words the messages. The functions keep no state
// between calls and leave reading, writing and signalling to their callers. main runs
// read_door_line first and looks at its request before any other field. For a drop file, the kind
// from drop_file_kind goes with the same text into user_in_drop_file, because the kind decides
// which lines hold the name.
constexpr std::size_t npos = std::string::npos;
// A session record's user field.
constexpr std::size_t kSessionUserBytes = 31;

// Two lines, so that each fits an 80-column terminal.
constexpr char kUsageLine[] =
    "usage: marl-door [-C DIRECTORY] [-n NODE] [-u USER] [-d DROPFILE]\n"
    "                 DOORNAME COMMAND [ARGUMENT...]";

// Ten digits are enough for 4294967295, and any ten digits fit in 64 bits, so the last comparison
// is what refuses 4294967296. from_chars takes no sign for an unsigned value and no leading blank,
// and stop == end refuses "7x". "07" passes.
bool is_node(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc{} && stop == end && value <= 0xFFFFFFFFu;
}

// ASCII letters only, whatever the locale; other bytes stay as they are.
char upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

std::string upper(std::string text) {
  for (char& c : text) c = upper(c);
  return text;
}

// Empty text is no number, so a line that line_of could not find fails here too.
bool is_decimal(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == npos;
}

// Line number (from 1) of text, without its CR LF or LF; empty past the
// last line.
std::string line_of(const std::string& text, std::size_t number) {
  std::size_t start = 0;
  for (std::size_t n = 1; n < number; ++n) {
    const std::size_t end = text.find('\n', start);
    if (end == npos) return {};
    start = end + 1;
  }
  // Without a final LF, find gives npos, and npos - start is still long enough for substr to take
  // the rest of the text.
  std::string line = text.substr(start, text.find('\n', start) - start);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string trimmed(std::string text) {
  // The NUL goes first, so that blanks just before it are trimmed as well: "Ann \0Smith" becomes
  // "Ann".
  text = text.substr(0, text.find('\0'));
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == npos) return {};
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  return text;
}

// "COM" and a port number, as a drop file names the caller's line.
bool is_port(const std::string& text) {
  return text.size() > 3 && text.compare(0, 3, "COM") == 0 &&
         is_decimal(text.substr(3));
}

}  // namespace

DoorLine read_door_line(const std::vector<std::string>& arguments) {
  DoorLine line;
  // Only as the sole argument: "--help ./lord" runs a door named "--help".
  if (arguments.size() == 1 && arguments[0] == "--help") {
    line.request = DoorRequest::help;
    return line;
  }
  if (arguments.size() == 1 && arguments[0] == "--version") {
    line.request = DoorRequest::version;
    return line;
  }
  std::size_t at = 0;
  // Flags tell a repeated option, since the values cannot: some have defaults, and -u "" counts as
  // given.
  bool directory = false, node = false, user = false, drop_file = false;
  while (at < arguments.size()) {
    const std::string& option = arguments[at];
    std::string* value = nullptr;
    bool* seen = nullptr;
    if (option == "-C") {
      value = &line.directory, seen = &directory;
    } else if (option == "-n") {
      value = &line.node, seen = &node;
    } else if (option == "-u") {
      value = &line.user, seen = &user;
    } else if (option == "-d") {
      value = &line.drop_file, seen = &drop_file;
    } else {
      // The first word that is no option is the door's name, so a "-n" after it stays with the
      // command.
      break;
    }
    // A repeated option or one without its value. Fields filled so far stay in line, so only
    // request counts here.
    if (*seen || at + 1 >= arguments.size()) {
      line.request = DoorRequest::wrong;
      return line;
    }
    *seen = true;
    *value = arguments[at + 1];
    at += 2;
  }
  // at never passes the size, because each option was checked to have its value, so the
  // subtraction cannot wrap. Two words must be left, which gives command at least one element;
  // main relies on that for command[0].
  if (arguments.size() - at < 2 || !is_node(line.node)) {
    line.request = DoorRequest::wrong;
    return line;
  }
  line.door = arguments[at];
  line.command.assign(arguments.begin() + at + 1, arguments.end());
  return line;
}

std::string door_help_text() {
  return std::string(kUsageLine) +
         "\n"
         "\n"
         "Count one launch of the door DOORNAME with marl in DIRECTORY (the "
         "board's\n"
         "door directory; without -C, the current directory), off the "
         "caller's\n"
         "terminal, then run COMMAND with its ARGUMENTs in the current "
         "directory on\n"
         "the caller's terminal. When it ends, record the session (when it "
         "started,\n"
         "how long it ran, NODE and USER) in session.log beside game.dat, "
         "and exit\n"
         "as COMMAND did. A count or a session that fails never holds the "
         "door up.\n"
         "\n"
         "  -n NODE    the caller's node number (0 when not given)\n"
         "  -u USER    the caller's name (none when not given)\n"
         "  -d DROPFILE\n"
         "             read the caller's name from the host's drop file "
         "(DOOR.SYS,\n"
         "             DOOR32.SYS or DORINFO*.DEF) when there is no -u\n"
         "  --help     show this help\n"
         "  --version  show the version\n"
         "\n"
         "See marl-door(1).\n";
}

// kUsageLine has no newline at its end, so the text added to it starts with one.
std::string door_usage_error_text() {
  return std::string(kUsageLine) +
         "\nTry 'marl-door --help' for more information.\n";
}

std::string door_version_text() {
  return std::string("marl-door (marl) ") + MARL_VERSION + "\n";
}

bool starts_with_mode_word(const std::string& door) {
  // A name that is empty or all blanks gives npos; min turns it into the size, where substr
  // returns an empty string instead of throwing.
  std::string name =
      door.substr(std::min(door.find_first_not_of(' '), door.size()));
  name = name.substr(0, name.find('\r'));
  for (std::string word : {"COMPILE", "DELETE"}) {
    // Keeps name[i] below within the name.
    if (name.size() < word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size(); ++i) {
      same = same && upper(name[i]) == word[i];
    }
    if (!same) continue;
    if (name.size() == word.size()) return true;
    // A blank, then more than blanks: DELETE with a door's name.
    if (name[word.size()] == ' ' &&
        name.find_first_not_of(' ', word.size()) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// No newline at the end: this line goes to the log, not to the terminal.
std::string mode_word_line(const std::string& door) {
  return "marl-door: '" + door +
         "' starts with a mode word of marl: no door's name, not counted";
}

std::string not_recorded_line(const std::string& door,
                              const std::string& reason) {
  return "marl-door: session of '" + door + "' not recorded: " + reason;
}

std::string no_user_line(const std::string& door, const std::string& drop_file,
                         const std::string& reason) {
  return "marl-door: no user for the session of '" + door + "' from " +
         drop_file + ": " + reason;
}

DropFile drop_file_kind(const std::string& path, const std::string& text) {
  // Without a slash, rfind's npos plus 1 wraps to 0 and the whole path is the name. A known name
  // decides the kind before any content is looked at.
  const std::string name = upper(path.substr(path.rfind('/') + 1));
  if (name == "DOOR.SYS") return DropFile::door_sys;
  if (name == "DOOR32.SYS") return DropFile::door32_sys;
  // 11 is "DORINFO" plus ".DEF", so the two comparisons never overlap.
  if (name.size() >= 11 && name.compare(0, 7, "DORINFO") == 0 &&
      name.compare(name.size() - 4, 4, ".DEF") == 0) {
    return DropFile::dorinfo_def;
  }
  // DOOR.SYS starts with the port and a colon ("COM1:"); DOOR32.SYS with
  // the line's type (0 to 2), then the baud, the user's number and more
  // numbers; DORINFO*.DEF has the port without a colon on line 4 and the
  // baud on line 5. No kind starts as another does.
  const std::string first = line_of(text, 1);
  if (!first.empty() && first.back() == ':' &&
      is_port(first.substr(0, first.size() - 1))) {
    return DropFile::door_sys;
  }
  if ((first == "0" || first == "1" || first == "2") &&
      is_decimal(line_of(text, 3)) && is_decimal(line_of(text, 5)) &&
      is_decimal(line_of(text, 8))) {
    return DropFile::door32_sys;
  }
  if (is_port(line_of(text, 4)) && line_of(text, 5).find(" BAUD") != npos) {
    return DropFile::dorinfo_def;
  }
  return DropFile::unknown;
}

std::string user_in_drop_file(DropFile kind, const std::string& text) {
  std::string name;
  switch (kind) {
    case DropFile::door_sys:
      // The alias is what callers know each other by; a board without
      // aliases leaves its line blank, or writes the short kind.
      name = trimmed(line_of(text, 36));
      if (name.empty()) name = trimmed(line_of(text, 10));
      break;
    case DropFile::door32_sys:
      name = trimmed(line_of(text, 7));
      break;
    case DropFile::dorinfo_def:
      // The outer trim drops the joining blank when one name is empty: "Annie" and "" give
      // "Annie".
      name =
          trimmed(trimmed(line_of(text, 7)) + " " + trimmed(line_of(text, 8)));
      break;
    case DropFile::unknown:
      break;
  }
  // The cut counts bytes and can leave a blank at the end, hence the second trim: 30 letters, a
  // blank and "B" are cut to 31 bytes, then trimmed to 30.
  return trimmed(name.substr(0, kSessionUserBytes));
}

// ENOENT from exec also covers a script whose interpreter is missing.
int start_failure_status(int error) { return error == ENOENT ? 127 : 126; }

std::string start_failure_line(const std::string& command, int error) {
  return "marl-door: " + command + ": " +
         (error == ENOENT ? std::string("not found") : std::strerror(error)) +
         "\n";
}

bool passed_on(int signal, int code, pid_t sender, pid_t door) {
  // Codes of 0 or less come from a process, not the kernel. What the door itself sent is not sent
  // back to it.
  if (code <= 0) return sender != door;  // kill, sigqueue, tkill
  // Signals the kernel raised. Ctrl+C already reaches the door through the terminal's foreground
  // group, so passing SIGINT on would deliver it twice; a SIGINT from another process's kill has
  // returned true above.
  switch (signal) {
    case SIGINT:
    case SIGQUIT:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGWINCH:
    case SIGPIPE:
    case SIGXFSZ:
    case SIGXCPU:
    case SIGCHLD:
      return false;
    default:
      return true;
  }
}

}  // namespace marl::door
