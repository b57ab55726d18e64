#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "base/host_file.h"
#include "run/errors.h"

namespace marl {
namespace {

constexpr unsigned bit(HostCall call) {
  return 1u << static_cast<unsigned>(call);
}
constexpr unsigned bit(FileUse use) { return 1u << static_cast<unsigned>(use); }
constexpr unsigned kAny = 0;

// errno to the system's numbered errors. The first row that matches wins; a
// row matches the calls and uses in its masks (kAny: all). Errors that no
// row names get the number that the system gives to an unexplained refusal
// of that kind of call (other_refusal below).
struct ErrorRule {
  int error;
  unsigned calls;
  unsigned uses;
  int number;
};

constexpr ErrorRule kErrorTable[] = {
    {ENOENT, kAny, bit(FileUse::text_reading), kFileNotFound},
    {ENOENT, bit(HostCall::rename) | bit(HostCall::remove), kAny,
     kFileNotFound},
    {ENOENT, kAny, kAny, kPathNotFound},
    {ENOTDIR, kAny, kAny, kPathNotFound},
    {EACCES, kAny, kAny, kPathFileAccessError},
    {EPERM, kAny, kAny, kPathFileAccessError},
    {EISDIR, kAny, kAny, kPathFileAccessError},
    {EROFS, kAny, kAny, kPermissionDenied},
    {EWOULDBLOCK, kAny, kAny, kPermissionDenied},
    {EAGAIN, kAny, kAny, kPermissionDenied},
    {ENOLCK, kAny, kAny, kPermissionDenied},
    {ETXTBSY, kAny, kAny, kPermissionDenied},
    // No room for one more directory entry or inode.
    {ENOSPC, bit(HostCall::create), kAny, kTooManyFiles},
    {EDQUOT, bit(HostCall::create), kAny, kTooManyFiles},
    {ENOSPC, kAny, kAny, kDiskFull},
    {EDQUOT, kAny, kAny, kDiskFull},
    {EFBIG, kAny, kAny, kDiskFull},
    {EMFILE, kAny, kAny, kTooManyFiles},
    {ENFILE, kAny, kAny, kTooManyFiles},
    {ENAMETOOLONG, kAny, kAny, kBadFileName},
    {ENXIO, kAny, kAny, kDeviceUnavailable},
    {ENODEV, kAny, kAny, kDeviceUnavailable},
    {EIO, kAny, kAny, kDeviceIoError},
};

int other_refusal(HostCall call, FileUse use) {
  bool opening = call == HostCall::open || call == HostCall::create;
  bool transfer = call == HostCall::read || call == HostCall::write;
  switch (use) {
    case FileUse::text_reading:
      return opening ? kFileNotFound : kDeviceIoError;
    case FileUse::text_writing:
      return opening ? kTooManyFiles : kDeviceIoError;
    case FileUse::text_appending:
      return opening ? kPathFileAccessError : kDeviceIoError;
    case FileUse::record:
      return opening || transfer ? kPathFileAccessError : kDeviceIoError;
    case FileUse::other:
      break;
  }
  return kDeviceIoError;
}

[[noreturn]] void raise_host_error(int error, HostCall call, FileUse use) {
  raise_error(host_error_number(error, call, use));
}

// Fault injection.
struct PendingFailure {
  HostCall call;
  int remaining;
  int error;
  long partial_bytes;
};

std::vector<PendingFailure> g_failures;
int g_calls_to_crash = 0;
// Indexed by HostCall, which has fewer kinds than bit() has bits.
int g_calls_made[32] = {};

std::optional<PendingFailure> injected_failure(HostCall call) {
  ++g_calls_made[static_cast<unsigned>(call)];
  if (g_calls_to_crash > 0 && --g_calls_to_crash == 0) raise(SIGKILL);
  std::optional<PendingFailure> fired;
  for (auto it = g_failures.begin(); it != g_failures.end();) {
    if (it->call != call) {
      ++it;
    } else if (it->remaining <= 1 && !fired) {
      fired = *it;
      it = g_failures.erase(it);
    } else {
      if (it->remaining > 1) --it->remaining;
      ++it;
    }
  }
  return fired;
}

// Runs a system call, or fails it as a test asked; -1 with errno set on
// failure.
template <typename Call>
long host_call(HostCall call, Call&& run) {
  if (std::optional<PendingFailure> failure = injected_failure(call)) {
    errno = failure->error;
    return -1;
  }
  return static_cast<long>(run());
}

// The same for a call that takes effect whatever it reports, as close
// releases its descriptor: a failure asked for is reported after the call.
template <typename Call>
long host_call_done(HostCall call, Call&& run) {
  std::optional<PendingFailure> failure = injected_failure(call);
  long result = static_cast<long>(run());
  if (!failure) return result;
  errno = failure->error;
  return -1;
}

// A write that a test wants done in part: writes the first partial_bytes and
// makes the next write fail.
template <typename Write>
long host_write_call(std::size_t n, Write&& write) {
  std::optional<PendingFailure> failure = injected_failure(HostCall::write);
  if (!failure) return static_cast<long>(write(n));
  if (failure->partial_bytes <= 0) {
    errno = failure->error;
    return -1;
  }
  std::size_t partial = static_cast<std::size_t>(failure->partial_bytes);
  std::size_t room = partial > n ? partial - n : 0;
  g_failures.insert(g_failures.begin(),
                    PendingFailure{HostCall::write, 1, failure->error,
                                   static_cast<long>(room)});
  return static_cast<long>(write(partial < n ? partial : n));
}

bool stops_write(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

FileIdentity identity_of(const struct stat& status) {
  return FileIdentity{static_cast<uint64_t>(status.st_dev),
                      static_cast<uint64_t>(status.st_ino)};
}

// The entry of directory whose upper-case form is part: the one spelt in
// upper case if there is one, else the lowest in byte order. When the
// directory cannot be listed, part itself (the open then decides).
std::optional<std::string> matching_entry(const std::string& directory,
                                          const Text& part) {
  // The upper-case spelling wins anyway: a board directory of thousands of
  // files is listed only when it is not there.
  struct stat status;
  std::string exact = directory == "." ? part : directory + part;
  if (lstat(exact.c_str(), &status) == 0) return part;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return part;
  std::optional<std::string> best;
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || upper_case(name) != part) continue;
    if (name == part) {
      best = name;
      break;
    }
    if (!best || name < *best) best = name;
  }
  closedir(listing);
  return best;
}

std::chrono::milliseconds g_lock_wait{kDefaultLockWaitMilliseconds};

}  // namespace

int host_error_number(int error, HostCall call, FileUse use) {
  for (const ErrorRule& rule : kErrorTable) {
    if (rule.error == error && (rule.calls == kAny || rule.calls & bit(call)) &&
        (rule.uses == kAny || rule.uses & bit(use))) {
      return rule.number;
    }
  }
  return other_refusal(call, use);
}

int current_directory_depth() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return 0;
    buffer.resize(buffer.size() * 2);
  }
  std::string path = buffer.data();
  int depth = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/' && (i == 0 || path[i - 1] == '/')) ++depth;
  }
  return depth;
}

HostPath find_host_path(const DosName& name) {
  HostPath found;
  if (name.device == DosDevice::null) return HostPath{"/dev/null", true, true};
  if (name.device == DosDevice::console) {
    return HostPath{"/dev/tty", true, true};
  }
  std::string path = name.absolute ? "/" : "";
  for (int i = 0; i < name.parent_steps; ++i) path += "../";
  for (std::size_t i = 0; i < name.parts.size(); ++i) {
    std::string directory = path.empty() ? "." : path;
    std::optional<std::string> entry = matching_entry(directory, name.parts[i]);
    bool last = i + 1 == name.parts.size();
    if (!entry && !last) raise_error(kPathNotFound);
    path += entry ? *entry : name.parts[i];
    if (!last) path += "/";
  }
  if (path.empty()) path.push_back('.');
  struct stat status;
  found.path = path;
  found.exists = stat(path.c_str(), &status) == 0;
  return found;
}

bool host_identity(const HostPath& path, FileIdentity* identity,
                   bool follow_link) {
  struct stat status;
  int result = follow_link ? stat(path.path.c_str(), &status)
                           : lstat(path.path.c_str(), &status);
  if (result != 0) return false;
  *identity = identity_of(status);
  return true;
}

HostOpen host_open(const HostPath& path, HostAccess access, FileUse use,
                   bool access_fallback) {
  // Without blocking: a FIFO opens at once (or, for writing with nobody
  // reading, fails with ENXIO) and is then refused below.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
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
    // A FIFO without a reader, a socket, a device without its driver.
    if (!path.device && (error == ENXIO || error == ENODEV)) {
      raise_error(kPathFileAccessError);
    }
    raise_host_error(error, HostCall::open, use);
  }
  result.file.descriptor = static_cast<int>(descriptor);
  struct stat status;
  if (fstat(result.file.descriptor, &status) != 0) {
    int error = errno;
    ::close(result.file.descriptor);
    raise_host_error(error, HostCall::open, use);
  }
  if (!S_ISREG(status.st_mode) && !path.device) {
    ::close(result.file.descriptor);
    raise_error(kPathFileAccessError);
  }
  // Reads and writes wait as on any file from here on.
  int status_flags = fcntl(result.file.descriptor, F_GETFL);
  if (status_flags < 0 ||
      fcntl(result.file.descriptor, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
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
  if (fstat(static_cast<int>(descriptor), &status) != 0) {
    int error = errno;
    ::close(static_cast<int>(descriptor));
    raise_host_error(error, HostCall::create, use);
  }
  file->descriptor = static_cast<int>(descriptor);
  file->regular = true;
  file->identity = identity_of(status);
  return true;
}

HostFile host_create_fresh(const HostPath& path, FileUse use) {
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
  }
  return file;
}

namespace {

// Where permissions and attributes are copied from: an open file, or a name
// (the file at the end of its links, so the calls that do not follow links
// read the file itself).
struct AttributeSource {
  int descriptor = -1;
  const char* path = nullptr;

  long status(struct stat* status) const {
    return descriptor >= 0 ? ::fstat(descriptor, status)
                           : ::lstat(path, status);
  }
  long list(char* names, std::size_t size) const {
    return descriptor >= 0 ? ::flistxattr(descriptor, names, size)
                           : ::llistxattr(path, names, size);
  }
  long get(const char* name, void* value, std::size_t size) const {
    return descriptor >= 0 ? ::fgetxattr(descriptor, name, value, size)
                           : ::lgetxattr(path, name, value, size);
  }
};

// Reads a list or a value whose size may change between asking and reading.
// With unsupported, a file system that keeps no attributes reads as none.
template <typename Read>
std::vector<char> read_sized(Read&& read, FileUse use,
                             bool* unsupported = nullptr) {
  for (;;) {
    long size =
        host_call(HostCall::attributes, [&] { return read(nullptr, 0); });
    if (size < 0 && errno == ENOTSUP && unsupported != nullptr) {
      *unsupported = true;
      return {};
    }
    if (size < 0) raise_host_error(errno, HostCall::attributes, use);
    std::vector<char> bytes(static_cast<std::size_t>(size));
    if (size == 0) return bytes;
    long got = host_call(HostCall::attributes,
                         [&] { return read(bytes.data(), bytes.size()); });
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) raise_host_error(errno, HostCall::attributes, use);
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }
}

// Every extended attribute, the POSIX ACL (system.posix_acl_access) among
// them. Set after the mode: the ACL carries the group bits as its mask.
void copy_extended_attributes(const AttributeSource& model,
                              const HostFile& file, FileUse use) {
  bool unsupported = false;
  std::vector<char> names = read_sized(
      [&](char* buffer, std::size_t size) { return model.list(buffer, size); },
      use, &unsupported);
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    std::vector<char> value = read_sized(
        [&](char* buffer, std::size_t size) {
          return model.get(name, buffer, size);
        },
        use);
    if (host_call(HostCall::attributes, [&] {
          return ::fsetxattr(file.descriptor, name, value.data(), value.size(),
                             0);
        }) != 0) {
      raise_host_error(errno, HostCall::attributes, use);
    }
  }
}

void take_access(const AttributeSource& model, const HostFile& file,
                 FileUse use) {
  struct stat status;
  if (host_call(HostCall::attributes, [&] { return model.status(&status); }) !=
      0) {
    raise_host_error(errno, HostCall::attributes, use);
  }
  // The owner first: changing it may clear the set-id bits again.
  if (host_call(HostCall::attributes, [&] {
        return ::fchown(file.descriptor, status.st_uid, status.st_gid);
      }) != 0) {
    // Not ours to give away: keep our user, try the group alone.
    if (host_call(HostCall::attributes, [&] {
          return ::fchown(file.descriptor, static_cast<uid_t>(-1),
                          status.st_gid);
        }) != 0) {
      // Stays in the user's own group.
    }
  }
  if (host_call(HostCall::attributes, [&] {
        return ::fchmod(file.descriptor, status.st_mode & 07777);
      }) != 0) {
    raise_host_error(errno, HostCall::attributes, use);
  }
  copy_extended_attributes(model, file, use);
}

}  // namespace

void host_take_access_of(const HostFile& model, const HostFile& file,
                         FileUse use) {
  take_access(AttributeSource{model.descriptor, nullptr}, file, use);
}

void host_take_access_of(const HostPath& model, const HostFile& file,
                         FileUse use) {
  take_access(AttributeSource{-1, model.path.c_str()}, file, use);
}

HostPath host_link_end(const HostPath& path) {
  // As many links in a row as the kernel follows.
  constexpr int kMaxLinks = 40;
  std::string at = path.path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat status;
    if (::lstat(at.c_str(), &status) != 0) {
      // Nothing there yet (or nothing to see): the open that follows decides.
      return HostPath{at, false};
    }
    if (!S_ISLNK(status.st_mode)) return HostPath{at, true};
    if (status.st_uid != ::geteuid() && status.st_uid != 0) {
      raise_error(kPathFileAccessError);
    }
    std::vector<char> target(static_cast<std::size_t>(status.st_size) + 256);
    ssize_t length = ::readlink(at.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) == target.size()) {
      raise_error(kPathFileAccessError);
    }
    std::string next(target.data(), static_cast<std::size_t>(length));
    std::size_t slash = at.rfind('/');
    if (next.empty() || next[0] == '/' || slash == std::string::npos) {
      at = next;
    } else {
      at = at.substr(0, slash + 1) + next;
    }
  }
  raise_error(kPathFileAccessError);
}

HostPath host_sibling(const HostPath& file, const Text& name) {
  std::size_t slash = file.path.rfind('/');
  std::string directory = slash == std::string::npos
                              ? std::string(".")
                              : file.path.substr(0, slash + 1);
  std::optional<std::string> entry = matching_entry(directory, name);
  std::string path =
      (directory == "." ? std::string() : directory) + (entry ? *entry : name);
  struct stat status;
  return HostPath{path, ::lstat(path.c_str(), &status) == 0};
}

bool host_plain_file(const HostPath& path) {
  struct stat status;
  return ::lstat(path.path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

uint64_t host_link_count(const HostFile& file) {
  struct stat status;
  if (::fstat(file.descriptor, &status) != 0) {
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
                [&] { return fstat(file.descriptor, &status); }) != 0) {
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

void set_lock_wait_limit(int milliseconds) {
  g_lock_wait = std::chrono::milliseconds(milliseconds);
}

LockDeadline lock_deadline() {
  return std::chrono::steady_clock::now() + g_lock_wait;
}

namespace {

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
  bool locked = ::flock(descriptor, operation) == 0;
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

void fail_host_call(HostCall call, int nth, int error, long partial_bytes) {
  g_failures.push_back(PendingFailure{call, nth, error, partial_bytes});
}

void clear_host_failures() {
  g_failures.clear();
  g_calls_to_crash = 0;
  for (int& made : g_calls_made) made = 0;
}

int host_calls_made(HostCall call) {
  return g_calls_made[static_cast<unsigned>(call)];
}

void crash_at_host_call(int nth) { g_calls_to_crash = nth; }

// The interpreter helpers turn failures into its answers: they run where DOS
// would run a separate program, whose failures never reach this system's
// error handling.

namespace {

// How the interpreter words a name it could not use: DOS says a name that
// leads nowhere is not found.
FileOutcome outcome_of_error(int number) {
  bool missing = number == kFileNotFound || number == kPathNotFound ||
                 number == kBadFileName;
  return missing ? FileOutcome::not_found : FileOutcome::failed;
}

}  // namespace

FileOutcome remove_named_file(const Text& name) {
  try {
    DosName resolved = resolve_file_name(name, current_directory_depth());
    if (resolved.device != DosDevice::none || resolved.parts.empty()) {
      return FileOutcome::failed;
    }
    HostPath path = find_host_path(resolved);
    if (!path.exists) return FileOutcome::not_found;
    host_remove(path);
    return FileOutcome::done;
  } catch (const RunError& error) {
    return outcome_of_error(error.number);
  }
}

FileOutcome rename_named_file(const Text& from, const Text& to) {
  try {
    int depth = current_directory_depth();
    DosName source = resolve_file_name(from, depth);
    DosName target_name = resolve_file_name(to, depth);
    if (source.device != DosDevice::none || source.parts.empty() ||
        target_name.device != DosDevice::none || target_name.absolute ||
        target_name.parent_steps != 0 || target_name.parts.size() != 1) {
      return FileOutcome::failed;
    }
    DosName target = source;
    target.parts.back() = target_name.parts[0];
    HostPath source_path = find_host_path(source);
    if (!source_path.exists) return FileOutcome::not_found;
    HostPath target_path = find_host_path(target);
    if (target_path.exists) return FileOutcome::exists;
    host_rename(source_path, target_path);
    return FileOutcome::done;
  } catch (const RunError& error) {
    return outcome_of_error(error.number);
  }
}

FileOutcome write_named_file(const Text& name, const Text& bytes) {
  HostFile file;
  try {
    DosName resolved = resolve_file_name(name, current_directory_depth());
    HostPath path = find_host_path(resolved);
    HostOpen open =
        host_open(path, HostAccess::write_only, FileUse::other, false);
    if (open.outcome == OpenOutcome::missing) {
      host_create(path, FileUse::other);
      open = host_open(path, HostAccess::write_only, FileUse::other, false);
      if (open.outcome != OpenOutcome::opened) return FileOutcome::failed;
    }
    file = open.file;
    host_truncate(file, 0, FileUse::other);
    std::size_t wrote =
        host_write(file, reinterpret_cast<const uint8_t*>(bytes.data()),
                   bytes.size(), FileUse::other);
    host_close(file, FileUse::other);
    return wrote == bytes.size() ? FileOutcome::done : FileOutcome::failed;
  } catch (const RunError&) {
    try {
      host_close(file, FileUse::other);
    } catch (const RunError&) {
      // Already failed.
    }
    return FileOutcome::failed;
  }
}

}  // namespace marl
