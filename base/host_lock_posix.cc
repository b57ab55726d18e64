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

#include "base/host_file.h"
#include "base/host_state.h"
#include "base/host_system.h"
#include "base/host_walk.h"
#include "errors/errors.h"

namespace marl {

// The bounded wait, written once: the lock at once when it is free, else a
// wait in the kernel until the deadline, so that the lock is had the moment
// its holder lets go. Error 70 once the deadline has passed; any other
// failure raises as the host numbers it.
void host_lock_byte(const HostFile& file, int byte, FileLock kind,
                    LockDeadline deadline) {
  HostSystem& system = host_system();
  for (;;) {
    HostResult locked = system.try_lock(file.descriptor, byte, kind);
    if (!locked.failed()) return;
    if (locked.error == EINTR) continue;
    if (locked.error != EAGAIN) {
      raise_host_error(locked.error, HostCall::lock, FileUse::record,
                       file.path);
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) raise_file_error(kPermissionDenied, file.path);
    locked = system.wait_lock(file.descriptor, byte, kind, left);
    if (!locked.failed()) return;
    if (locked.error != EINTR) {
      raise_host_error(locked.error, HostCall::lock, FileUse::record,
                       file.path);
    }
  }
}

namespace {

// A refusal for want of access. A read-only file system is no such
// refusal: it is reported as itself ("Permission denied").
bool no_access(int error) { return error == EACCES || error == EPERM; }

// Whether the user may make the lock file for guarded: not one who may not
// write it (anyone while there is none: the directory then decides; on a
// read-only file system the making reports it).
bool may_make_lock_file(const HostPath& guarded) {
  const HostResult may = host_system().may_write(
      host_walk::directory_of(guarded), host_walk::entry_of(guarded));
  return !may.failed() || !no_access(may.error);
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
    const HostResult linked =
        host_system().link_in(made.fd(), directory, host_walk::entry_of(at));
    if (!linked.failed()) return made.release();
    const int error = linked.error;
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

// Opens the lock file's entry at at for reading and writing, never through
// a link: the descriptor, or -1 with errno (ELOOP for a link).
long open_lock_entry(const HostPath& at) {
  return host_walk::open_at(
      HostCall::open, host_walk::directory_of(at), host_walk::entry_of(at),
      O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// Hands the lock file open as descriptor to file: 0, or the errno of its
// status, or -1 for what is no plain file to lock (then closed).
int hold_lock_file(long descriptor, const std::string& shown, HostFile* file) {
  HostFile lock;
  lock.descriptor = static_cast<int>(descriptor);
  lock.path = shown;
  struct stat status;
  if (host_walk::status_of(lock.descriptor, &status) != 0) return errno;
  if (!host_walk::usable_file(status)) return -1;
  lock.identity = host_walk::identity_of(status);
  *file = std::move(lock);
  return 0;
}

}  // namespace

LockFileOutcome host_open_lock_file(const HostPath& path,
                                    const Text& guarded_name, HostFile* file,
                                    IfMissing if_missing) {
  constexpr int kMaxAttempts = 4;
  HostPath at = path;
  int links = 0;
  for (int attempt = 0; attempt < kMaxAttempts;) {
    long descriptor = open_lock_entry(at);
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
    const int held = hold_lock_file(descriptor, path.path, file);
    if (held > 0) {
      raise_host_error(held, HostCall::open, FileUse::record, path.path);
    }
    if (held < 0) raise_file_error(kPathFileAccessError, path.path);
    return LockFileOutcome::opened;
  }
  raise_file_error(kPathFileAccessError, path.path);
}

bool host_open_lock_file_quietly(const HostPath& path, const Text& guarded_name,
                                 HostFile* file, IfMissing if_missing) {
  // As many tries as host_open_lock_file gives a lock file made meanwhile.
  constexpr int kMaxAttempts = 4;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    long descriptor = open_lock_entry(path);
    if (descriptor < 0 && errno == ENOENT) {
      const HostPath guarded = host_sibling(path, guarded_name);
      if (if_missing != IfMissing::make || !may_make_lock_file(guarded)) {
        return false;
      }
      descriptor = make_lock_file(path, guarded);
      if (descriptor < 0 && errno == EEXIST) continue;
    }
    return descriptor >= 0 && hold_lock_file(descriptor, path.path, file) == 0;
  }
  return false;
}

bool host_try_lock_byte(const HostFile& file, int byte, FileLock kind) {
  HostResult locked;
  do {
    locked = host_system().try_lock(file.descriptor, byte, kind);
  } while (locked.error == EINTR);
  return !locked.failed();
}

void set_lock_wait_limit(int milliseconds) {
  host_state().lock_wait = std::chrono::milliseconds(milliseconds);
}

LockDeadline lock_deadline() {
  return std::chrono::steady_clock::now() + host_state().lock_wait;
}

}  // namespace marl
