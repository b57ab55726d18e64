// The command line before the run (usage.h), with the report options
// (report_options.h) and the words of --record-session (session_option.h).

#include "entry/usage.h"

#include <utility>

#include "base/text.h"
#include "bulletin/settings.h"
#include "entry/report_options.h"
#include "entry/session_option.h"
#include "errors/errors.h"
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
  if (text == "--STATUS") return UsageRequest::status;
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

// An argument as a message quotes it: its first bytes, each outside
// printable ASCII as \xHH.
std::string quoted(const std::string& argument) {
  constexpr std::size_t kShown = 100;
  const bool cut = argument.size() > kShown;
  return "'" + printable_text(argument.substr(0, kShown)) + (cut ? "..." : "") +
         "'";
}

// What is wrong with arguments[at], an argument only an option can be.
std::string option_complaint(const std::vector<std::string>& arguments,
                             std::size_t at) {
  const std::string& argument = arguments[at];
  if (option_of({argument}) != UsageRequest::none) {
    // A known option that was not the whole command line: the first other
    // word is one it does not take.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      if (i != at && arguments[i] != "--") {
        return "extra operand " + quoted(arguments[i]);
      }
    }
  }
  const std::string bare = argument.substr(argument.find_first_not_of(' '));
  if (bare == "-C") return "option '-C' must come first";
  if (bare.size() == 2 && bare[0] == '-' && bare[1] != '-') {
    return "invalid option -- " + quoted(bare.substr(1));
  }
  return "unrecognized option " + quoted(argument);
}

CommandLine wrong_command_line(std::string complaint) {
  CommandLine line;
  line.request = UsageRequest::wrong;
  line.complaint = std::move(complaint);
  return line;
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& arguments) {
  CommandLine line;
  std::size_t at = 0;
  while (at < arguments.size() && arguments[at] == "-C") {
    if (at + 1 == arguments.size()) {
      return wrong_command_line("option requires an argument -- 'C'");
    }
    if (arguments[at + 1].empty()) {
      return wrong_command_line("invalid argument '' for '-C'");
    }
    line.directories.push_back(arguments[at + 1]);
    at += 2;
  }
  const std::vector<std::string> rest(arguments.begin() + at, arguments.end());
  if (read_report_options(rest, line)) return line;
  if (asks_to_record_session(rest)) {
    const std::string complaint = record_session_complaint(rest);
    if (!complaint.empty()) return wrong_command_line(complaint);
    line.request = UsageRequest::record_session;
    line.arguments = rest;
    return line;
  }
  line.request = option_of(rest);
  if (line.request != UsageRequest::none) return line;
  bool options_ended = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string& argument = rest[i];
    if (!options_ended && argument == "--") {
      options_ended = true;
    } else if (!options_ended && looks_like_option(argument)) {
      return wrong_command_line(option_complaint(rest, i));
    } else {
      line.arguments.push_back(argument);
    }
  }
  if (line.arguments.empty()) return wrong_command_line("missing operand");
  if (command_line_empty_from(line.arguments)) {
    return wrong_command_line("empty door name");
  }
  if (mode_words_of(line.arguments) == ModeWords::compile_and_more) {
    // COMPILE takes no words: the first of them is the extra one.
    const std::string words = words_after_mode_word(line.arguments);
    return wrong_command_line("extra operand " +
                              quoted(words.substr(0, words.find(' '))));
  }
  return line;
}

bool counts_a_door(const CommandLine& line) {
  return line.request == UsageRequest::none && names_a_door(line.arguments);
}

std::string usage_text() {
  return "Usage: marl DOORNAME         count one use of the door in game.dat\n"
         "       marl COMPILE          write the bulletins named by marl.cfg\n"
         "       marl DELETE           remove a door from game.dat (asks its "
         "name)\n"
         "       marl DELETE DOORNAME  remove that door, without asking\n"
         "       marl --list           show the doors and counts in the "
         "bulletin's order\n"
         "       marl --json           the same as one JSON document\n"
         "       marl --list --window week  the doors played this week (or:\n"
         "                             month, N days, all time; --json too)\n"
         "       marl --status         when the last COMPILE ran and how it "
         "ended\n"
         "       marl --help           show this text (also -h and /?)\n"
         "       marl --version        show the version\n"
         "       marl -C DIR ...       any of these in DIR\n"
         "\n"
         "--list and --json are for people and scripts, not door scripts: "
         "they\n"
         "read game.dat and change nothing.\n"
         "\n"
         "marl works in the current directory, or in DIR. The door's name is "
         "the\n"
         "whole argument text, in upper case; after \"--\" it may start with "
         "\"-\".\n"
         "Any other argument that starts with \"-\", COMPILE with more words, "
         "or no\n"
         "door's name at all is a usage error: nothing is counted.\n"
         "\n"
         "A count, COMPILE and DELETE lock game.dat by byte 0 of GAME.LCK "
         "beside it;\n"
         "a lock not had within 10 seconds fails the run (a count is dropped "
         "and\n"
         "logged).\n"
         "\n"
         "See marl(1) for the exit statuses, the files, the error messages "
         "and\n"
         "examples.\n";
}

std::string usage_error_text(const std::string& complaint) {
  return "marl: " + complaint + "\n" +
         "Try 'marl --help' for more information.\n";
}

std::string version_text(std::string_view version) {
  return "marl " + std::string(version) + "\n";
}

// --- --list, --json and --status with the window reports ----------------

bool read_report_options(const std::vector<std::string>& arguments,
                         CommandLine& line) {
  if (arguments.size() < 2) return false;
  const std::string first = upper_case(arguments[0]);
  const std::string second = upper_case(arguments[1]);
  if (arguments.size() == 2 && ((first == "--STATUS" && second == "--JSON") ||
                                (first == "--JSON" && second == "--STATUS"))) {
    line.request = UsageRequest::status;
    line.status_json = true;
    return true;
  }
  if (first != "--LIST" && first != "--JSON") return false;
  std::string words;
  if (second == "--WINDOW") {
    for (std::size_t i = 2; i < arguments.size(); ++i) {
      words += (i > 2 ? " " : "") + arguments[i];
    }
  } else if (second.starts_with("--WINDOW=") && arguments.size() == 2) {
    words = arguments[1].substr(9);
  } else {
    return false;
  }
  ReportWindow window;
  if (words.empty()) {
    line.request = UsageRequest::wrong;
    line.complaint = "option '--window' requires an argument";
    return true;
  }
  if (!read_window(words, window)) {
    line.request = UsageRequest::wrong;
    line.complaint = "invalid window '" + printable_text(words) +
                     "' (write week, month, N days or all time)";
    return true;
  }
  line.request = first == "--LIST" ? UsageRequest::list : UsageRequest::json;
  line.window = words;
  return true;
}

}  // namespace marl
