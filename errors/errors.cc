// The error table, the step the run is in and the one way a failure is
// raised (errors.h).

#include "errors/errors.h"

#include <cstdio>

namespace marl {
namespace {

struct ErrorText {
  int number;
  // The longest text, "Bad file name or number", has 23 characters and fills the array with its
  // closing zero. A longer one does not compile until the size grows.
  char message[24];  // held in the table itself: no pointer to relocate
};

constexpr ErrorText kErrorTable[] = {
    {kIllegalFunctionCall, "Illegal function call"},
    {kOverflow, "Overflow"},
    {kOutOfMemory, "Out of memory"},
    {kDivisionByZero, "Division by zero"},
    {kDeviceTimeout, "Device timeout"},
    {kDeviceFault, "Device fault"},
    {kOutOfPaper, "Out of paper"},
    {kBadFileNameOrNumber, "Bad file name or number"},
    {kFileNotFound, "File not found"},
    {kBadFileMode, "Bad file mode"},
    {kFileAlreadyOpen, "File already open"},
    {kDeviceIoError, "Device I/O error"},
    {kDiskFull, "Disk full"},
    {kInputPastEnd, "Input past end of file"},
    {kBadRecordNumber, "Bad record number"},
    {kBadFileName, "Bad file name"},
    {kTooManyFiles, "Too many files"},
    {kDeviceUnavailable, "Device unavailable"},
    {kPermissionDenied, "Permission denied"},
    {kDiskNotReady, "Disk not ready"},
    {kDiskMediaError, "Disk-media error"},
    {kPathFileAccessError, "Path/File access error"},
    {kPathNotFound, "Path not found"},
};

// The module name field of the report: 8 characters, blank-filled.
constexpr char kModuleName[] = "MARL1   ";

// One mark for the whole process, overwritten by each step() call; until the first call its label
// and address are zero.
StepLocation g_step;

}  // namespace

// Searches the table from the top, so the order of the rows does not matter while their numbers
// are distinct. The result is never null and stays valid for the whole run, as the table and the
// fallback text are both static.
const char* error_message(int number) {
  for (const ErrorText& entry : kErrorTable) {
    if (entry.number == number) return entry.message;
  }
  return "Unprintable error";
}

void step(const StepLocation& where) { g_step = where; }

void at_step(uint16_t label, uint16_t segment, uint16_t offset) {
  step(StepLocation{label, segment, offset});
}

StepLocation current_step() { return g_step; }

// The exception takes a copy of the mark, so a step marked while the stack unwinds does not change
// the location reported.
void raise_error(int number) { throw RunError{number, g_step}; }

void raise_file_error(int number, const std::string& file) {
  throw RunError{number, g_step, file};
}

void raise_file_error(int number, const std::string& file,
                      const std::string& reason, const std::string& fix) {
  throw RunError{number, g_step, file, reason, fix};
}

std::string failure_text(const RunError& error) {
  std::string text = error.file;
  if (!text.empty()) text += ": ";
  text += error.reason.empty() ? std::string(error_message(error.number))
                               : error.reason;
  if (!error.fix.empty()) text += " (" + error.fix + ")";
  return text;
}

std::string printable_text(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    // Where char is signed, 0xB3 would widen to a negative int and be formatted as FFFFFFB3; as an
    // unsigned byte it gives B3.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      text += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      text += escape;
    }
  }
  return text;
}

std::string location_text(const StepLocation& where) {
  std::string text = " in line ";
  if (where.label != 0) {
    text += std::to_string(where.label) + " of ";
  } else {
    text += "No line number in ";
  }
  // Nine characters and the closing zero: a 16-bit value never needs more than four hex digits.
  char address[10];
  std::snprintf(address, sizeof address, "%04X:%04X", where.segment,
                where.offset);
  // The blanks that fill the module name stay in the text, hence the four spaces before "at".
  return text + "module " + kModuleName + " at address " + address;
}

}  // namespace marl
