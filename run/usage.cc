#include "run/usage.h"

#include "base/text.h"
#include "run/run_control.h"

namespace marl {
namespace {

// Longer than any usage word: a text that still has this many bytes after
// its leading blanks is a door's name.
constexpr std::size_t kLongerThanAWord = 16;

}  // namespace

UsageRequest usage_request(const std::vector<std::string>& arguments) {
  std::string tail = argument_tail(arguments);
  std::size_t start = tail.find_first_not_of(' ');
  if (start == std::string::npos) return UsageRequest::none;
  // Only the start of the text can make it a usage word; cutting it there
  // also keeps a huge argument from being refused before the run begins.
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

std::string usage_text() {
  return "Usage: marl DOORNAME    count one use of the door in game.dat\n"
         "       marl COMPILE     write the bulletins named by marl.cfg\n"
         "       marl DELETE      remove a door from game.dat (asks its name)\n"
         "       marl --list      show the doors and counts in the bulletin's "
         "order\n"
         "       marl --json      the same as one JSON document\n"
         "       marl --help      show this text (also -h and /?)\n"
         "       marl --version   show the version\n"
         "\n"
         "--list and --json are for people and scripts, not door scripts: "
         "they\n"
         "read game.dat and change nothing, and a failure is a line on "
         "standard\n"
         "error.\n"
         "\n"
         "marl works in the current directory. The door's name is the whole\n"
         "argument text, in upper case. See marl(1) for the exit statuses,\n"
         "the files, the error messages and examples.\n";
}

std::string version_text(std::string_view version) {
  return "marl " + std::string(version) + "\n";
}

}  // namespace marl
