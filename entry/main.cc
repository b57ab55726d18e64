// marl counts door uses in the register and compiles the usage bulletins.
//
//   marl DOORNAME   count one use of the door
//   marl COMPILE    write the ranked bulletins named by marl.cfg
//   marl DELETE     remove a door from the register (DELETE NAME: that one)
//   marl --list     the doors and counts in the bulletin's order; --json
//   marl --help     the usage text (also -h, /?); marl --version
//   marl -C DIR ... any of them in DIR
#include <string>
#include <vector>

#include "base/host_file.h"
#include "base/made_files.h"
#include "bulletin/compile_status.h"
#include "bulletin/door_list.h"
#include "bulletin/settings.h"
#include "bulletin/window_list.h"
#include "entry/dispatch.h"
#include "entry/session_option.h"
#include "entry/usage.h"
#include "errors/errors.h"
#include "register/remove_door.h"
#include "run/process.h"
#include "run/run_control.h"
#include "run/standard_output.h"

#ifndef MARL_VERSION
#error "MARL_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

// -C DIR: each directory entered in turn. A count that cannot get there is
// dropped as every count that fails is (a line in the system log, nothing
// for the caller): a door launch is never held. Any other run says why on
// standard error and ends with 1.
bool enter_directories(const marl::CommandLine& line, bool counting,
                       int& status) {
  for (const std::string& directory : line.directories) {
    int error = 0;
    if (marl::enter_directory(directory, error)) continue;
    status = marl::end_failed_run(line.arguments, counting,
                                  marl::RunError{error, {}, directory});
    return false;
  }
  return true;
}

// Where users other than the directory's owner may write and that is not
// sticky, any of them may rename any file, whoever owns it: a file that
// names a base over marl.cfg, a private file over GAME.DAT. So no name
// there is trusted by the runs that publish or replace what they find: a
// COMPILE, a DELETE and --json (made for a web page) refuse before they
// open anything, exit status 1; --list, which a sysop reads, says so on
// standard error and goes on; a count goes on counting. False when the run
// is refused.
bool directory_may_be_trusted(const marl::CommandLine& line, bool counting,
                              int& status) {
  if (counting || !marl::host_others_may_rename_here()) return true;
  const bool listing = line.request == marl::UsageRequest::list ||
                       line.request == marl::UsageRequest::status;
  std::string shown;
  int error = 0;
  if (!marl::current_directory_path(shown, error)) shown = ".";
  marl::write_standard_error(
      std::string("marl: ") + (listing ? "warning: " : "") +
      marl::printable_text(shown) +
      ": others may rename files here (make it sticky: chmod +t, mode "
      "3775)\n");
  if (listing) return true;
  status = 1;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  marl::prepare_process();
  // Before anything is allocated: a process without memory even for that
  // ends 0 for a count, 1 for the rest.
  marl::set_exit_status_without_memory(marl::argv_names_a_door(argc, argv) ? 0
                                                                           : 1);
  marl::reserve_memory();
  const marl::CommandLine line =
      marl::read_command_line({argv + 1, argv + argc});
  // A wrong command line counts nothing, makes nothing and leaves the
  // screen alone: it says what is wrong, as the GNU tools do.
  if (line.request == marl::UsageRequest::wrong) {
    marl::write_standard_error(marl::usage_error_text(line.complaint));
    return 2;
  }
  const bool counting = line.request == marl::UsageRequest::none &&
                        marl::names_a_door(line.arguments);
  int status = 0;
  if (!enter_directories(line, counting, status)) return status;
  // Answered before the run takes the screen, so that asking for help or a
  // look at the counts never clears a sysop's terminal.
  switch (line.request) {
    case marl::UsageRequest::help:
      return marl::answer_with(marl::usage_text());
    case marl::UsageRequest::version:
      return marl::answer_with(marl::version_text(MARL_VERSION));
    default:
      break;
  }
  // Root in a directory another user owns runs as that user from here on,
  // before the register, marl.cfg or the terminal is opened.
  int refused = 0;
  if (!marl::take_directory_owner_identity(refused)) {
    return marl::end_failed_run(line.arguments, counting,
                                marl::RunError{refused, {}, "."});
  }
  // A session is recorded where a count counts, by the same nodes.
  const bool recording = line.request == marl::UsageRequest::record_session;
  if (!directory_may_be_trusted(line, counting || recording, status)) {
    return status;
  }
  if (recording) return marl::record_session(line.arguments);
  if (line.request == marl::UsageRequest::status) {
    return marl::answer_status_request(line.status_json);
  }
  if (line.request == marl::UsageRequest::list && line.window.empty()) {
    return marl::answer_list_request(marl::ListForm::text);
  }
  if (line.request == marl::UsageRequest::list ||
      line.request == marl::UsageRequest::json) {
    return marl::answer_window_list_request(
        line.request == marl::UsageRequest::list ? marl::ListForm::text
                                                 : marl::ListForm::json,
        line.window);
  }
  marl::start_run(line.arguments);
  bool done = true;
  // A COMPILE on a board with a marl.ini says in MARL.STA that it
  // started, and then how it ended.
  const bool compiling =
      !counting &&
      marl::mode_words_of(line.arguments) == marl::ModeWords::compile &&
      marl::settings_file_here();
  marl::CompileTiming timing;
  if (compiling) marl::record_compile_start(timing);
  status = marl::run_mode([&done] { done = marl::run_chosen_mode(); },
                          [&](const marl::RunError& error) {
                            if (compiling)
                              marl::record_compile_end(timing, &error);
                          });
  if (compiling && status == 0) marl::record_compile_end(timing, nullptr);
  // DELETE NAME that found no such door says so once the screen is given
  // back, and fails as any run that fails: what it made goes again (the
  // empty register and lock file where there was no register).
  if (status != 0 || done) return status;
  marl::take_back_made_files();
  marl::write_standard_error(
      marl::door_not_found_line(marl::words_after_mode_word(line.arguments)));
  return 1;
}
