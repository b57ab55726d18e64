// The state a whole run shares, in one object: what the run's end needs
// whatever unwound to it, out of memory included. run.cc keeps it; the
// system calls of run_posix.cc reach the part the process keeps from its
// first step. The rooms above never see it: they ask through
// run_control.h, console.h and process.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/locked_section.h"
#include "run/console.h"
#include "run/run_control.h"
#include "run/terminal.h"

namespace marl {

// What the run does in the register's locked section: nothing that can
// wait on the caller's side.
class SectionWatch final : public LockedSection::Observer {
 public:
  void section_begins() const override;
  void section_ends() const override;
};

struct RunState {
  // Of the process, from prepare_process on: set before anything is
  // allocated, read at the very end.
  bool closed_at_start[3] = {};  // standard handles 0-2 found closed
  int status_without_memory = 0;
  // Set aside at the start and given back the moment memory runs out, so
  // that the exception that says so, and the report of it, find what they
  // need. reserve_taken: it could be had at all.
  std::unique_ptr<char[]> memory_reserve;
  bool reserve_taken = false;
  int key_wait_milliseconds = kReportKeyWaitMilliseconds;  // tests shorten it

  // Of the run start_run begins.
  std::vector<std::string> arguments;
  bool counting = false;
  bool input_redirected = false;
  bool output_redirected = false;
  bool quiet_end = false;     // install_quiet_end_trap
  bool screen_taken = false;  // from start_run to close_run
  // The file a failure that names none is about (set_unnamed_failure_file).
  std::string unnamed_failure_file;
  std::unique_ptr<Terminal> terminal;
  // After the terminal it draws on, so that it goes first.
  std::unique_ptr<Console> console;
  SectionWatch section_watch;
};

// The one run of the process.
RunState& run_state();

}  // namespace marl
