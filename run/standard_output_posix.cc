#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "run/process.h"
#include "run/standard_output.h"

namespace marl {
namespace {

// errno of the first failing write, 0 when all went out.
int write_all(int descriptor, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t wrote = ::write(descriptor, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

}  // namespace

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

void write_standard_error(const std::string& text) {
  write_all(STDERR_FILENO, text);
}

}  // namespace marl
