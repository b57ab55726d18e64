// The options of the window reports and the compile's status, read before
// the other options:
//
//   --list --window W     --json --window W     (W: week, month, N days,
//   --status              --status --json        all time; --window=W too)
//
// Matched without regard to case, each option a whole argument.
#pragma once

#include <string>
#include <vector>

#include "entry/usage.h"

namespace marl {

// true when arguments are one of the forms above (line then says which,
// or is wrong with the complaint: a window that is none, --window with
// nothing after it); false when they are none of them.
bool read_report_options(const std::vector<std::string>& arguments,
                         CommandLine& line);

}  // namespace marl
