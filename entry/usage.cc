#include "entry/usage.h"

#include "base/text.h"
#include "run/run_control.h"

namespace marl {
namespace {

// Longer than any option: a text that still has this many bytes after its
// leading blanks is no option.
constexpr std::size_t kLongerThanAWord = 16;

// The option that the whole argument text asks for, or none.
UsageRequest option_of(const std::vector<std::string>& arguments) {
  std::string tail = argument_tail(arguments);
  std::size_t start = tail.find_first_not_of(' ');
  if (start == std::string::npos) return UsageRequest::none;
  // Only the start of the text can make it an option; cutting it there also
  // keeps a huge argument from being refused before the run begins.
  const Text text =
      command_line_text_from({tail.substr(start, kLongerThanAWord)});
  if (text == "--HELP" || text == "-H" || text == "/?") {
    return UsageRequest::help;
  }
  if (text == "--VERSION") return UsageRequest::version;
  if (text == "--LIST") return UsageRequest::list;
  if (text == "--JSON") return UsageRequest::json;
  return UsageRequest::none;
}

// An argument that only an option can be: one that starts with "-" after
// its leading blanks, or "/?".
bool looks_like_option(const std::string& argument) {
  std::size_t start = argument.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  return argument[start] == '-' ||
         argument.compare(start, Text::npos, "/?") == 0;
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  std::size_t at = 0;
  while (at < arguments.size() && arguments[at] == "-C") {
    if (at + 1 == arguments.size() || arguments[at + 1].empty()) {
      line.request = UsageRequest::wrong;
      return line;
    }
    line.directories.push_back(arguments[at + 1]);
    at += 2;
  }
  const std::vector<std::string> rest(arguments.begin() + at, arguments.end());
  line.request = option_of(rest);
  if (line.request != UsageRequest::none) return line;
  bool options_ended = false;
  for (const std::string& argument : rest) {
    if (!options_ended && argument == "--") {
      options_ended = true;
    } else if (!options_ended && looks_like_option(argument)) {
      line.request = UsageRequest::wrong;
      return line;
    } else {
      line.arguments.push_back(argument);
    }
  }
  if (command_line_empty_from(line.arguments)) {
    line.request = UsageRequest::wrong;
  }
  return line;
}

std::string usage_text() {
  return "Usage: marl DOORNAME    count one use of the door in game.dat\n"
         "       marl COMPILE     write the bulletins named by marl.cfg\n"
         "       marl DELETE      remove a door from game.dat (asks its name)\n"
         "       marl --list      show the doors and counts in the bulletin's "
         "order\n"
         "       marl --json      the same as one JSON document\n"
         "       marl --help      show this text (also -h and /?)\n"
         "       marl --version   show the version\n"
         "       marl -C DIR ...  any of these in DIR\n"
         "\n"
         "--list and --json are for people and scripts, not door scripts: "
         "they\n"
         "read game.dat and change nothing.\n"
         "\n"
         "marl works in the current directory, or in DIR. The door's name is "
         "the\n"
         "whole argument text, in upper case; after \"--\" it may start with "
         "\"-\".\n"
         "Any other argument that starts with \"-\", or no door's name at "
         "all, is\n"
         "a usage error: nothing is counted.\n"
         "\n"
         "See marl(1) for the exit statuses, the files, the error messages and\n"
         "examples.\n";
}

std::string usage_line() {
  return "usage: marl [-C DIR] "
         "DOORNAME|COMPILE|DELETE|--list|--json|--help|--version\n";
}

std::string version_text(std::string_view version) {
  return "marl " + std::string(version) + "\n";
}

}  // namespace marl
