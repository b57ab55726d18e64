// The compile's status, MARL.STA beside the register, kept where there is
// a marl.ini (without one, COMPILE writes what it always wrote and no more):
// when the last COMPILE started, when it ended, how long it took and how it
// ended. COMPILE writes it when it starts (so one killed on the way shows as
// started and never ended) and again when it ends, also when it fails; each
// time the whole file is replaced in one step. A count never writes it. marl
// --status reads it, for a sysop or (with --json) a web page or a monitor.
//
//   marl compile status 1
//   started 1798848000       seconds since 1970 UTC
//   ended 1798848002         (missing: not ended)
//   milliseconds 2150
//   result ok                or: result failed marl: GAME.DAT: Permission
//   denied
#pragma once

#include <cstdint>
#include <string>

#include "errors/errors.h"

namespace marl {

inline constexpr char kStatusName[] = "MARL.STA";

struct CompileStatus {
  int64_t started = 0;
  bool ended = false;
  int64_t ended_at = 0;
  int64_t milliseconds = 0;
  bool ok = false;
  std::string failure;  // the failed run's line, "marl: ..."
};

std::string status_bytes(const CompileStatus& status);
// false for bytes that are no status (damaged, planted, another format).
bool read_status(const std::string& bytes, CompileStatus& status);

// Writes the status in place; nothing is raised and a failure is left
// unsaid (the compile's own outcome is what counts).
void record_compile_status(const CompileStatus& status);

// When a COMPILE started, by the wall clock and by a clock that only goes
// forward (for how long it took).
struct CompileTiming {
  int64_t started = 0;
  int64_t started_milliseconds = 0;
};
// The status of a COMPILE that starts now (not ended), and of one that
// ended: well (failure null) or with failure, its line as standard error
// has it. Neither raises.
void record_compile_start(CompileTiming& timing);
void record_compile_end(const CompileTiming& timing, const RunError* failure);

// marl --status (json: --status --json): the status on standard output, or
// one line on standard error when it cannot be read. Exit status 0 when
// the last COMPILE ended well or none recorded its status ("status": null),
// 1 when it failed, has not ended, or its status cannot be read.
int answer_status_request(bool json);

}  // namespace marl
