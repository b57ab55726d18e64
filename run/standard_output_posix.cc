#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run/process.h"
#include "run/standard_output.h"

namespace marl {

bool write_standard_output(const std::string& text, std::string& reason) {
  // A reader that went away makes the write fail with EPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // A closed output was put on /dev/null at start, where nothing is seen.
  int error = handle_closed_at_start(STDOUT_FILENO)
                  ? EBADF
                  : write_all(STDOUT_FILENO, text);
  if (error == 0) return true;
  reason = std::strerror(error);
  return false;
}

void write_standard_error(std::string_view text) {
  write_all(STDERR_FILENO, text);
}

}  // namespace marl
