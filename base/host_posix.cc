// The host layer: what host_system.h, host_errors.h, host_file.h, host_walk.h
// and host_state.h declare.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/host_errors.h"
#include "base/host_file.h"
#include "base/host_state.h"
#include "base/host_system.h"
#include "base/host_walk.h"
#include "errors/errors.h"

namespace marl {

// --------------------------------------------------------------------------
// The host's own file system: each call of HostSystem is the one system
// call, its errno given back as it is.

namespace {

HostResult result_of(long value) {
  if (value < 0) return HostResult{-1, errno};
  return HostResult{value, 0};
}

void wake_lock_wait(int) {}

class PosixSystem final : public HostSystem {
 public:
  HostResult open(int directory, const char* name, int flags,
                  mode_t mode) override {
    return result_of(::openat(directory, name, flags, mode));
  }
  HostResult create(int directory, const char* name, int flags,
                    mode_t mode) override {
    return result_of(::openat(directory, name, flags, mode));
  }
  HostResult link_in(int fd, int directory, const char* name) override {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return result_of(
        ::linkat(AT_FDCWD, proc.c_str(), directory, name, AT_SYMLINK_FOLLOW));
  }
  HostResult close(int fd) override { return result_of(::close(fd)); }
  void release(int fd) override { ::close(fd); }

  HostResult status(int fd, struct stat* status) override {
    return result_of(::fstat(fd, status));
  }
  HostResult status_at(int directory, const char* name, int flags,
                       struct stat* status) override {
    return result_of(::fstatat(directory, name, status, flags));
  }
  HostResult size(int fd, struct stat* status) override {
    return result_of(::fstat(fd, status));
  }

  HostResult read(int fd, void* buffer, std::size_t n) override {
    return result_of(::read(fd, buffer, n));
  }
  HostResult read_at(int fd, void* buffer, std::size_t n,
                     uint64_t position) override {
    return result_of(::pread(fd, buffer, n, static_cast<off_t>(position)));
  }
  HostResult write(int fd, const void* bytes, std::size_t n) override {
    return result_of(::write(fd, bytes, n));
  }
  HostResult write_at(int fd, const void* bytes, std::size_t n,
                      uint64_t position) override {
    return result_of(::pwrite(fd, bytes, n, static_cast<off_t>(position)));
  }
  HostResult seek(int fd, uint64_t position) override {
    return result_of(::lseek(fd, static_cast<off_t>(position), SEEK_SET));
  }
  HostResult duplicate(int fd) override {
    return result_of(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  }
  HostResult has_hole(int fd) override {
    struct stat status;
    if (::fstat(fd, &status) != 0 || status.st_size == 0) return HostResult{};
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    if (position >= 0) ::lseek(fd, position, SEEK_SET);
    // Without a hole the answer is the end itself; a file system without
    // the query (EINVAL) shows none.
    return HostResult{hole >= 0 && hole < status.st_size ? 1 : 0, 0};
  }
  HostResult truncate(int fd, uint64_t length) override {
    return result_of(::ftruncate(fd, static_cast<off_t>(length)));
  }
  HostResult sync(int fd) override { return result_of(::fsync(fd)); }

  HostResult try_lock(int fd, int byte, FileLock kind) override {
    struct flock range = byte_range(byte, kind);
    return result_of(::fcntl(fd, F_OFD_SETLK, &range));
  }

  // A blocking lock cut short by a one-shot timer at the end of left. The
  // holder's close wakes it at once; polling would sleep past that moment.
  // The timer's signal gets a handler of its own and is let through for
  // the wait: a launcher may have left SIGALRM ignored or blocked, and both
  // survive exec. Mask and disposition are as they were afterwards.
  HostResult wait_lock(int fd, int byte, FileLock kind,
                       std::chrono::steady_clock::duration left) override {
    auto micro = std::chrono::duration_cast<std::chrono::microseconds>(left);
    if (micro.count() <= 0) return HostResult{-1, EINTR};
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
    struct flock range = byte_range(byte, kind);
    const HostResult locked = result_of(::fcntl(fd, F_OFD_SETLKW, &range));
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
    sigaction(SIGALRM, &saved, nullptr);
    return locked;
  }

  HostResult try_lock_whole(int fd) override {
    return result_of(::flock(fd, LOCK_EX | LOCK_NB));
  }

  HostResult rename(int from_directory, const char* from, int to_directory,
                    const char* to) override {
    return result_of(::renameat(from_directory, from, to_directory, to));
  }
  HostResult remove(int directory, const char* name) override {
    return result_of(::unlinkat(directory, name, 0));
  }

  std::vector<std::string> list(int directory) override {
    std::vector<std::string> names;
    int descriptor;
    do {
      descriptor = ::openat(directory, ".",
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return names;
    DIR* listing = ::fdopendir(descriptor);
    if (listing == nullptr) {
      ::close(descriptor);
      return names;
    }
    while (dirent* entry = ::readdir(listing))
      names.emplace_back(entry->d_name);
    ::closedir(listing);
    return names;
  }

  HostResult look(int directory, const char* name, int flags) override {
    return result_of(::openat(directory, name, flags | O_PATH));
  }
  HostResult read_link(int fd, char* buffer, std::size_t n) override {
    return result_of(::readlinkat(fd, "", buffer, n));
  }
  HostResult may_write(int directory, const char* name) override {
    return result_of(::faccessat(directory, name, W_OK, AT_EACCESS));
  }
  HostResult flags(int fd) override { return result_of(::fcntl(fd, F_GETFL)); }
  HostResult set_flags(int fd, int flags) override {
    return result_of(::fcntl(fd, F_SETFL, flags));
  }
  HostResult enter(int fd) override { return result_of(::fchdir(fd)); }
  HostResult current_directory(std::string* path) override {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return HostResult{-1, errno};
      buffer.resize(buffer.size() * 2);
    }
    *path = buffer.data();
    return HostResult{};
  }

  HostResult open_model(int directory, const char* name, int flags) override {
    return result_of(::openat(directory, name, flags));
  }
  HostResult access_status(int fd, struct stat* status) override {
    if (fd == AT_FDCWD) return result_of(::stat(".", status));
    return result_of(::fstat(fd, status));
  }
  HostResult change_owner(int fd, uid_t owner, gid_t group) override {
    return result_of(::fchown(fd, owner, group));
  }
  HostResult change_mode(int fd, mode_t mode) override {
    return result_of(::fchmod(fd, mode));
  }
  // A descriptor that only looks (EBADF) has its attributes read through
  // /proc/self/fd, which leads to that very file.
  HostResult list_attributes(int fd, char* names, std::size_t size) override {
    if (fd != AT_FDCWD) {
      const long listed = ::flistxattr(fd, names, size);
      if (listed >= 0 || errno != EBADF) return result_of(listed);
    }
    return result_of(::listxattr(path_of(fd).c_str(), names, size));
  }
  HostResult get_attribute(int fd, const char* name, void* value,
                           std::size_t size) override {
    if (fd != AT_FDCWD) {
      const long got = ::fgetxattr(fd, name, value, size);
      if (got >= 0 || errno != EBADF) return result_of(got);
    }
    return result_of(::getxattr(path_of(fd).c_str(), name, value, size));
  }
  HostResult set_attribute(int fd, const char* name, const void* value,
                           std::size_t size) override {
    return result_of(::fsetxattr(fd, name, value, size, 0));
  }
  HostResult remove_attribute(int fd, const char* name) override {
    return result_of(::fremovexattr(fd, name));
  }

 private:
  static std::string path_of(int fd) {
    return fd == AT_FDCWD ? std::string(".")
                          : "/proc/self/fd/" + std::to_string(fd);
  }

  static struct flock byte_range(int byte, FileLock kind) {
    struct flock range {};
    range.l_type = kind == FileLock::exclusive ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    return range;
  }
};

// The real system and the state of base/ (host_state.h): set up by the
// compiler before any code runs, and never destroyed (the union's
// destructor leaves it), so that a file closed by a destructor at the
// process's exit still has a system to close it with.
struct Host {
  PosixSystem real;
  HostState state;
};
union HostForever {
  Host host;
  constexpr HostForever() : host() {}
  ~HostForever() {}
};
constinit HostForever g_host;

}  // namespace

HostState& host_state() { return g_host.host.state; }

HostSystem& host_system() {
  HostSystem* const system = g_host.host.state.system;
  return system != nullptr ? *system : g_host.host.real;
}
HostSystem& real_host_system() { return g_host.host.real; }
void use_host_system(HostSystem* system) { g_host.host.state.system = system; }

void end_as_crash() {
  ::raise(SIGKILL);
  ::_exit(137);
}

// --------------------------------------------------------------------------
// Error numbers: the errno table, and why a user may not write a file.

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

// The user's or group's name, or its number when the system has none.
std::string user_name(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// Whether the process has gid as its group or one of its groups.
bool in_group(gid_t gid) {
  if (::getegid() == gid) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int held = ::getgroups(count, groups.data());
  for (int i = 0; i < held; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  }
  return false;
}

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

int missing_file_error(HostCall call, FileUse use) {
  return host_error_number(ENOENT, call, use);
}

void raise_host_error(int error, HostCall call, FileUse use,
                      const std::string& file) {
  raise_file_error(host_error_number(error, call, use), file);
}

bool explain_write_refusal(int descriptor, const char* entry, RunError& error) {
  struct stat status;
  if (::fstatat(descriptor, entry, &status,
                *entry == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  const uid_t user = ::geteuid();
  if (user == 0) return false;
  const bool owner = status.st_uid == user;
  const bool member = !owner && in_group(status.st_gid);
  const mode_t bit = owner ? S_IWUSR : member ? S_IWGRP : S_IWOTH;
  if ((status.st_mode & bit) != 0) return false;
  const std::string name = user_name(user);
  error.reason = "not writable by " + name;
  if (owner) {
    error.fix = "chmod u+w " + (error.file.empty() ? "." : error.file);
  } else if (!member && (status.st_mode & S_IWGRP) != 0) {
    error.fix = "add " + name + " to group " + group_name(status.st_gid);
  }
  return true;
}

void explain_foreign_owner(int descriptor, RunError& error) {
  struct stat status;
  if (::fstat(descriptor, &status) != 0) return;
  const uid_t user = ::geteuid();
  error.reason = "belongs to " + user_name(status.st_uid) + ", not to " +
                 (user == 0 ? std::string() : user_name(user) + " or ") +
                 "root";
}

// --------------------------------------------------------------------------
// Names: each part of a path matched without regard to case against the
// entries of its directory, the path walked one directory at a time, and
// symbolic links followed only under the ownership rule; and what the
// sections of this file share (host_walk.h).

HostDirectory::~HostDirectory() {
  if (descriptor >= 0) host_system().release(descriptor);
}

void host_walk::Held::close() {
  if (fd_ >= 0) host_system().release(std::exchange(fd_, -1));
}

namespace {

using Directory = std::shared_ptr<const HostDirectory>;

// As many links in a row as the kernel follows.
constexpr int kMaxLinks = 40;

int descriptor_of(const Directory& directory) {
  return directory ? directory->descriptor : AT_FDCWD;
}

// An O_PATH descriptor of name in the directory at, never following a link
// at name itself; -1 with errno on failure.
long open_path(int at, const char* name, int flags) {
  long descriptor;
  do {
    descriptor = host_walk::with_errno(
        host_system().look(at, name, O_NOFOLLOW | O_CLOEXEC | flags));
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

Directory hold(long descriptor) {
  return std::make_shared<const HostDirectory>(static_cast<int>(descriptor));
}

// Whether something has the name in directory (a link counts as itself).
bool entry_exists(int directory, const std::string& name) {
  struct stat status;
  return host_walk::status_at(directory, name.c_str(), AT_SYMLINK_NOFOLLOW,
                              &status) == 0;
}

// The entry of directory whose upper-case form is part: the one spelt in
// upper case if there is one, else the lowest in byte order; whether it
// exists. When the directory cannot be listed, part itself (the open then
// decides).
struct Match {
  std::string name;
  bool exists = false;
};
Match matching_entry(int directory, const Text& part) {
  // The upper-case spelling wins anyway: a board directory of thousands of
  // files is listed only when it is not there.
  if (entry_exists(directory, part)) return {part, true};
  std::optional<std::string> best;
  host_walk::list_directory(directory, [&](const char* entry) {
    const std::string name = entry;
    if (name == "." || name == ".." || upper_case(name) != part) return true;
    if (name == part) {
      best = name;
      return false;
    }
    if (!best || name < *best) best = name;
    return true;
  });
  if (!best) return {part, false};
  return {*best, true};
}

[[noreturn]] void refuse(const std::string& shown) {
  raise_file_error(kPathFileAccessError, shown);
}

// The owners of the links a walk followed, when the walk keeps them (the
// walk of -C DIR, for root's further check).
using LinkOwners = std::vector<uid_t>;

// The target of the symbolic link name in directory, read from the link
// itself held open, after its owner passed the rule: the user running marl,
// root, or the directory's owner; that owner is added to owners when
// given (the walk of -C DIR). Within the door directory the directory's
// owner must be the door directory's too: a node that made a bulletin
// directory there would otherwise lead root's or the board's compile to
// any file they may write. False when name is no link (any more).
bool link_target(const Directory& directory, const std::string& name,
                 const std::string& shown, std::string* target,
                 LinkOwners* owners = nullptr) {
  long link = open_path(descriptor_of(directory), name.c_str(), 0);
  if (link < 0) {
    if (errno == ENOENT) return false;
    raise_host_error(errno, HostCall::open, FileUse::other, shown);
  }
  const host_walk::Held held(link);
  const int fd = held.fd();
  struct stat status;
  struct stat holder;
  if (host_walk::status_of(fd, &status) != 0) {
    refuse(shown);
  }
  if (!S_ISLNK(status.st_mode)) return false;
  const uid_t user = ::geteuid();
  if (status.st_uid != user && status.st_uid != 0) {
    if (host_walk::status_at(descriptor_of(directory), "", AT_EMPTY_PATH,
                             &holder) != 0 ||
        holder.st_uid != status.st_uid) {
      refuse(shown);
    }
    struct stat door_directory;
    if (owners == nullptr &&
        (host_walk::status_at(AT_FDCWD, ".", 0, &door_directory) != 0 ||
         door_directory.st_uid != status.st_uid)) {
      refuse(shown);
    }
  }
  std::vector<char> bytes(static_cast<std::size_t>(status.st_size) + 256);
  long length = host_walk::with_errno(
      host_system().read_link(fd, bytes.data(), bytes.size()));
  if (length <= 0 || static_cast<std::size_t>(length) == bytes.size()) {
    refuse(shown);
  }
  target->assign(bytes.data(), static_cast<std::size_t>(length));
  if (owners != nullptr) owners->push_back(status.st_uid);
  return true;
}

void walk(Directory& directory, const std::string& target, int& links,
          const std::string& shown, LinkOwners* owners = nullptr);

// The directory "/" or ".." from directory, held open.
Directory step_to(const Directory& directory, const char* name,
                  const std::string& shown) {
  long next = open_path(descriptor_of(directory), name, O_DIRECTORY);
  if (next < 0) raise_host_error(errno, HostCall::open, FileUse::other, shown);
  return hold(next);
}

// Moves directory into its subdirectory name (spelt exactly), following a
// link there under the rule. 76 when there is no such directory.
void descend(Directory& directory, const std::string& name, int& links,
             const std::string& shown, LinkOwners* owners = nullptr) {
  for (;;) {
    long sub = open_path(descriptor_of(directory), name.c_str(), O_DIRECTORY);
    if (sub >= 0) {
      directory = hold(sub);
      return;
    }
    if (errno == ENOENT) raise_file_error(kPathNotFound, shown);
    if (errno != ENOTDIR && errno != ELOOP) {
      raise_host_error(errno, HostCall::open, FileUse::other, shown);
    }
    std::string target;
    if (++links > kMaxLinks) refuse(shown);
    if (!link_target(directory, name, shown, &target, owners)) {
      // A file where a directory belongs; or the link was replaced since
      // (by a directory, another link, or nothing), and the name is looked
      // at again (so many times at most as links are followed).
      struct stat status;
      if (host_walk::status_at(descriptor_of(directory), name.c_str(),
                               AT_SYMLINK_NOFOLLOW, &status) == 0 &&
          !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode)) {
        raise_file_error(kPathNotFound, shown);
      }
      continue;
    }
    walk(directory, target, links, shown, owners);
    return;
  }
}

// Walks directory along target (a link's target: a path spelt exactly,
// absolute or relative to directory) to the directory it names.
void walk(Directory& directory, const std::string& target, int& links,
          const std::string& shown, LinkOwners* owners) {
  if (!target.empty() && target[0] == '/') {
    directory = step_to(directory, "/", shown);
  }
  std::size_t at = 0;
  while (at <= target.size()) {
    std::size_t slash = target.find('/', at);
    if (slash == std::string::npos) slash = target.size();
    const std::string part = target.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      directory = step_to(directory, "..", shown);
      continue;
    }
    descend(directory, part, links, shown, owners);
  }
}

}  // namespace

namespace host_walk {

int directory_of(const HostPath& path) { return descriptor_of(path.directory); }

const char* entry_of(const HostPath& path) {
  return path.entry.empty() ? path.path.c_str() : path.entry.c_str();
}

std::string shown_directory_of(const HostPath& path) {
  const std::size_t slash = path.path.rfind('/');
  return slash == std::string::npos ? std::string()
                                    : path.path.substr(0, slash + 1);
}

long open_at(HostCall call, int directory, const char* name, int flags,
             mode_t mode) {
  HostSystem& system = host_system();
  for (;;) {
    HostResult opened;
    if (call == HostCall::open) {
      opened = system.open(directory, name, flags, mode);
    } else if (call == HostCall::create) {
      opened = system.create(directory, name, flags, mode);
    } else if (call == HostCall::status) {
      opened = system.look(directory, name, flags);
    } else {
      opened = system.open_model(directory, name, flags);
    }
    if (opened.error == EINTR) continue;
    if (opened.failed()) {
      errno = opened.error;
      return -1;
    }
    return opened.value;
  }
}

long with_errno(const HostResult& result) {
  if (!result.failed()) return result.value;
  errno = result.error;
  return -1;
}

long status_of(int fd, struct stat* status) {
  return with_errno(host_system().status(fd, status));
}

long status_at(int directory, const char* name, int flags,
               struct stat* status) {
  return with_errno(host_system().status_at(directory, name, flags, status));
}

void list_directory(int directory,
                    const std::function<bool(const char* name)>& each) {
  for (const std::string& name : host_system().list(directory)) {
    if (!each(name.c_str())) break;
  }
}

bool usable_file(const struct stat& status) {
  return S_ISREG(status.st_mode) &&
         (status.st_nlink <= 1 || status.st_uid == ::geteuid());
}

FileIdentity identity_of(const struct stat& status) {
  return FileIdentity{static_cast<uint64_t>(status.st_dev),
                      static_cast<uint64_t>(status.st_ino)};
}

bool follow_link(HostPath& path, int& links) {
  if (++links > kMaxLinks) refuse(path.path);
  std::string target;
  if (!link_target(path.directory, entry_of(path), path.path, &target)) {
    return false;
  }
  const std::size_t slash = target.rfind('/');
  const std::string last =
      slash == std::string::npos ? target : target.substr(slash + 1);
  // A link to a directory, where a file belongs.
  if (last.empty() || last == "." || last == "..") refuse(path.path);
  Directory directory = path.directory;
  if (slash != std::string::npos) {
    walk(directory, target.substr(0, slash + 1), links, path.path);
  }
  path.directory = directory;
  path.entry = last;
  return true;
}

void take_directory_group(int descriptor, int directory, bool group_writes) {
  struct stat holder;
  struct stat made;
  if (host_walk::status_at(directory, "", AT_EMPTY_PATH, &holder) != 0 ||
      host_walk::status_of(descriptor, &made) != 0) {
    return;
  }
  if (made.st_gid != holder.st_gid) {
    host_system().change_owner(descriptor, static_cast<uid_t>(-1),
                               holder.st_gid);
  }
  const mode_t group_use = group_writes ? S_IRGRP | S_IWGRP : S_IRGRP;
  if ((holder.st_mode & S_IWGRP) != 0 &&
      (made.st_mode & group_use) != group_use) {
    host_system().change_mode(descriptor, (made.st_mode | group_use) & 07777);
  }
}

}  // namespace host_walk

DosName resolve_file_name_here(const Text& name, const NameBlame& blame) {
  const bool climbs = name.find("..") != Text::npos;
  return resolve_file_name(name, climbs ? current_directory_depth() : 0, blame);
}

int current_directory_depth() {
  std::string path;
  if (host_system().current_directory(&path).failed()) return 0;
  int depth = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/' && (i == 0 || path[i - 1] == '/')) ++depth;
  }
  return depth;
}

HostPath find_host_path(const DosName& name) {
  if (name.device == DosDevice::null) return HostPath{"/dev/null", true, true};
  if (name.device == DosDevice::console) {
    return HostPath{"/dev/tty", true, true};
  }
  Directory directory;
  int links = 0;
  std::string path = name.absolute ? "/" : "";
  for (int i = 0; i < name.parent_steps; ++i) path += "../";
  walk(directory, path, links, path);
  HostPath found;
  for (std::size_t i = 0; i < name.parts.size(); ++i) {
    const int at = descriptor_of(directory);
    const bool last = i + 1 == name.parts.size();
    Match entry = matching_entry(at, name.parts[i]);
    // A directory that is not there is shown as the name spelt it; a file
    // that is not there yet by the name it is made under.
    path += entry.exists || last ? entry.name : name.written_part(i);
    if (!last) {
      descend(directory, entry.name, links, path);
      path += "/";
      continue;
    }
    found.entry = entry.name;
    found.exists = entry.exists;
  }
  if (name.parts.empty()) {
    found.entry = ".";
    found.exists = true;
    if (path.empty()) path.push_back('.');
  }
  found.path = path;
  found.directory = directory;
  return found;
}

void host_enter_directory(const std::string& directory) {
  if (directory.empty()) raise_file_error(kPathNotFound, directory);
  Directory at;
  int links = 0;
  LinkOwners owners;
  walk(at, directory, links, directory, &owners);
  const int descriptor = descriptor_of(at);
  // Root goes on as the owner of the directory it reaches (or as root, in
  // one of root's): a link of someone else's on the way would choose that
  // directory for it. Only a link of root's, or of the one it then runs as,
  // may lead there.
  if (::geteuid() == 0 && !owners.empty()) {
    struct stat reached;
    if (host_walk::status_at(descriptor, "", AT_EMPTY_PATH, &reached) != 0) {
      raise_host_error(errno, HostCall::status, FileUse::other, directory);
    }
    for (uid_t owner : owners) {
      if (owner != 0 && owner != reached.st_uid) refuse(directory);
    }
  }
  if (at && host_walk::with_errno(host_system().enter(descriptor)) != 0) {
    raise_host_error(errno, HostCall::status, FileUse::other, directory);
  }
}

HostPath host_sibling(const HostPath& file, const Text& name) {
  Match entry = matching_entry(host_walk::directory_of(file), name);
  HostPath sibling;
  sibling.entry = entry.name;
  sibling.path = host_walk::shown_directory_of(file) + sibling.entry;
  sibling.exists = entry.exists;
  sibling.directory = file.directory;
  return sibling;
}

HostPath host_link_end(const HostPath& path) {
  HostPath end = path;
  int links = 0;
  for (;;) {
    struct stat status;
    if (host_walk::status_at(host_walk::directory_of(end),
                             host_walk::entry_of(end), AT_SYMLINK_NOFOLLOW,
                             &status) != 0) {
      // Nothing there yet (or nothing to see): the open that follows decides.
      end.exists = false;
      return end;
    }
    if (!S_ISLNK(status.st_mode)) {
      end.exists = true;
      return end;
    }
    host_walk::follow_link(end, links);
  }
}

// --------------------------------------------------------------------------
// The file calls: open, create, read, write, size, sync, close, rename and
// remove, each through the fault hook.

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

namespace {

// The name an open's error about path is reported under.
const std::string& shown_if_missing(const HostPath& path, int error,
                                    FileUse use) {
  const bool missing =
      host_error_number(error, HostCall::open, use) == kFileNotFound;
  return missing && !path.missing_as.empty() ? path.missing_as : path.path;
}

}  // namespace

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
    raise_host_error(error, HostCall::open, use,
                     shown_if_missing(path, error, use));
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

// --------------------------------------------------------------------------
// Who may use a file: its permission bits, owner and group, ACL and other
// extended attributes, copied from the file it replaces; and who may rename
// files in the current directory.

namespace {

// Where permissions and attributes are copied from: a file held open, by a
// descriptor that reads and writes nothing of it when it could not be opened
// for reading (HostSystem then reads its attributes all the same).
struct AttributeSource {
  int descriptor = -1;

  long status(struct stat* status) const {
    return host_walk::with_errno(
        host_system().access_status(descriptor, status));
  }
  long list(char* names, std::size_t size) const {
    return host_walk::with_errno(
        host_system().list_attributes(descriptor, names, size));
  }
  long get(const char* name, void* value, std::size_t size) const {
    return host_walk::with_errno(
        host_system().get_attribute(descriptor, name, value, size));
  }
};

// A POSIX ACL as Linux keeps it in system.posix_acl_access: a 4-byte
// version, then 8-byte entries of a tag (16 bits), the permissions (16) and
// a user or group id (32), each least significant byte first.
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";
constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04,
                   kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr uint16_t kWrite = 2, kReadWrite = 6;
constexpr uint32_t kNoId = 0xFFFFFFFF;

struct AclEntry {
  uint16_t tag;
  uint16_t permissions;
  uint32_t id;
};

uint32_t little_endian(const char* bytes, int length) {
  uint32_t value = 0;
  for (int i = length - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

void put_little_endian(std::vector<char>& bytes, uint32_t value, int length) {
  for (int i = 0; i < length; ++i) {
    bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

// The entries of an ACL; those of the mode bits when it has none (or one
// this code does not know).
std::vector<AclEntry> acl_entries(const std::vector<char>& acl, mode_t mode) {
  std::vector<AclEntry> entries;
  if (acl.size() >= 4 && (acl.size() - 4) % 8 == 0 &&
      little_endian(acl.data(), 4) == kAclVersion) {
    for (std::size_t at = 4; at < acl.size(); at += 8) {
      entries.push_back(
          AclEntry{static_cast<uint16_t>(little_endian(&acl[at], 2)),
                   static_cast<uint16_t>(little_endian(&acl[at + 2], 2)),
                   little_endian(&acl[at + 4], 4)});
    }
    return entries;
  }
  return {{kUserObj, static_cast<uint16_t>((mode >> 6) & 7), kNoId},
          {kGroupObj, static_cast<uint16_t>((mode >> 3) & 7), kNoId},
          {kOther, static_cast<uint16_t>(mode & 7), kNoId}};
}

// An attribute's value, empty when there is none (or it cannot be read).
// descriptor may only look, or be AT_FDCWD.
std::vector<char> attribute_of(int descriptor, const char* name) {
  const AttributeSource source{descriptor};
  for (int attempt = 0; attempt < 4; ++attempt) {
    long size = source.get(name, nullptr, 0);
    if (size <= 0) return {};
    std::vector<char> value(static_cast<std::size_t>(size));
    long got = source.get(name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return {};
  }
  return {};
}

// The ACL with write taken from every entry but the owner's: who may read
// stays, nobody but the owner may write.
void withhold_acl_writes(std::vector<char>& acl) {
  for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
    if (little_endian(&acl[at], 2) != kUserObj) {
      acl[at + 2] = static_cast<char>(acl[at + 2] & ~kWrite);
    }
  }
}

// Reads a list or a value whose size may change between asking and reading.
// With unsupported, a file system that keeps no attributes reads as none.
template <typename Read>
std::vector<char> read_sized(Read&& read, FileUse use, const std::string& file,
                             bool* unsupported = nullptr) {
  for (;;) {
    long size = read(nullptr, 0);
    if (size < 0 && errno == ENOTSUP && unsupported != nullptr) {
      *unsupported = true;
      return {};
    }
    if (size < 0) raise_host_error(errno, HostCall::attributes, use, file);
    std::vector<char> bytes(static_cast<std::size_t>(size));
    if (size == 0) return bytes;
    long got = read(bytes.data(), bytes.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) raise_host_error(errno, HostCall::attributes, use, file);
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }
}

// Who the copy lets use the file: all whom the model lets, or (for what
// only its maker writes) the same readers and no writer but its owner.
enum class Writers { as_model, owner_alone };

// Every extended attribute, the POSIX ACL (system.posix_acl_access) among
// them. Set after the mode: the ACL carries the group bits as its mask.
void copy_extended_attributes(const AttributeSource& model,
                              const HostFile& file, FileUse use,
                              Writers writers) {
  bool unsupported = false;
  std::vector<char> names = read_sized(
      [&](char* buffer, std::size_t size) { return model.list(buffer, size); },
      use, file.path, &unsupported);
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    std::vector<char> value = read_sized(
        [&](char* buffer, std::size_t size) {
          return model.get(name, buffer, size);
        },
        use, file.path);
    if (writers == Writers::owner_alone && std::strcmp(name, kAccessAcl) == 0) {
      withhold_acl_writes(value);
    }
    if (const HostResult set = host_system().set_attribute(
            file.descriptor, name, value.data(), value.size());
        set.failed()) {
      raise_host_error(set.error, HostCall::attributes, use, file.path);
    }
  }
}

// The bits a file that only its maker writes never has: those that let
// anyone but its owner write it, and the set-id and sticky bits.
constexpr mode_t kWithheldBits =
    S_IWGRP | S_IWOTH | S_ISUID | S_ISGID | S_ISVTX;

void take_access(const AttributeSource& model, const HostFile& file,
                 FileUse use, Writers writers) {
  struct stat status;
  if (model.status(&status) != 0) {
    raise_host_error(errno, HostCall::attributes, use, file.path);
  }
  // The owner first: changing it may clear the set-id bits again. What
  // only its maker writes stays the maker's (an owner may always write its
  // file): its group alone is given.
  const bool maker_alone = writers == Writers::owner_alone;
  const uid_t owner = maker_alone ? static_cast<uid_t>(-1) : status.st_uid;
  HostSystem& system = host_system();
  if (system.change_owner(file.descriptor, owner, status.st_gid).failed() &&
      !maker_alone) {
    // Not ours to give away: keep our user, try the group alone. A refusal
    // leaves it in the user's own group.
    system.change_owner(file.descriptor, static_cast<uid_t>(-1), status.st_gid);
  }
  const mode_t mode =
      status.st_mode & 07777 & ~(maker_alone ? kWithheldBits : 0);
  if (const HostResult changed = system.change_mode(file.descriptor, mode);
      changed.failed()) {
    raise_host_error(changed.error, HostCall::attributes, use, file.path);
  }
  copy_extended_attributes(model, file, use, writers);
}

// Whether the ACL lets anyone but the owner (of uid owner) write: a named
// user other than the owner, the owning group or a named group with write,
// unless the mask takes it away.
bool acl_lets_others_write(const std::vector<char>& acl, uid_t owner) {
  bool granted = false;
  bool masked = false;
  for (const AclEntry& entry : acl_entries(acl, 0)) {
    const bool writes = (entry.permissions & kWrite) != 0;
    if (entry.tag == kMask) masked = !writes;
    if (writes && ((entry.tag == kUser && entry.id != owner) ||
                   entry.tag == kGroupObj || entry.tag == kGroup)) {
      granted = true;
    }
  }
  return granted && !masked;
}

}  // namespace

namespace host_walk {

void withhold_writes_from_others(int descriptor) {
  struct stat made;
  if (host_walk::status_of(descriptor, &made) != 0) {
    return;
  }
  if ((made.st_mode & kWithheldBits) == 0) return;
  host_system().change_mode(descriptor, made.st_mode & 07777 & ~kWithheldBits);
  // With an ACL the group bits are its mask, which now takes the write from
  // every entry but the owner's and others'. An ACL the file took from its
  // directory's default ACL loses that write itself too, so that no later
  // change of the mask gives it back.
  if ((made.st_mode & S_IWGRP) == 0) return;
  std::vector<char> acl = attribute_of(descriptor, kAccessAcl);
  if (acl.empty()) return;
  const std::vector<char> taken = acl;
  withhold_acl_writes(acl);
  if (acl == taken) return;
  host_system().set_attribute(descriptor, kAccessAcl, acl.data(), acl.size());
}

}  // namespace host_walk

bool host_others_may_rename_here() {
  struct stat here;
  if (host_walk::status_at(AT_FDCWD, ".", 0, &here) != 0) {
    return false;  // the run fails on its first file all the same
  }
  if ((here.st_mode & S_ISVTX) != 0) return false;
  if ((here.st_mode & S_IWOTH) != 0) return true;
  // With an ACL the group bits are its mask: without their write no entry
  // but the owner's and others' writes.
  if ((here.st_mode & S_IWGRP) == 0) return false;
  // The group may write, unless it is an ACL's mask whose entries let only
  // the owner write. "." is the current directory itself: nothing can be
  // swapped in for it.
  const std::vector<char> acl = attribute_of(AT_FDCWD, kAccessAcl);
  // No ACL (or none to be read): the group may write.
  if (acl.empty()) return true;
  return acl_lets_others_write(acl, here.st_uid);
}

void host_take_reading_access_of(const HostPath& model, const HostFile& file,
                                 FileUse use) {
  // The model held open, never through a link at its name: for reading
  // when it can be, else for its attributes alone.
  AttributeSource source;
  const int directory = host_walk::directory_of(model);
  const char* entry = host_walk::entry_of(model);
  long descriptor = host_walk::open_at(
      HostCall::attributes, directory, entry,
      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0 && (errno == EACCES || errno == EPERM)) {
    descriptor = host_walk::open_at(HostCall::attributes, directory, entry,
                                    O_PATH | O_NOFOLLOW | O_CLOEXEC);
  }
  if (descriptor < 0) {
    if (errno == ELOOP) raise_file_error(kPathFileAccessError, model.path);
    raise_host_error(errno, HostCall::attributes, use, model.path);
  }
  const host_walk::Held held(descriptor);
  source.descriptor = held.fd();
  struct stat status;
  if (source.status(&status) != 0) {
    raise_host_error(errno, HostCall::attributes, use, model.path);
  }
  // Only a plain file is replaced, and one with other names only when it is
  // the user's own: replacing one name of it would split it.
  if (!host_walk::usable_file(status)) {
    raise_file_error(kPathFileAccessError, model.path);
  }
  take_access(source, file, use, Writers::owner_alone);
}

void host_take_access_of(const HostFile& model, const HostFile& file,
                         FileUse use) {
  take_access(AttributeSource{model.descriptor}, file, use, Writers::as_model);
}

HostFile host_create_replacement(HostPath& path, const HostFile& model,
                                 FileUse use) {
  HostFile file = host_create_fresh(path, use);
  // Until it has the model's access the new file is taken back on any way
  // out; the copying's failure is the one reported.
  struct TakenBack {
    HostFile& file;
    const HostPath& path;
    FileUse use;
    bool kept = false;
    ~TakenBack() {
      if (kept) return;
      host_close_quietly(file, use);
      host_discard(path);
    }
  } taken_back{file, path, use};
  host_take_access_of(model, file, use);
  taken_back.kept = true;
  return file;
}

// The lock file's access: read and write for whoever may write the file it
// guards, nothing for anyone else, since a reader holding the shared lock
// would keep every writer waiting.

namespace host_walk {

LockAccess lock_access_of(const struct stat& guarded,
                          const std::vector<char>& guarded_acl,
                          uid_t lock_owner, gid_t lock_group) {
  const std::vector<AclEntry> entries =
      acl_entries(guarded_acl, guarded.st_mode);
  uint16_t mask = 7;
  for (const AclEntry& entry : entries) {
    if (entry.tag == kMask) mask = entry.permissions;
  }
  // Read and write for an entry that may write (through the mask, for the
  // group class), nothing otherwise.
  auto may_write = [](uint16_t permissions) {
    return (permissions & kWrite) != 0 ? kReadWrite : uint16_t{0};
  };
  std::vector<AclEntry> given;
  uint16_t group_class = 0;
  uint16_t group_obj = 0;
  uint16_t other = 0;
  for (const AclEntry& entry : entries) {
    const uint16_t masked = may_write(entry.permissions & mask);
    switch (entry.tag) {
      case kUser:
      case kGroup:
        // An entry naming the guarded file's owner never applies to it
        // (its owner bits do); the owner's own entry is made below.
        if (entry.tag == kUser && entry.id == guarded.st_uid) break;
        if (masked != 0) {
          given.push_back({entry.tag, masked, entry.id});
          group_class |= masked;
        }
        break;
      case kGroupObj:
        group_obj = masked;
        group_class |= masked;
        break;
      case kOther:
        other = may_write(entry.permissions);
        break;
      default:
        break;
    }
  }
  // The guarded file's owner, when it may write it and is not the lock
  // file's owner (a node made the lock file), gets an entry of its own.
  const bool owner_writes = (guarded.st_mode & S_IWUSR) != 0;
  if (owner_writes && guarded.st_uid != lock_owner && guarded.st_uid != 0) {
    given.push_back({kUser, kReadWrite, static_cast<uint32_t>(guarded.st_uid)});
    group_class |= kReadWrite;
  }
  // A lock file that could not be given the guarded file's group (its
  // maker is no member) gives that group's access by an entry of its own,
  // and none to the group it has.
  if (lock_group != guarded.st_gid) {
    if (group_obj != 0) {
      const auto named =
          std::find_if(given.begin(), given.end(), [&](const AclEntry& entry) {
            return entry.tag == kGroup && entry.id == guarded.st_gid;
          });
      if (named == given.end()) {
        given.push_back(
            {kGroup, group_obj, static_cast<uint32_t>(guarded.st_gid)});
      } else {
        named->permissions |= group_obj;
      }
    }
    group_obj = 0;
  }
  LockAccess access;
  access.group = lock_group;
  const mode_t group_bits = given.empty() ? group_obj : group_class;
  access.mode = S_IRUSR | S_IWUSR | (group_bits << 3) | other;
  access.mode_without_acl = S_IRUSR | S_IWUSR | (group_obj << 3) | other;
  if (given.empty()) return access;
  // Entries in the kernel's order: by tag, then by id.
  given.push_back({kUserObj, kReadWrite, kNoId});
  given.push_back({kGroupObj, group_obj, kNoId});
  given.push_back({kMask, group_class, kNoId});
  given.push_back({kOther, other, kNoId});
  std::sort(given.begin(), given.end(),
            [](const AclEntry& a, const AclEntry& b) {
              return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
            });
  put_little_endian(access.acl, kAclVersion, 4);
  for (const AclEntry& entry : given) {
    put_little_endian(access.acl, entry.tag, 2);
    put_little_endian(access.acl, entry.permissions, 2);
    put_little_endian(access.acl, entry.id, 4);
  }
  return access;
}

void give_lock_access(int lock, const struct stat& guarded,
                      const std::vector<char>& guarded_acl,
                      const struct stat& now) {
  // The group first (a change of group may clear mode bits), then the
  // mode whatever the umask, then the ACL, which sets the group class's
  // bits itself. Nothing is raised: a lock file that keeps its access
  // still works for its maker, and its owner's next run tries again.
  HostSystem& system = host_system();
  gid_t group = now.st_gid;
  if (group != guarded.st_gid &&
      !system.change_owner(lock, static_cast<uid_t>(-1), guarded.st_gid)
           .failed()) {
    group = guarded.st_gid;
  }
  const LockAccess access =
      lock_access_of(guarded, guarded_acl, now.st_uid, group);
  if (group == now.st_gid && (now.st_mode & 07777) == access.mode &&
      attribute_of(lock, kAccessAcl) == access.acl) {
    return;  // in line already
  }
  if (access.acl.empty()) system.remove_attribute(lock, kAccessAcl);
  system.change_mode(lock, access.mode);
  if (!access.acl.empty() &&
      system
          .set_attribute(lock, kAccessAcl, access.acl.data(), access.acl.size())
          .failed()) {
    // No ACL to be had: the named entries' access must not go to the whole
    // group by the mode bits.
    system.change_mode(lock, access.mode_without_acl);
  }
}

void give_new_lock_access(int lock, const HostPath& guarded) {
  struct stat status;
  std::vector<char> acl;
  const long model =
      host_walk::open_at(HostCall::status, directory_of(guarded),
                         entry_of(guarded), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  bool from_guarded = false;
  if (model >= 0) {
    const Held held(model);
    const int descriptor = held.fd();
    if (host_walk::status_of(descriptor, &status) == 0 &&
        S_ISREG(status.st_mode)) {
      from_guarded = true;
      acl = attribute_of(descriptor, kAccessAcl);
    }
  }
  if (!from_guarded) {
    // No register yet (or one at the end of a link, whose own access is
    // given once it is open): the access the directory gives a new
    // register, by its default ACL or else by its group and mode bits.
    const int directory = directory_of(guarded);
    if (host_walk::status_at(directory, "", AT_EMPTY_PATH, &status) != 0) {
      return;
    }
    acl = attribute_of(directory, kDefaultAcl);
    status.st_uid = ::geteuid();  // the register's maker, as the lock's
  }
  struct stat made;
  if (host_walk::status_of(lock, &made) != 0) {
    return;
  }
  give_lock_access(lock, status, acl, made);
}

}  // namespace host_walk

void host_match_lock_access(const HostFile& lock, const HostFile& guarded) {
  struct stat now;
  struct stat model;
  const uid_t user = ::geteuid();
  // Only its owner (or root) may change who may use it.
  if (host_walk::status_of(lock.descriptor, &now) != 0 ||
      (now.st_uid != user && user != 0) ||
      host_walk::status_of(guarded.descriptor, &model) != 0) {
    return;
  }
  host_walk::give_lock_access(lock.descriptor, model,
                              attribute_of(guarded.descriptor, kAccessAcl),
                              now);
}

// --------------------------------------------------------------------------
// Advisory locks: the timed wait for a lock, and the lock file whose bytes
// are the locks.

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

void host_advise_large_table(void* start, std::size_t bytes) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (start == nullptr || page == 0) return;
  const uintptr_t from = reinterpret_cast<uintptr_t>(start);
  const uintptr_t first = (from + page - 1) / page * page;
  const uintptr_t end = (from + bytes) / page * page;
  if (end <= first) return;
  // Where huge pages are made only for advised memory (the kernel's
  // transparent_hugepage "madvise"), this is what asks for them.
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace marl
