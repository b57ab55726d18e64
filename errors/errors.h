// Numbered errors. Every operation that fails calls raise_error (or
// raise_file_error) with the error's number, which throws RunError at the
// step the run is in; an allocation that fails throws std::bad_alloc, once
// the run's new handler (reserve_memory) has given the memory reserve back
// so that the report of error 7 can be made. end_run and end_with_break
// throw RunEnded (run_control.h), which is no error: it unwinds a mode that
// is done.
//
// The end of the run (run_to_end, run/run.cc) catches them, the answers
// given before a run (--list, --json, -C DIR) included: a failure there is
// one line on standard error. Nothing else needs to: the files a mode holds
// close themselves, and a half-made replacement goes with its object
// (docs/design.md, "Who may catch").
//
// The report names the failing step by a line label (0 for none) and a code
// location. Each mode names its steps as StepLocation constants and marks the
// one it is in with step(); the location then stays until the next mark.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace marl {

// Error numbers raised by the system.
enum ErrorNumber : int {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kDivisionByZero = 11,
  kDeviceTimeout = 24,
  kDeviceFault = 25,
  kOutOfPaper = 27,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEnd = 62,
  kBadRecordNumber = 63,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

// The message text of an error number; "Unprintable error" for a number
// without one.
const char* error_message(int number);

// Where the run is: the line label of the current step (0: none) and its code
// location, shown as two groups of four hex digits.
struct StepLocation {
  uint16_t label = 0;
  uint16_t segment = 0;
  uint16_t offset = 0;
  bool operator==(const StepLocation&) const = default;
};

// Marks the step the run is in; the error report names it. A mark only
// records where the run is: nothing runs when a step ends. A mode keeps its
// steps as named constants in a namespace of its own and reads as them:
//
//   namespace count_step {
//   constexpr StepLocation open_register{0, kSegment, 0x0030};
//   }
//   step(count_step::open_register);
void step(const StepLocation& where);

// The same from the three numbers.
void at_step(uint16_t label, uint16_t segment, uint16_t offset);
StepLocation current_step();

// The exception that raise_error throws (who catches it: above).
struct RunError {
  int number;
  StepLocation where;
  // The file the failing operation was on, as the sysop knows it
  // ("GAME.DAT", "text/doors.ANS" for the bulletin marl.cfg names
  // text/doors); empty when the error concerns no file. A failed COMPILE or
  // DELETE names it on standard error.
  std::string file{};
  // What went wrong in the sysop's words, in place of the error's message on
  // standard error and in the system log ("not writable by sysop"); empty:
  // the message. The report on the screen always shows the message.
  std::string reason{};
  // How a setup fault is mended, shown after the reason in parentheses
  // ("add sysop to group bbsnodes"); empty when there is nothing sure to
  // say.
  std::string fix{};
};

[[noreturn]] void raise_error(int number);

// The same about file, as the host names it (RunError::file).
[[noreturn]] void raise_file_error(int number, const std::string& file);

// The same with the reason in words (RunError::reason; empty: the number's
// message) and what to do about it (RunError::fix).
[[noreturn]] void raise_file_error(int number, const std::string& file,
                                   const std::string& reason,
                                   const std::string& fix = {});

// What the error is about, for a line on standard error or in the system
// log: "GAME.DAT: Permission denied", or "Overflow" when it names no file;
// the reason in place of the message and the fix after it when they are
// given: ".: not writable by sysop (add sysop to group bbsnodes)".
std::string failure_text(const RunError& error);

// The bytes with every one outside printable ASCII (below 0x20, 0x7F and
// up) written as \xHH, so that a name planted with control bytes cannot act
// on the terminal or the log that shows it.
std::string printable_text(std::string_view bytes);

// The location part of the error report, from " in " to the address, e.g.
// " in line 90 of module MARL1    at address 0003:005A".
std::string location_text(const StepLocation& where);

}  // namespace marl
