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

constexpr char kUsageLine[] =
    "usage: marl-door [-C DIRECTORY] [-n NODE] [-u USER] DOORNAME COMMAND "
    "[ARGUMENT...]";

bool is_node(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc{} && stop == end && value <= 0xFFFFFFFFu;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

}  // namespace

DoorLine read_door_line(const std::vector<std::string>& arguments) {
  DoorLine line;
  if (arguments.size() == 1 && arguments[0] == "--help") {
    line.request = DoorRequest::help;
    return line;
  }
  if (arguments.size() == 1 && arguments[0] == "--version") {
    line.request = DoorRequest::version;
    return line;
  }
  std::size_t at = 0;
  bool directory = false, node = false, user = false;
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
    } else {
      break;
    }
    if (*seen || at + 1 >= arguments.size()) {
      line.request = DoorRequest::wrong;
      return line;
    }
    *seen = true;
    *value = arguments[at + 1];
    at += 2;
  }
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
         "  --help     show this help\n"
         "  --version  show the version\n"
         "\n"
         "See marl-door(1).\n";
}

std::string door_usage_error_text() {
  return std::string(kUsageLine) +
         "\nTry 'marl-door --help' for more information.\n";
}

std::string door_version_text() {
  return std::string("marl-door (marl) ") + MARL_VERSION + "\n";
}

bool starts_with_mode_word(const std::string& door) {
  std::string name =
      door.substr(std::min(door.find_first_not_of(' '), door.size()));
  name = name.substr(0, name.find('\r'));
  for (std::string word : {"COMPILE", "DELETE"}) {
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

std::string mode_word_line(const std::string& door) {
  return "marl-door: '" + door +
         "' starts with a mode word of marl: no door's name, not counted";
}

std::string not_recorded_line(const std::string& door,
                              const std::string& reason) {
  return "marl-door: session of '" + door + "' not recorded: " + reason;
}

int start_failure_status(int error) { return error == ENOENT ? 127 : 126; }

std::string start_failure_line(const std::string& command, int error) {
  return "marl-door: " + command + ": " +
         (error == ENOENT ? std::string("not found") : std::strerror(error)) +
         "\n";
}

bool passed_on(int signal, int code, pid_t sender, pid_t door) {
  if (code <= 0) return sender != door;  // kill, sigqueue, tkill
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
