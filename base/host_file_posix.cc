// The file calls: open, create, read, write, size, sync, close, rename and
// remove, each through the fault hook.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/host_call.h"
#include "base/host_file.h"
#include "run/errors.h"

namespace marl {

void apply_host_fault(const HostFault& fault) {
  if (fault.kind == HostFault::Kind::crash) ::raise(SIGKILL);
  errno = fault.error;
}

namespace {

bool stops_write(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

FileIdentity identity_of(const struct stat& status) {
  return FileIdentity{static_cast<uint64_t>(status.st_dev),
                      static_cast<uint64_t>(status.st_ino)};
}

// The status of the open file.
long file_status(int descriptor, struct stat* status) {
  return host_call(HostCall::status,
                   [&] { return ::fstat(descriptor, status); });
}

}  // namespace

bool host_identity(const HostPath& path, FileIdentity* identity,
                   bool follow_link) {
  struct stat status;
  if (host_call(HostCall::status, [&] {
        return follow_link ? ::stat(path.path.c_str(), &status)
                           : ::lstat(path.path.c_str(), &status);
      }) != 0) {
    return false;
  }
  *identity = identity_of(status);
  return true;
}

HostOpen host_open(const HostPath& path, HostAccess access, FileUse use,
                   bool access_fallback, bool follow_link) {
  // Without blocking: a FIFO opens at once (or, for writing with nobody
  // reading, fails with ENXIO) and is then refused below.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (!follow_link && !path.device) flags |= O_NOFOLLOW;
  if (access == HostAccess::read_write) flags |= O_RDWR;
  if (access == HostAccess::write_only) flags |= O_WRONLY;
  if (access == HostAccess::read_only) flags |= O_RDONLY;
  long descriptor;
  do {
    descriptor = host_call(HostCall::open,
                           [&] { return ::open(path.path.c_str(), flags); });
  } while (descriptor < 0 && errno == EINTR);
  HostOpen result;
  if (descriptor < 0) {
    int error = errno;
    if (error == ENOENT) {
      result.outcome = OpenOutcome::missing;
      return result;
    }
    if (access_fallback &&
        (error == EACCES || error == EPERM || error == EROFS)) {
      result.outcome = OpenOutcome::no_access;
      return result;
    }
    // A FIFO without a reader, a socket, a device without its driver, a
    // link where none may be.
    if (!path.device && (error == ENXIO || error == ENODEV ||
                         (!follow_link && error == ELOOP))) {
      raise_error(kPathFileAccessError);
    }
    raise_host_error(error, HostCall::open, use);
  }
  result.file.descriptor = static_cast<int>(descriptor);
  struct stat status;
  if (file_status(result.file.descriptor, &status) != 0) {
    int error = errno;
    ::close(result.file.descriptor);
    raise_host_error(error, HostCall::open, use);
  }
  if (!S_ISREG(status.st_mode) && !path.device) {
    ::close(result.file.descriptor);
    raise_error(kPathFileAccessError);
  }
  // Reads and writes wait as on any file from here on.
  long status_flags = host_call(HostCall::status, [&] {
    return ::fcntl(result.file.descriptor, F_GETFL);
  });
  if (status_flags < 0 || host_call(HostCall::status, [&] {
                            return ::fcntl(
                                result.file.descriptor, F_SETFL,
                                static_cast<int>(status_flags) & ~O_NONBLOCK);
                          }) != 0) {
    int error = errno;
    ::close(result.file.descriptor);
    raise_host_error(error, HostCall::open, use);
  }
  result.file.regular = S_ISREG(status.st_mode);
  result.file.identity = identity_of(status);
  return result;
}

void host_create(const HostPath& path, FileUse use) {
  long descriptor;
  do {
    descriptor = host_call(HostCall::create, [&] {
      return ::open(path.path.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    });
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    if (errno == EEXIST) return;
    raise_host_error(errno, HostCall::create, use);
  }
  ::close(static_cast<int>(descriptor));
}

bool host_create_new(const HostPath& path, FileUse use, HostFile* file) {
  long descriptor;
  do {
    descriptor = host_call(HostCall::create, [&] {
      return ::open(
          path.path.c_str(),
          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    });
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    if (errno == EEXIST) return false;
    raise_host_error(errno, HostCall::create, use);
  }
  struct stat status;
  if (file_status(static_cast<int>(descriptor), &status) != 0) {
    int error = errno;
    ::close(static_cast<int>(descriptor));
    raise_host_error(error, HostCall::create, use);
  }
  file->descriptor = static_cast<int>(descriptor);
  file->regular = true;
  file->identity = identity_of(status);
  return true;
}

HostFile host_create_fresh(HostPath& path, FileUse use) {
  // Tries before giving up on a name that another process keeps making.
  constexpr int kMaxAttempts = 4;
  HostFile file;
  for (int attempt = 1; !host_create_new(path, use, &file); ++attempt) {
    if (attempt == kMaxAttempts) raise_error(kPathFileAccessError);
    try {
      host_remove(path);
    } catch (const RunError& error) {
      if (error.number != kFileNotFound) throw;
    }
    // What had the name is gone: the new file is named as new files are.
    const std::size_t slash = path.path.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    path.path = path.path.substr(0, name) + upper_case(path.path.substr(name));
  }
  return file;
}

uint64_t host_link_count(const HostFile& file) {
  struct stat status;
  if (file_status(file.descriptor, &status) != 0) {
    raise_host_error(errno, HostCall::size, FileUse::record);
  }
  return static_cast<uint64_t>(status.st_nlink);
}

void host_close(HostFile& file, FileUse use) {
  if (file.descriptor < 0) return;
  int descriptor = file.descriptor;
  file.descriptor = -1;
  // The descriptor is gone whatever close reports, EINTR included.
  if (host_call_done(HostCall::close, [&] { return ::close(descriptor); }) !=
          0 &&
      errno != EINTR && use != FileUse::text_reading) {
    raise_host_error(errno, HostCall::close, use);
  }
}

uint64_t host_size(const HostFile& file, FileUse use) {
  struct stat status;
  if (host_call(HostCall::size,
                [&] { return ::fstat(file.descriptor, &status); }) != 0) {
    raise_host_error(errno, HostCall::size, use);
  }
  return static_cast<uint64_t>(status.st_size);
}

std::size_t host_read(const HostFile& file, uint8_t* buffer, std::size_t n,
                      FileUse use) {
  long got;
  do {
    got = host_call(HostCall::read,
                    [&] { return ::read(file.descriptor, buffer, n); });
  } while (got < 0 && errno == EINTR);
  if (got < 0) raise_host_error(errno, HostCall::read, use);
  return static_cast<std::size_t>(got);
}

std::size_t host_read_at(const HostFile& file, uint8_t* buffer, std::size_t n,
                         uint64_t position, FileUse use) {
  std::size_t done = 0;
  while (done < n) {
    long got = host_call(HostCall::read, [&] {
      return ::pread(file.descriptor, buffer + done, n - done,
                     static_cast<off_t>(position + done));
    });
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) raise_host_error(errno, HostCall::read, use);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

namespace {

// Whether the process may write a regular file up to byte end: the kernel
// takes a write only up to the file size limit and gives back the rest.
bool within_size_limit(const HostFile& file, uint64_t end) {
  if (!file.regular) return true;
  rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return true;
  return limit.rlim_cur == RLIM_INFINITY || end <= limit.rlim_cur;
}

// position < 0: at the file's current position.
std::size_t write_all(const HostFile& file, const uint8_t* bytes, std::size_t n,
                      int64_t position, FileUse use) {
  // A write inside the file would leave a torn record behind: whole or not
  // at all. A write at the end is cut back by its caller.
  if (position >= 0 && !within_size_limit(file, position + n)) return 0;
  std::size_t done = 0;
  while (done < n) {
    long wrote = host_write_call(n - done, [&](std::size_t count) {
      return position < 0 ? ::write(file.descriptor, bytes + done, count)
                          : ::pwrite(file.descriptor, bytes + done, count,
                                     static_cast<off_t>(position + done));
    });
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      if (done > 0 || stops_write(errno)) break;
      raise_host_error(errno, HostCall::write, use);
    }
    if (wrote == 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  return done;
}

}  // namespace

std::size_t host_write(const HostFile& file, const uint8_t* bytes,
                       std::size_t n, FileUse use) {
  return write_all(file, bytes, n, -1, use);
}

std::size_t host_write_at(const HostFile& file, const uint8_t* bytes,
                          std::size_t n, uint64_t position, FileUse use) {
  return write_all(file, bytes, n, static_cast<int64_t>(position), use);
}

void host_seek(const HostFile& file, uint64_t position, FileUse use) {
  if (host_call(HostCall::seek, [&] {
        return ::lseek(file.descriptor, static_cast<off_t>(position), SEEK_SET);
      }) < 0) {
    raise_host_error(errno, HostCall::seek, use);
  }
}

void host_truncate(const HostFile& file, uint64_t length, FileUse use) {
  if (!file.regular) return;
  long result;
  do {
    result = host_call(HostCall::truncate, [&] {
      return ::ftruncate(file.descriptor, static_cast<off_t>(length));
    });
  } while (result != 0 && errno == EINTR);
  if (result != 0) raise_host_error(errno, HostCall::truncate, use);
}

void host_sync(const HostFile& file, FileUse use) {
  if (!file.regular) return;
  if (host_call(HostCall::sync, [&] { return ::fsync(file.descriptor); }) !=
      0) {
    raise_host_error(errno, HostCall::sync, use);
  }
}

bool host_names_file(const HostPath& path, const HostFile& file) {
  FileIdentity now;
  return host_identity(path, &now) && now == file.identity;
}

void host_rename(const HostPath& from, const HostPath& to) {
  if (host_call(HostCall::rename, [&] {
        return ::rename(from.path.c_str(), to.path.c_str());
      }) != 0) {
    raise_host_error(errno, HostCall::rename, FileUse::other);
  }
}

void host_remove(const HostPath& path) {
  if (host_call(HostCall::remove,
                [&] { return ::unlink(path.path.c_str()); }) != 0) {
    raise_host_error(errno, HostCall::remove, FileUse::other);
  }
}

void host_discard(const HostPath& path) {
  try {
    host_remove(path);
  } catch (const RunError&) {
    // Gone already, or made afresh next time all the same.
  }
}

void host_sync_directory(const HostPath& path) {
  std::size_t slash = path.path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? std::string(".")
                                 : path.path.substr(0, slash == 0 ? 1 : slash);
  long descriptor;
  do {
    descriptor = host_call(HostCall::open, [&] {
      return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    });
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) raise_host_error(errno, HostCall::open, FileUse::other);
  int fd = static_cast<int>(descriptor);
  long synced = host_call(HostCall::sync, [&] { return ::fsync(fd); });
  int error = errno;
  ::close(fd);
  // Some file systems cannot sync a directory; the rename stands all the same.
  if (synced != 0 && error != EINVAL && error != ENOTSUP) {
    raise_host_error(error, HostCall::sync, FileUse::other);
  }
}

void ignore_file_size_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace marl
