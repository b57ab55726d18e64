#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run/process.h"
#include "run/standard_output.h"

namespace marl {

bool StandardAnswer::write(std::string_view text) {
  if (!reason_.empty()) return false;
  // A reader that went away makes the write fail with EPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // A closed output was put on /dev/null at start, where nothing is seen.
  const int error = handle_closed_at_start(STDOUT_FILENO)
                        ? EBADF
                        : write_all(STDOUT_FILENO, text);
  if (error == 0) return true;
  reason_ = std::strerror(error);
  return false;
}

int StandardAnswer::end() const {
  if (reason_.empty()) return 0;
  write_standard_error("marl: standard output: ");
  write_standard_error(reason_);
  write_standard_error("\n");
  return 1;
}

int answer_with(std::string_view text) {
  StandardAnswer answer;
  answer.write(text);
  return answer.end();
}

void write_standard_error(std::string_view text) {
  write_all(STDERR_FILENO, text);
}

}  // namespace marl
