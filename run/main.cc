// marl counts door uses in the register and compiles the usage bulletins.
//
//   marl DOORNAME   count one use of the door
//   marl COMPILE    write the ranked bulletins named by marl.cfg
//   marl DELETE     remove a door from the register
//   marl --list     the doors and counts in the bulletin's order; --json
//   marl --help     the usage text (also -h, /?); marl --version
//   marl -C DIR ... any of them in DIR
#include <cstdio>
#include <string>
#include <vector>

#include "bulletin/door_list.h"
#include "run/dispatch.h"
#include "run/errors.h"
#include "run/process.h"
#include "run/run_control.h"
#include "run/standard_output.h"
#include "run/usage.h"

#ifndef MARL_VERSION
#error "MARL_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

// -C DIR: each directory entered in turn. A count that cannot get there is
// dropped quietly, as every count that fails is: a door launch is never
// held. Any other run says why on standard error.
bool enter_directories(const std::vector<std::string>& directories,
                       bool counting) {
  for (const std::string& directory : directories) {
    int error = 0;
    if (marl::enter_directory(directory, error)) continue;
    if (counting) {
      // The count's syslog line goes here: "door NAME not counted: DIR:
      // <message of error>".
    } else {
      marl::write_standard_error("marl: " + directory + ": " +
                                 marl::error_message(error) + "\n");
    }
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  marl::prepare_process();
  marl::reserve_memory();
  const marl::CommandLine line =
      marl::read_command_line({argv + 1, argv + argc});
  // A wrong command line counts nothing, makes nothing and leaves the
  // screen alone.
  if (line.request == marl::UsageRequest::wrong) {
    marl::write_standard_error(marl::usage_line());
    return 2;
  }
  const bool counting = line.request == marl::UsageRequest::none &&
                        marl::chosen_mode_counts(line.arguments);
  if (!enter_directories(line.directories, counting)) return counting ? 0 : 1;
  // Answered before the run takes the screen, so that asking for help or a
  // look at the counts never clears a sysop's terminal.
  switch (line.request) {
    case marl::UsageRequest::help:
      std::fputs(marl::usage_text().c_str(), stdout);
      return 0;
    case marl::UsageRequest::version:
      std::fputs(marl::version_text(MARL_VERSION).c_str(), stdout);
      return 0;
    case marl::UsageRequest::list:
      return marl::answer_list_request(marl::ListForm::text);
    case marl::UsageRequest::json:
      return marl::answer_list_request(marl::ListForm::json);
    case marl::UsageRequest::none:
    case marl::UsageRequest::wrong:
      break;
  }
  marl::start_run(line.arguments);
  return marl::run_mode(marl::run_chosen_mode);
}
