// marl counts door uses in the register and compiles the usage bulletins.
//
//   marl DOORNAME   count one use of the door
//   marl COMPILE    write the ranked bulletins named by marl.cfg
//   marl DELETE     remove a door from the register
//   marl --list     the doors and counts in the bulletin's order; --json
//   marl --help     the usage text (also -h, /?); marl --version
#include <cstdio>
#include <string>
#include <vector>

#include "bulletin/door_list.h"
#include "run/dispatch.h"
#include "run/process.h"
#include "run/run_control.h"
#include "run/usage.h"

#ifndef MARL_VERSION
#error "MARL_VERSION comes from the project's version in CMakeLists.txt"
#endif

int main(int argc, char** argv) {
  marl::prepare_process();
  // Before anything is allocated: a process without memory even for that
  // ends 0 for a count, 1 for the rest.
  marl::set_exit_status_without_memory(marl::argv_names_a_door(argc, argv) ? 0
                                                                           : 1);
  marl::reserve_memory();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // Answered before the run takes the screen, so that asking for help or a
  // look at the counts never clears a sysop's terminal.
  const marl::UsageRequest request = marl::usage_request(arguments);
  switch (request) {
    case marl::UsageRequest::help:
      std::fputs(marl::usage_text().c_str(), stdout);
      return 0;
    case marl::UsageRequest::version:
      std::fputs(marl::version_text(MARL_VERSION).c_str(), stdout);
      return 0;
    default:
      break;
  }
  const bool count =
      request == marl::UsageRequest::none && marl::names_a_door(arguments);

  // `-C DIR` is entered here, before the identity below is taken from the
  // directory it leaves marl in.

  // Root in a directory another user owns runs as that user from here on,
  // before the register, marl.cfg or the terminal is opened.
  int refused = 0;
  if (!marl::take_directory_owner_identity(refused)) {
    return marl::end_failed_run(arguments, count,
                                marl::RunError{refused, {}, "."});
  }
  if (request == marl::UsageRequest::list) {
    return marl::answer_list_request(marl::ListForm::text);
  }
  if (request == marl::UsageRequest::json) {
    return marl::answer_list_request(marl::ListForm::json);
  }
  marl::start_run(arguments);
  return marl::run_mode(marl::run_chosen_mode);
}
