// Advisory locks: the timed wait for a lock, and the lock file whose bytes
// are the locks.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "base/host_call.h"
#include "base/host_file.h"
#include "base/host_walk.h"
#include "errors/errors.h"

namespace marl {
namespace {

std::chrono::milliseconds g_lock_wait{kDefaultLockWaitMilliseconds};

void wake_lock_wait(int) {}

// A blocking lock call (lock()), cut short by a one-shot timer at the
// deadline. The holder's close wakes it at once; polling would sleep past
// that moment.
// The timer's signal gets a handler of its own and is let through for the
// wait: a launcher may have left SIGALRM ignored or blocked, and both
// survive exec. Mask and disposition are as they were afterwards.
template <typename Lock>
bool wait_for_lock(Lock&& lock, std::chrono::steady_clock::duration left) {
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
  bool locked = host_call(HostCall::lock, lock) == 0;
  int error = errno;
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  sigaction(SIGALRM, &saved, nullptr);
  errno = error;
  return locked;
}

// Takes a lock on file: at once by try_lock, which does not wait (failing
// with busy while another holds the lock), else by wait_lock, which waits
// until the deadline. Error 70 once the deadline has passed; any other
// failure of the calls raises as the host numbers it.
template <typename Try, typename Wait>
void take_lock(const HostFile& file, LockDeadline deadline, int busy,
               Try&& try_lock, Wait&& wait_lock) {
  for (;;) {
    if (host_call(HostCall::lock, try_lock) == 0) return;
    if (errno == EINTR) continue;
    if (errno != busy) {
      raise_host_error(errno, HostCall::lock, FileUse::record, file.path);
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) raise_file_error(kPermissionDenied, file.path);
    if (wait_for_lock(wait_lock, deadline - now)) return;
    if (errno != EINTR) {
      raise_host_error(errno, HostCall::lock, FileUse::record, file.path);
    }
  }
}

}  // namespace

void host_lock_byte(const HostFile& file, int byte, FileLock kind,
                    LockDeadline deadline) {
  struct flock range {};
  range.l_type = kind == FileLock::exclusive ? F_WRLCK : F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = byte;
  range.l_len = 1;
  take_lock(
      file, deadline, EAGAIN,
      [&] { return ::fcntl(file.descriptor, F_OFD_SETLK, &range); },
      [&] { return ::fcntl(file.descriptor, F_OFD_SETLKW, &range); });
}

namespace {

// A refusal for want of access. A read-only file system is no such
// refusal: it is reported as itself ("Permission denied").
bool no_access(int error) { return error == EACCES || error == EPERM; }

// Whether the user may make the lock file for guarded: not one who may not
// write it (anyone while there is none: the directory then decides; on a
// read-only file system the making reports it).
bool may_make_lock_file(const HostPath& guarded) {
  if (host_call(HostCall::status, [&] {
        return ::faccessat(host_walk::directory_of(guarded),
                           host_walk::entry_of(guarded), W_OK, AT_EACCESS);
      }) == 0) {
    return true;
  }
  return !no_access(errno);
}

// Makes the lock file at at with guarded's access: unnamed first, given its
// access, then linked in under its name, so no other run ever opens it
// without that access. The descriptor, or -1 with errno (EEXIST: another
// run made it meanwhile).
long make_lock_file(const HostPath& at, const HostPath& guarded) {
  const int directory = host_walk::directory_of(at);
  constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
  long descriptor =
      host_walk::open_at(HostCall::create, directory, ".",
                         O_TMPFILE | O_RDWR | O_CLOEXEC, kOwnerOnly);
  if (descriptor >= 0) {
    host_walk::Held made(descriptor);
    host_walk::give_new_lock_access(made.fd(), guarded);
    const std::string proc = "/proc/self/fd/" + std::to_string(made.fd());
    if (host_call(HostCall::create, [&] {
          return ::linkat(AT_FDCWD, proc.c_str(), directory,
                          host_walk::entry_of(at), AT_SYMLINK_FOLLOW);
        }) == 0) {
      return made.release();
    }
    const int error = errno;
    made.close();
    errno = error;
    if (errno == EEXIST) return -1;
    // Not to be linked in (no /proc to link it from, a sandbox that
    // refuses it): made at its name as below, which reports its own error.
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return -1;
  }
  // No unnamed files on this file system: made at its name, its access
  // given at once (another run may find it without it for that moment, and
  // then counts nothing).
  descriptor = host_walk::open_at(
      HostCall::create, directory, host_walk::entry_of(at),
      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
      kOwnerOnly);
  if (descriptor >= 0) {
    host_walk::give_new_lock_access(static_cast<int>(descriptor), guarded);
  }
  return descriptor;
}

}  // namespace

LockFileOutcome host_open_lock_file(const HostPath& path,
                                    const Text& guarded_name, HostFile* file,
                                    IfMissing if_missing) {
  constexpr int kMaxAttempts = 4;
  HostPath at = path;
  int links = 0;
  for (int attempt = 0; attempt < kMaxAttempts;) {
    long descriptor = host_walk::open_at(
        HostCall::open, host_walk::directory_of(at), host_walk::entry_of(at),
        O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    bool creating = false;
    if (descriptor < 0 && errno == ELOOP) {
      host_walk::follow_link(at, links);
      continue;
    }
    if (descriptor < 0 && errno == ENOENT) {
      const HostPath guarded = host_sibling(at, guarded_name);
      if (if_missing != IfMissing::make || !may_make_lock_file(guarded)) {
        return LockFileOutcome::not_made;
      }
      ++attempt;
      creating = true;
      descriptor = make_lock_file(at, guarded);
      if (descriptor < 0 && errno == EEXIST) continue;
      if (descriptor < 0 && no_access(errno)) return LockFileOutcome::not_made;
    }
    if (descriptor < 0) {
      if (no_access(errno)) return LockFileOutcome::refused;
      if (errno == ENXIO || errno == ENODEV || errno == EISDIR) {
        raise_file_error(kPathFileAccessError, path.path);
      }
      raise_host_error(errno, creating ? HostCall::create : HostCall::open,
                       FileUse::record, path.path);
    }
    HostFile lock;
    lock.descriptor = static_cast<int>(descriptor);
    lock.path = path.path;
    struct stat status;
    if (host_call(HostCall::status,
                  [&] { return ::fstat(lock.descriptor, &status); }) != 0) {
      raise_host_error(errno, HostCall::open, FileUse::record, path.path);
    }
    if (!host_walk::usable_file(status)) {
      raise_file_error(kPathFileAccessError, path.path);
    }
    lock.identity = host_walk::identity_of(status);
    *file = std::move(lock);
    return LockFileOutcome::opened;
  }
  raise_file_error(kPathFileAccessError, path.path);
}

void set_lock_wait_limit(int milliseconds) {
  g_lock_wait = std::chrono::milliseconds(milliseconds);
}

LockDeadline lock_deadline() {
  return std::chrono::steady_clock::now() + g_lock_wait;
}

}  // namespace marl
