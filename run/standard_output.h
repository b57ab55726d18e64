// Standard output and error for the answers that marl gives before a run
// (--help, --version, --list, --json), where a failed write must be
// reported.
#pragma once

#include <string>
#include <string_view>

namespace marl {

// Standard output of one answer, written as it is made, and the one way an
// answer ends. A closed or broken output is a failure, not the end of the
// process: the first failed write stops the answer (nothing more is
// written), and end() says so on standard error in one line,
//   marl: standard output: No space left on device
// with exit status 1; 0 when all of it went out. (The redirected console
// writes with write_standard_output_unchecked of process.h, which reports
// nothing.)
class StandardAnswer {
 public:
  // Writes all of text, unless an earlier write failed; false once one has.
  bool write(std::string_view text);
  // The exit status of the answer, the failure's line written first.
  int end() const;

 private:
  std::string reason_;  // of the failed write; empty while all went out
};

// An answer that is one text: written, then ended.
int answer_with(std::string_view text);

// Writes text to standard error as far as it goes; allocates nothing (also
// the line of a run that ran out of memory goes out).
void write_standard_error(std::string_view text);

}  // namespace marl
