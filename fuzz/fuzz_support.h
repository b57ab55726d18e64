// Helpers shared by the fuzz targets: a private scratch directory that is
// the current directory of the fuzzing process, whole files written into it,
// and a mode run inside the process with the standard handles taken as
// redirected, as a run from a script would have them.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "run/console.h"
#include "run/run_control.h"

namespace marl_fuzz {

inline std::string& scratch_directory() {
  static std::string path;
  return path;
}

// Makes a fresh directory (in /dev/shm when there is one: every input
// writes files) and makes it the current directory for the whole process;
// it is removed when the process exits.
inline void enter_scratch_directory() {
  char shm[] = "/dev/shm/marl-fuzz-XXXXXX";
  char tmp[] = "/tmp/marl-fuzz-XXXXXX";
  const char* made = mkdtemp(shm);
  if (made == nullptr) made = mkdtemp(tmp);
  if (made == nullptr || chdir(made) != 0) {
    std::perror("marl fuzz: scratch directory");
    std::abort();
  }
  scratch_directory() = made;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_directory(), ignored);
  });
  // The compile run removes its lists itself, as on a board.
  unsetenv("COMSPEC");
}

inline void put_file(const char* name, const uint8_t* data, size_t size) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
}

inline void put_file(const char* name, const std::string& bytes) {
  put_file(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline std::string file_bytes(const char* name) {
  std::string bytes;
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
  close(fd);
  return bytes;
}

// Runs mode as main() would, with standard input taken from input (a file
// descriptor, or -1 for /dev/null) and standard output on /dev/null; what
// the run shows is returned, and its exit status in *status: 0, or 1 for a
// run that ended with the error report (any other status aborts).
inline std::string run_in_process(const std::vector<std::string>& arguments,
                                  const std::function<void()>& mode,
                                  int* status, int input = -1) {
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  int saved_in = dup(0);
  int saved_out = dup(1);
  dup2(input >= 0 ? input : null, 0);
  dup2(null, 1);
  std::string shown;
  marl::start_run(arguments);
  marl::set_console(std::make_unique<marl::Console>(80, 25, nullptr, true));
  marl::console().capture_redirected_output(&shown);
  *status = marl::run_mode(mode);
  marl::console().capture_redirected_output(nullptr);
  dup2(saved_in, 0);
  dup2(saved_out, 1);
  close(saved_in);
  close(saved_out);
  close(null);
  if (*status != 0 && *status != 1) std::abort();
  return shown;
}

}  // namespace marl_fuzz
