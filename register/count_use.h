// Use counting: one run per door launch adds one to the door's count in the
// register, or appends the door with a count of 1. Any failure ends the run
// quietly: a door launch never stops on a message.
#pragma once

#include "base/text.h"

namespace marl {

// Returns once the count is on the disk and the register closed, for
// run_mode to close the run; every failure ends the run through the
// quiet-end trap.
void count_use(const Text& argument_text);

// An argument text longer than a text can hold can only name a door, and
// that door cannot be counted: the run ends as a failed count does, quietly.
[[noreturn]] void count_use_of_overlong_name();

}  // namespace marl
