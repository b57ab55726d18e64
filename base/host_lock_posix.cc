// Advisory locks: the timed wait for a file's lock, the lock file whose
// bytes are locks, and the lock on the current directory by which runs take
// turns where there is no lock file to be had.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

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

void host_lock(const HostFile& file, bool exclusive, LockDeadline deadline) {
  const int operation = exclusive ? LOCK_EX : LOCK_SH;
  take_lock(
      file, deadline, EWOULDBLOCK,
      [&] { return ::flock(file.descriptor, operation | LOCK_NB); },
      [&] { return ::flock(file.descriptor, operation); });
}

void host_lock_byte(const HostFile& file, int byte, bool exclusive,
                    LockDeadline deadline) {
  struct flock range {};
  range.l_type = exclusive ? F_WRLCK : F_RDLCK;
  range.l_whence = SEEK_SET;
  range.l_start = byte;
  range.l_len = 1;
  take_lock(
      file, deadline, EAGAIN,
      [&] { return ::fcntl(file.descriptor, F_OFD_SETLK, &range); },
      [&] { return ::fcntl(file.descriptor, F_OFD_SETLKW, &range); });
}

namespace {

bool no_access(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// Who may use a new lock file: read and write for whoever can write what it
// guards (the file, or while there is none its directory), nobody else; its
// group is that file's (or the directory's), the group that may write it.
struct LockAccess {
  mode_t mode = S_IRUSR | S_IWUSR;
  gid_t group = static_cast<gid_t>(-1);
};

LockAccess lock_file_access(const HostPath& lock, const Text& guarded_name) {
  const HostPath guarded = host_sibling(lock, guarded_name);
  struct stat status;
  LockAccess access;
  if (host_call(HostCall::status,
                [&] {
                  return ::fstatat(host_walk::directory_of(guarded),
                                   host_walk::entry_of(guarded), &status, 0);
                }) != 0 ||
      !S_ISREG(status.st_mode)) {
    if (host_call(HostCall::status, [&] {
          return ::fstatat(host_walk::directory_of(guarded), "", &status,
                           AT_EMPTY_PATH);
        }) != 0) {
      return access;
    }
  }
  if ((status.st_mode & S_IWGRP) != 0) access.mode |= S_IRGRP | S_IWGRP;
  if ((status.st_mode & S_IWOTH) != 0) access.mode |= S_IROTH | S_IWOTH;
  access.group = status.st_gid;
  return access;
}

}  // namespace

LockFileOutcome host_open_lock_file(const HostPath& path,
                                    const Text& guarded_name, HostFile* file,
                                    bool make) {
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
    if (descriptor < 0 && errno == ENOENT && !make) {
      return LockFileOutcome::no_access;
    }
    if (descriptor < 0 && errno == ENOENT) {
      ++attempt;
      creating = true;
      const LockAccess access = lock_file_access(at, guarded_name);
      const mode_t mode = access.mode;
      descriptor = host_walk::open_at(
          HostCall::create, host_walk::directory_of(at),
          host_walk::entry_of(at),
          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
      if (descriptor < 0 && errno == EEXIST) continue;
      if (descriptor >= 0) {
        // The group first (a change of group may clear mode bits), then
        // the mode whatever the umask. A group not ours to give: the lock
        // file stays the user's own group's.
        host_call(HostCall::attributes, [&] {
          return ::fchown(static_cast<int>(descriptor), static_cast<uid_t>(-1),
                          access.group);
        });
        host_call(HostCall::attributes,
                  [&] { return ::fchmod(static_cast<int>(descriptor), mode); });
      }
    }
    if (descriptor < 0) {
      if (no_access(errno)) return LockFileOutcome::no_access;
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
      int error = errno;
      ::close(lock.descriptor);
      raise_host_error(error, HostCall::open, FileUse::record, path.path);
    }
    if (!host_walk::usable_file(status)) {
      ::close(lock.descriptor);
      raise_file_error(kPathFileAccessError, path.path);
    }
    lock.identity = host_walk::identity_of(status);
    *file = lock;
    return LockFileOutcome::opened;
  }
  raise_file_error(kPathFileAccessError, path.path);
}

HostFile host_lock_directory(LockDeadline deadline) {
  const long descriptor =
      host_walk::open_at(HostCall::open, AT_FDCWD, ".",
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    raise_host_error(errno, HostCall::open, FileUse::other, ".");
  }
  HostFile directory{
      static_cast<int>(descriptor), false, {}, std::string(1, '.')};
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
