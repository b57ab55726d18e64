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

// -C DIR: each directory entered in turn. One that cannot be entered fails
// the run naming it: a count is dropped as every count that fails is (a
// line in the system log, nothing for the caller, so that a door launch is
// never held); any other run says why on standard error and ends with 1.
void enter_directories(const marl::CommandLine& line) {
  for (const std::string& directory : line.directories) {
    marl::set_unnamed_failure_file(directory);
    marl::host_enter_directory(directory);
  }
  marl::set_unnamed_failure_file({});
}

// Where users other than the directory's owner may write and that is not
// sticky, any of them may rename any file, whoever owns it: a file that
// names a base over marl.cfg, a private file over GAME.DAT. So no name
// there is trusted by the runs that publish or replace what they find: a
// COMPILE, a DELETE and --json (made for a web page) refuse before they
// open anything, exit status 1; --list, which a sysop reads, says so on
// standard error and goes on; a count goes on counting. False when the run
// is refused.
bool directory_may_be_trusted(const marl::CommandLine& line, bool counting) {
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
  return listing;
}

// Whether this run is a COMPILE that keeps MARL.STA, and when it started.
struct CompileRecord {
  bool recorded = false;
  marl::CompileTiming timing;
};

// What the command line asks for, from the directory it names to the end
// of the mode; the exit status. Run by run_to_end, which ends it however
// it fails.
int run_command_line(const marl::CommandLine& line, bool counting,
                     CompileRecord& compile) {
  enter_directories(line);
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
    marl::raise_file_error(refused, ".");
  }
  // A session is recorded where a count counts, by the same nodes.
  const bool recording = line.request == marl::UsageRequest::record_session;
  if (!directory_may_be_trusted(line, counting || recording)) return 1;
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
  marl::start_run(line.arguments, counting);
  // A COMPILE on a board with a marl.ini says in MARL.STA that it
  // started, and then how it ended (main's run_to_end tells it).
  compile.recorded =
      !counting &&
      marl::mode_words_of(line.arguments) == marl::ModeWords::compile &&
      marl::settings_file_here();
  if (compile.recorded) marl::record_compile_start(compile.timing);
  const bool done = marl::run_chosen_mode();
  marl::close_run();
  if (done) return 0;
  // DELETE NAME that found no such door says so once the screen is given
  // back, and fails as any run that fails: what it made goes again (the
  // empty register and lock file where there was no register).
  marl::take_back_made_files();
  marl::write_standard_error(
      marl::door_not_found_line(marl::words_after_mode_word(line.arguments)));
  return 1;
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
  const bool counting = marl::counts_a_door(line);
  CompileRecord compile;
  return marl::run_to_end(
      line.arguments, counting,
      [&line, counting, &compile] {
        return run_command_line(line, counting, compile);
      },
      [&compile](const marl::RunError* failure) {
        if (compile.recorded) marl::record_compile_end(compile.timing, failure);
      });
}
