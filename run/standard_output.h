// Standard output and error for the answers that marl gives before a run
// (the read-only options), where a failed write must be reported.
#pragma once

#include <string>
#include <string_view>

namespace marl {

// Writes all of text to standard output. A closed or broken output is a
// failure, not the end of the process: false, with the system's reason.
// (The redirected console writes with write_standard_output_unchecked of
// process.h, which reports nothing.)
bool write_standard_output(const std::string& text, std::string& reason);

// Writes text to standard error as far as it goes; allocates nothing (also
// the line of a run that ran out of memory goes out).
void write_standard_error(std::string_view text);

}  // namespace marl
