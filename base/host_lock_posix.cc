// Advisory locks: the timed wait for a file's lock, and the lock on the
// current directory by which runs take turns.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/host_call.h"
#include "base/host_file.h"
#include "run/errors.h"

namespace marl {
namespace {

std::chrono::milliseconds g_lock_wait{kDefaultLockWaitMilliseconds};

void wake_lock_wait(int) {}

// A blocking flock, cut short by a one-shot timer at the deadline. The
// holder's close wakes it at once; polling would sleep past that moment.
// The timer's signal gets a handler of its own and is let through for the
// wait: a launcher may have left SIGALRM ignored or blocked, and both
// survive exec. Mask and disposition are as they were afterwards.
bool wait_for_lock(int descriptor, int operation,
                   std::chrono::steady_clock::duration left) {
  auto micro = std::chrono::duration_cast<std::chrono::microseconds>(left);
  if (micro.count() <= 0) return false;
  struct sigaction wake {};
  struct sigaction saved {};
  wake.sa_handler = wake_lock_wait;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;  // no SA_RESTART: the timer must end the wait
  sigaction(SIGALRM, &wake, &saved);
  sigset_t alarm;
  sigset_t saved_mask;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm, &saved_mask);
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(micro.count() / 1000000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(micro.count() % 1000000);
  setitimer(ITIMER_REAL, &timer, nullptr);
  bool locked = host_call(HostCall::lock,
                          [&] { return ::flock(descriptor, operation); }) == 0;
  int error = errno;
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  sigaction(SIGALRM, &saved, nullptr);
  errno = error;
  return locked;
}

}  // namespace

void host_lock(const HostFile& file, bool exclusive, LockDeadline deadline) {
  int operation = exclusive ? LOCK_EX : LOCK_SH;
  for (;;) {
    if (host_call(HostCall::lock, [&] {
          return ::flock(file.descriptor, operation | LOCK_NB);
        }) == 0) {
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      raise_host_error(errno, HostCall::lock, FileUse::record);
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) raise_error(kPermissionDenied);
    if (wait_for_lock(file.descriptor, operation, deadline - now)) return;
    if (errno != EINTR)
      raise_host_error(errno, HostCall::lock, FileUse::record);
  }
}

HostFile host_lock_directory(LockDeadline deadline) {
  long descriptor;
  do {
    descriptor = host_call(HostCall::open, [] {
      return ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    });
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) raise_host_error(errno, HostCall::open, FileUse::other);
  HostFile directory;
  directory.descriptor = static_cast<int>(descriptor);
  directory.regular = false;
  try {
    host_lock(directory, true, deadline);
  } catch (const RunError&) {
    host_release(directory);
    throw;
  }
  return directory;
}

void host_release(HostFile& file) {
  if (file.descriptor < 0) return;
  ::close(file.descriptor);
  file.descriptor = -1;
}

void set_lock_wait_limit(int milliseconds) {
  g_lock_wait = std::chrono::milliseconds(milliseconds);
}

LockDeadline lock_deadline() {
  return std::chrono::steady_clock::now() + g_lock_wait;
}

}  // namespace marl
