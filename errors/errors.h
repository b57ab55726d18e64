// Numbered errors. Every operation that fails calls raise_error with the
// error's number; raise_error throws RunError, which only the run control
// (run_control.h) catches. The run control decides whether the run ends
// quietly (the quiet-end trap of use counting) or with the error report.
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

// Marks the step the run is in; the error report names it. A mode keeps its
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

// How many steps have been marked so far: a cheap way to tell that the run
// has moved on since a moment (the file layer writes out what it held back
// for the step before).
namespace step_marks {
extern uint64_t g_marked;
}
inline uint64_t steps_marked() { return step_marks::g_marked; }

// The exception that raise_error throws. Only the run control catches it.
struct RunError {
  int number;
  StepLocation where;
  // The file the failing operation was on, as the host names it ("GAME.DAT",
  // "text/DOORS.ANS"); empty when the error concerns no file. A failed
  // COMPILE or DELETE names it on standard error.
  std::string file{};
};

[[noreturn]] void raise_error(int number);

// What the error is about, for a line on standard error or in the system
// log: "GAME.DAT: Permission denied", or "Overflow" when it names no file.
std::string failure_text(const RunError& error);

// The bytes with every one outside printable ASCII (below 0x20, 0x7F and
// up) written as \xHH, so that a name planted with control bytes cannot act
// on the terminal or the log that shows it.
std::string printable_text(std::string_view bytes);

// The location part of the error report, from " in " to the address, e.g.
// " in line 90 of module MARL1    at address 0003:005A".
std::string location_text(const StepLocation& where);

}  // namespace marl
