// The command line before the run: where marl runs (-C DIR), the options it
// answers before the run takes over the screen, and a command line that is
// wrong, which counts nothing.
//
//   marl [-C DIR]... ARGUMENT...
//
// -C DIR, at the front only and as often as given, enters DIR (relative to
// the one entered before) first, as git -C and make -C do; exactly "-C", in
// upper case, with DIR a separate non-empty argument.
//
// The rest are the mode's arguments. Options are recognised on their whole
// argument text as the run sees it (joined with single blanks, leading
// blanks removed, letters in upper case): "--HELP", "-H", "/?", "--VERSION",
// "--LIST" and "--JSON", so "--Help", "  --help" and "" "-h" ask for help.
// Anything else that holds an argument starting with "-" (after its leading
// blanks) or an argument "/?" is wrong: an unknown option ("--lsit", "-x"),
// an option with more words ("--list x", "--help "), an option after a door
// word ("LORD -x"). An argument "--" ends the options: it is dropped, and
// every argument after it is a word of the door's name whatever it starts
// with ("-- -X" counts -X). Mode words are no options: "-- COMPILE" still
// compiles. A command line whose argument text is empty (no argument, only
// empty or blank ones, or -C DIR alone) is wrong too: it names no door; and
// so is COMPILE with more words ("COMPILE NOW"). DELETE with more words
// removes the door they name (run_control.h, ModeWords).
//
// The report options (report_options.h): --list --window W and --json
// --window W (W one or more words: week, month, "30 days", all time),
// --status and --status --json.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marl {

enum class UsageRequest {
  none,
  help,
  version,
  list,
  json,
  status,
  wrong,
  record_session  // entry/session_option.h
};

struct CommandLine {
  std::vector<std::string> directories;       // -C DIR, in the order given
  UsageRequest request = UsageRequest::none;  // none: run the chosen mode
  std::vector<std::string> arguments;         // the mode's, without a "--"
  std::string complaint;  // wrong: what is wrong, "unrecognized option '-x'"
  // --list/--json --window W: W's words ("month", "30 days"); empty: none.
  std::string window;
  bool status_json = false;  // --status --json
};

// The program's arguments, argv[1] on.
CommandLine read_command_line(const std::vector<std::string>& arguments);

// True when the command line counts a door: no option, and an argument
// text that holds no mode word (names_a_door of run_control.h). Decided
// once, here, for the whole run.
bool counts_a_door(const CommandLine& line);

// The texts to print, with plain LF line ends: the usage text and the
// version on standard output; on standard error, for a wrong command line,
// what is wrong and where to look, as the GNU tools say it:
//   marl: unrecognized option '--lsit'
//   Try 'marl --help' for more information.
std::string usage_text();
std::string usage_error_text(const std::string& complaint);
std::string version_text(std::string_view version);

}  // namespace marl
