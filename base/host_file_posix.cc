// The file calls: open, create, read, write, size, sync, close, rename and
// remove, each through the fault hook.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/host_file.h"
#include "base/host_state.h"
#include "base/host_system.h"
#include "base/host_walk.h"
#include "errors/errors.h"

namespace marl {

HostFile::HostFile(HostFile&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)),
      regular(other.regular),
      identity(other.identity),
      path(std::move(other.path)) {}

HostFile& HostFile::operator=(HostFile&& other) noexcept {
  if (this != &other) {
    release();
    descriptor = std::exchange(other.descriptor, -1);
    regular = other.regular;
    identity = other.identity;
    path = std::move(other.path);
  }
  return *this;
}

void HostFile::release() {
  if (descriptor < 0) return;
  host_system().release(std::exchange(descriptor, -1));
}

namespace {

bool stops_write(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// The status of the open file.
long file_status(int descriptor, struct stat* status) {
  return host_walk::status_of(descriptor, status);
}

}  // namespace

bool host_identity(const HostPath& path, FileIdentity* identity,
                   AtLink at_link) {
  struct stat status;
  if (host_walk::status_at(
          host_walk::directory_of(path), host_walk::entry_of(path),
          at_link == AtLink::follow ? 0 : AT_SYMLINK_NOFOLLOW, &status) != 0) {
    return false;
  }
  *identity = host_walk::identity_of(status);
  return true;
}

HostOpen host_open(const HostPath& path, HostAccess access, FileUse use,
                   OnRefusal on_refusal, AtLink at_link) {
  const bool follow_link = at_link == AtLink::follow;
  // Without blocking: a FIFO opens at once (or, for writing with nobody
  // reading, fails with ENXIO) and is then refused below.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (!path.device) flags |= O_NOFOLLOW;
  if (access == HostAccess::read_write) flags |= O_RDWR;
  if (access == HostAccess::write_only) flags |= O_WRONLY;
  if (access == HostAccess::read_only) flags |= O_RDONLY;
  HostPath at = path;
  int links = 0;
  long descriptor;
  for (;;) {
    descriptor = host_walk::open_at(HostCall::open, host_walk::directory_of(at),
                                    host_walk::entry_of(at), flags);
    if (descriptor >= 0 || errno != ELOOP || !follow_link || path.device) {
      break;
    }
    // A link: followed under the rule, from the link itself. One that is
    // no link when looked at is refused as the open was.
    if (!host_walk::follow_link(at, links)) {
      errno = ELOOP;
      break;
    }
  }
  HostOpen result;
  if (descriptor < 0) {
    int error = errno;
    if (error == ENOENT) {
      result.outcome = OpenOutcome::missing;
      return result;
    }
    if (on_refusal == OnRefusal::give_back &&
        (error == EACCES || error == EPERM || error == EROFS)) {
      result.outcome = OpenOutcome::no_access;
      return result;
    }
    // A FIFO without a reader, a socket, a device without its driver, a
    // link where none may be.
    if (!path.device && (error == ENXIO || error == ENODEV ||
                         (!follow_link && error == ELOOP))) {
      raise_file_error(kPathFileAccessError, path.path);
    }
    raise_host_error(error, HostCall::open, use, path.path);
  }
  result.file.descriptor = static_cast<int>(descriptor);
  result.file.path = path.path;
  struct stat status;
  if (file_status(result.file.descriptor, &status) != 0) {
    raise_host_error(errno, HostCall::open, use, path.path);
  }
  // A device of its own (NUL, CON) is no file of anyone's.
  if (!path.device && !host_walk::usable_file(status)) {
    raise_file_error(kPathFileAccessError, path.path);
  }
  // A device waits on reads and writes from here on, as a file does anyway.
  if (!S_ISREG(status.st_mode)) {
    HostSystem& system = host_system();
    const HostResult status_flags = system.flags(result.file.descriptor);
    const HostResult blocking =
        status_flags.failed()
            ? status_flags
            : system.set_flags(
                  result.file.descriptor,
                  static_cast<int>(status_flags.value) & ~O_NONBLOCK);
    if (blocking.failed()) {
      raise_host_error(blocking.error, HostCall::open, use, path.path);
    }
  }
  result.file.regular = S_ISREG(status.st_mode);
  result.file.identity = host_walk::identity_of(status);
  return result;
}

namespace {

// A new file made exclusively at path (nothing already there is opened, a
// link included): its descriptor, or -1 with errno. The register (a record
// file) is written by every node; any other file marl makes (a bulletin,
// a list) is written by the compile run alone, so its maker alone may
// write it. With maker_only (the lists), nobody else may even read it.
long create_exclusively(const HostPath& path, int access, FileUse use,
                        NewFile new_file = NewFile::as_directory) {
  const bool maker_only = new_file == NewFile::maker_only;
  const long descriptor = host_walk::open_at(
      HostCall::create, host_walk::directory_of(path),
      host_walk::entry_of(path),
      access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
      maker_only ? 0600 : 0666);
  if (descriptor >= 0 && !maker_only) {
    const bool shared = use == FileUse::record;
    if (!shared) {
      host_walk::withhold_writes_from_others(static_cast<int>(descriptor));
    }
    host_walk::take_directory_group(static_cast<int>(descriptor),
                                    host_walk::directory_of(path), shared);
  }
  return descriptor;
}

// The directory that holds path, as the sysop knows it: "text" of
// "text/DOORS.ANS", "." for a name in the current directory.
std::string shown_directory(const HostPath& path) {
  std::string directory = host_walk::shown_directory_of(path);
  if (directory.size() > 1) directory.pop_back();
  return directory.empty() ? std::string(".") : directory;
}

// A new file at path refused: a directory whose permission bits keep the
// user from making it is named, with why and, where it is sure, the fix;
// any other refusal names the file, as shown.
[[noreturn]] void raise_create_refusal(int error, FileUse use,
                                       const HostPath& path,
                                       const std::string& shown) {
  RunError refusal{host_error_number(error, HostCall::create, use),
                   current_step(), shown};
  if (error == EACCES || error == EPERM) {
    RunError about_directory = refusal;
    about_directory.file = shown_directory(path);
    if (explain_write_refusal(host_walk::directory_of(path), "",
                              about_directory)) {
      throw about_directory;
    }
  }
  throw refusal;
}

}  // namespace

bool host_explain_write_refusal(const HostPath& path, RefusedBy refused_by,
                                RunError& error) {
  const bool its_directory = refused_by == RefusedBy::directory;
  if (its_directory) error.file = shown_directory(path);
  return explain_write_refusal(host_walk::directory_of(path),
                               its_directory ? "" : host_walk::entry_of(path),
                               error);
}

void host_create(const HostPath& path, FileUse use) {
  long descriptor = create_exclusively(path, O_WRONLY, use);
  if (descriptor < 0) {
    if (errno == EEXIST) return;
    raise_create_refusal(errno, use, path, path.path);
  }
  const host_walk::Held made(descriptor);
}

namespace {

// host_create_new, its errors naming the file as shown.
bool create_new(const HostPath& path, const std::string& shown, FileUse use,
                HostFile* file, NewFile access) {
  long descriptor = create_exclusively(path, O_RDWR, use, access);
  if (descriptor < 0) {
    if (errno == EEXIST) return false;
    raise_create_refusal(errno, use, path, shown);
  }
  HostFile made;
  made.descriptor = static_cast<int>(descriptor);
  made.path = path.path;
  struct stat status;
  if (file_status(made.descriptor, &status) != 0) {
    raise_host_error(errno, HostCall::create, use, shown);
  }
  made.identity = host_walk::identity_of(status);
  *file = std::move(made);
  return true;
}

}  // namespace

bool host_create_new(const HostPath& path, FileUse use, HostFile* file,
                     NewFile access) {
  return create_new(path, path.path, use, file, access);
}

HostFile host_create_fresh(HostPath& path, FileUse use, NewFile access) {
  // Tries before giving up on a name that another process keeps making.
  constexpr int kMaxAttempts = 4;
  HostFile file;
  for (int attempt = 1; !host_create_new(path, use, &file, access); ++attempt) {
    if (attempt == kMaxAttempts) {
      raise_file_error(kPathFileAccessError, path.path);
    }
    // Gone meanwhile is as good as removed.
    const HostResult removed = host_system().remove(
        host_walk::directory_of(path), host_walk::entry_of(path));
    if (removed.failed() && removed.error != ENOENT) {
      raise_host_error(removed.error, HostCall::remove, FileUse::other,
                       path.path);
    }
    // What had the name is gone: the new file is named as new files are.
    path.entry = upper_case(host_walk::entry_of(path));
    const std::string directory = host_walk::shown_directory_of(path);
    path.path = directory + upper_case(path.path.substr(directory.size()));
  }
  return file;
}

namespace {

// A number to make a unique name from: a different one at each call, hard
// to foresee from outside (the clock, the process, the call's place).
uint64_t unique_number() {
  uint64_t& counter = host_state().unique_names;
  uint64_t x =
      static_cast<uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<uint64_t>(::getpid()) << 32) ^
      reinterpret_cast<uintptr_t>(&counter) ^
      (++counter * 0x9E3779B97F4A7C15ULL);
  // splitmix64
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

constexpr char kDigits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 8;

// Whether entry is a unique name made for name: name, a dot, the suffix.
bool unique_name_of(const std::string& entry, const std::string& name) {
  if (entry.size() != name.size() + 1 + kSuffixLength ||
      entry.compare(0, name.size(), name) != 0 || entry[name.size()] != '.') {
    return false;
  }
  for (std::size_t i = name.size() + 1; i < entry.size(); ++i) {
    if (std::strchr(kDigits, entry[i]) == nullptr) return false;
  }
  return true;
}

// Removes the files left under unique names for name in directory by runs
// that ended before they were done (a crash, a power cut). A file still
// being written is locked by its writer and stays; nothing but a plain file
// is touched, and nothing is opened through a link.
void discard_leftovers(int directory, const std::string& name) {
  std::vector<std::string> leftovers;
  host_walk::list_directory(directory, [&](const char* entry) {
    if (unique_name_of(entry, name)) leftovers.push_back(entry);
    return true;
  });
  for (const std::string& leftover : leftovers) {
    long fd = host_walk::open_at(
        HostCall::open, directory, leftover.c_str(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    const host_walk::Held held(fd);
    struct stat status;
    if (file_status(static_cast<int>(fd), &status) == 0 &&
        S_ISREG(status.st_mode) &&
        !host_system().try_lock_whole(static_cast<int>(fd)).failed()) {
      host_system().remove(directory, leftover.c_str());
    }
  }
}

}  // namespace

HostFile host_create_unique(const HostPath& beside, HostPath& path,
                            FileUse use) {
  constexpr int kMaxAttempts = 100;
  const std::string name = host_walk::entry_of(beside);
  discard_leftovers(host_walk::directory_of(beside), name);
  const std::string shown_directory = host_walk::shown_directory_of(beside);
  HostFile file;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    uint64_t bits = unique_number();
    std::string suffix;
    for (std::size_t i = 0; i < kSuffixLength; ++i) {
      suffix.push_back(kDigits[bits % 62]);
      bits /= 62;
    }
    path = HostPath{};
    path.directory = beside.directory;
    path.entry = name + "." + suffix;
    path.path = shown_directory + path.entry;
    // Nobody knows the name of its own: errors name the file beside.
    if (!create_new(path, beside.path, use, &file, NewFile::as_directory)) {
      continue;
    }
    // Locked while it is being written, so that another run's clean-up
    // (discard_leftovers) leaves it alone; one that got to it first has it.
    FileIdentity now;
    const HostResult lock = host_system().try_lock_whole(file.descriptor);
    const bool locked = !lock.failed();
    const int error = lock.error;
    if (locked && host_identity(path, &now, AtLink::stop) &&
        now == file.identity) {
      return file;
    }
    file.release();
    host_discard(path);
    if (!locked && error != EWOULDBLOCK) {
      raise_host_error(error, HostCall::lock, use, beside.path);
    }
  }
  raise_file_error(kPathFileAccessError, beside.path);
}

bool host_owned_by_user_or_root(const HostFile& file) {
  struct stat status;
  if (file_status(file.descriptor, &status) != 0) {
    raise_host_error(errno, HostCall::status, FileUse::other, file.path);
  }
  return status.st_uid == ::geteuid() || status.st_uid == 0;
}

uint64_t host_link_count(const HostFile& file) {
  struct stat status;
  if (file_status(file.descriptor, &status) != 0) {
    raise_host_error(errno, HostCall::size, FileUse::record, file.path);
  }
  return static_cast<uint64_t>(status.st_nlink);
}

void host_close(HostFile& file, FileUse use) {
  if (file.descriptor < 0) return;
  int descriptor = file.descriptor;
  file.descriptor = -1;
  // The descriptor is gone whatever close reports, EINTR included.
  const HostResult closed = host_system().close(descriptor);
  if (closed.failed() && closed.error != EINTR &&
      use != FileUse::text_reading) {
    raise_host_error(closed.error, HostCall::close, use, file.path);
  }
}

void host_close_quietly(HostFile& file, FileUse) {
  if (file.descriptor < 0) return;
  // The caller's failure is the one to report: what close says is not.
  host_system().close(std::exchange(file.descriptor, -1));
}

uint64_t host_size(const HostFile& file, FileUse use) {
  struct stat status;
  if (const HostResult got = host_system().size(file.descriptor, &status);
      got.failed()) {
    raise_host_error(got.error, HostCall::size, use, file.path);
  }
  return static_cast<uint64_t>(status.st_size);
}

HostFile host_duplicate(const HostFile& file, FileUse use) {
  HostFile copy;
  copy.regular = file.regular;
  copy.identity = file.identity;
  copy.path = file.path;
  // No file system is asked: only a process out of descriptors fails it.
  const HostResult duplicate = host_system().duplicate(file.descriptor);
  if (duplicate.failed()) {
    raise_host_error(duplicate.error, HostCall::open, use, file.path);
  }
  copy.descriptor = static_cast<int>(duplicate.value);
  return copy;
}

bool host_has_hole(const HostFile& file, FileUse use) {
  // Not one of the calls a test makes fail: a query that fails shows no
  // hole, and the reads that follow report what is wrong with the file.
  (void)use;
  return host_system().has_hole(file.descriptor).value != 0;
}

std::size_t host_read(const HostFile& file, uint8_t* buffer, std::size_t n,
                      FileUse use) {
  HostResult got;
  do {
    got = host_system().read(file.descriptor, buffer, n);
  } while (got.error == EINTR);
  if (got.failed()) raise_host_error(got.error, HostCall::read, use, file.path);
  return static_cast<std::size_t>(got.value);
}

std::size_t host_read_at(const HostFile& file, uint8_t* buffer, std::size_t n,
                         uint64_t position, FileUse use) {
  std::size_t done = 0;
  while (done < n) {
    const HostResult got = host_system().read_at(file.descriptor, buffer + done,
                                                 n - done, position + done);
    if (got.error == EINTR) continue;
    if (got.failed()) {
      raise_host_error(got.error, HostCall::read, use, file.path);
    }
    if (got.value == 0) break;
    done += static_cast<std::size_t>(got.value);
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

// The files' write loop, under host_write and host_write_at: through the
// fault hooks and within the size limit, giving back how much went out (the
// terminal and the standard streams have a loop of their own, without
// either). position < 0: at the file's current position.
std::size_t write_file_bytes(const HostFile& file, const uint8_t* bytes,
                             std::size_t n, int64_t position, FileUse use) {
  // A write inside the file would leave a torn record behind: whole or not
  // at all. A write at the end is cut back by its caller.
  if (position >= 0 && !within_size_limit(file, position + n)) return 0;
  std::size_t done = 0;
  while (done < n) {
    const HostResult wrote =
        position < 0
            ? host_system().write(file.descriptor, bytes + done, n - done)
            : host_system().write_at(file.descriptor, bytes + done, n - done,
                                     static_cast<uint64_t>(position) + done);
    if (wrote.error == EINTR) continue;
    if (wrote.failed()) {
      if (done > 0 || stops_write(wrote.error)) break;
      raise_host_error(wrote.error, HostCall::write, use, file.path);
    }
    if (wrote.value == 0) break;
    done += static_cast<std::size_t>(wrote.value);
  }
  return done;
}

}  // namespace

std::size_t host_write(const HostFile& file, const uint8_t* bytes,
                       std::size_t n, FileUse use) {
  return write_file_bytes(file, bytes, n, -1, use);
}

std::size_t host_write_at(const HostFile& file, const uint8_t* bytes,
                          std::size_t n, uint64_t position, FileUse use) {
  return write_file_bytes(file, bytes, n, static_cast<int64_t>(position), use);
}

void host_seek(const HostFile& file, uint64_t position, FileUse use) {
  if (const HostResult sought = host_system().seek(file.descriptor, position);
      sought.failed()) {
    raise_host_error(sought.error, HostCall::seek, use, file.path);
  }
}

namespace {

// The error of cutting file back to length; 0 when it was done (or is a
// device, which is never cut).
int truncate_error(const HostFile& file, uint64_t length) {
  if (!file.regular) return 0;
  HostResult cut;
  do {
    cut = host_system().truncate(file.descriptor, length);
  } while (cut.error == EINTR);
  return cut.error;
}

}  // namespace

void host_truncate(const HostFile& file, uint64_t length, FileUse use) {
  if (const int error = truncate_error(file, length); error != 0) {
    raise_host_error(error, HostCall::truncate, use, file.path);
  }
}

void host_truncate_quietly(const HostFile& file, uint64_t length) {
  truncate_error(file, length);
}

void host_sync(const HostFile& file, FileUse use) {
  if (!file.regular) return;
  if (const HostResult synced = host_system().sync(file.descriptor);
      synced.failed()) {
    raise_host_error(synced.error, HostCall::sync, use, file.path);
  }
}

bool host_is_empty_file(const HostPath& path, const FileIdentity& identity) {
  struct stat status;
  return host_walk::status_at(host_walk::directory_of(path),
                              host_walk::entry_of(path), AT_SYMLINK_NOFOLLOW,
                              &status) == 0 &&
         S_ISREG(status.st_mode) && status.st_size == 0 &&
         host_walk::identity_of(status) == identity;
}

bool host_names_file(const HostPath& path, const HostFile& file) {
  FileIdentity now;
  return host_identity(path, &now) && now == file.identity;
}

namespace {

// The error of renaming from over to; 0 when it was done.
int rename_error(const HostPath& from, const HostPath& to) {
  return host_system()
      .rename(host_walk::directory_of(from), host_walk::entry_of(from),
              host_walk::directory_of(to), host_walk::entry_of(to))
      .error;
}

}  // namespace

void host_rename(const HostPath& from, const HostPath& to) {
  // A refusal is about the file replaced, a missing source about itself.
  if (const int error = rename_error(from, to); error != 0) {
    raise_host_error(error, HostCall::rename, FileUse::other,
                     error == ENOENT ? from.path : to.path);
  }
}

void host_rename(const HostPath& from, const HostPath& to,
                 const std::string& shown) {
  if (const int error = rename_error(from, to); error != 0) {
    raise_host_error(error, HostCall::rename, FileUse::other, shown);
  }
}

void host_remove(const HostPath& path) {
  const HostResult removed = host_system().remove(host_walk::directory_of(path),
                                                  host_walk::entry_of(path));
  if (removed.failed()) {
    raise_host_error(removed.error, HostCall::remove, FileUse::other,
                     path.path);
  }
}

void host_discard(const HostPath& path) {
  // Gone already, or made afresh next time all the same: nothing to say.
  host_system().remove(host_walk::directory_of(path),
                       host_walk::entry_of(path));
}

void host_sync_directory(const HostPath& path) {
  const long descriptor =
      host_walk::open_at(HostCall::open, host_walk::directory_of(path), ".",
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    raise_host_error(errno, HostCall::open, FileUse::other, path.path);
  }
  int error;
  {
    const host_walk::Held held(descriptor);
    error = host_system().sync(held.fd()).error;
  }
  // Some file systems cannot sync a directory; the rename stands all the same.
  if (error != 0 && error != EINVAL && error != ENOTSUP) {
    raise_host_error(error, HostCall::sync, FileUse::other, path.path);
  }
}

void ignore_file_size_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace marl
