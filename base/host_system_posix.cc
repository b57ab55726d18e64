// The host's own file system: each call of HostSystem is the one system
// call, its errno given back as it is.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/host_state.h"
#include "base/host_system.h"

namespace marl {
namespace {

// Carries out file work through Linux calls and decides which implementation callers get. A
// negative return becomes -1 with errno, and any other return passes through with error 0; errno
// has to be read before a later call can overwrite it. Interrupted calls go back to the caller as
// EINTR, and only list repeats its open. Callers come in through host_system(), which hands out
// the object set by use_host_system or, while none is set, the built-in one. That object and the
// shared state live in one static that outlasts every destructor, so both stay usable during exit.
HostResult result_of(long value) {
  if (value < 0) return HostResult{-1, errno};
  return HostResult{value, 0};
}

// Empty on purpose: a caught signal makes a blocked fcntl return EINTR, whereas an ignored one
// would not interrupt it and the default action would end the process.
void wake_lock_wait(int) {}

class PosixSystem final : public HostSystem {
 public:
  HostResult open(int directory, const char* name, int flags,
                  mode_t mode) override {
    return result_of(::openat(directory, name, flags, mode));
  }
  // Adds no O_CREAT of its own: whether a file is made, or an existing one refused, rests on the
  // caller's flags.
  HostResult create(int directory, const char* name, int flags,
                    mode_t mode) override {
    return result_of(::openat(directory, name, flags, mode));
  }
  HostResult link_in(int fd, int directory, const char* name) override {
    // Gives an open file a name through its /proc entry, "/proc/self/fd/7" for descriptor 7. That
    // entry is itself a symbolic link, so without AT_SYMLINK_FOLLOW the call would try to link the
    // entry and not the file. A name already taken fails with EEXIST.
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

  // May deliver fewer bytes than n; 0 means the end of the file.
  HostResult read(int fd, void* buffer, std::size_t n) override {
    return result_of(::read(fd, buffer, n));
  }
  // Leaves the descriptor's own offset alone, so it does not disturb a sequence of read and seek.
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
  // The copy shares offset, status flags and F_OFD locks with the original: a lock lasts until the
  // last copy is closed or it is unlocked.
  HostResult duplicate(int fd) override {
    return result_of(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  }
  HostResult has_hole(int fd) override {
    struct stat status;
    if (::fstat(fd, &status) != 0 || status.st_size == 0) return HostResult{};
    // SEEK_HOLE moves the offset, so the old one is kept and put back. With 8192 bytes whose
    // second half is a hole, the query gives 4096, below the size, hence 1; a full file gives
    // 8192, hence 0.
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

  // The lock belongs to the open file description, so two separate opens conflict even within one
  // process. A lock held elsewhere fails at once.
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
    // A zero timer value would disarm the timer and leave the wait unbounded, so less than a
    // microsecond left counts as time already up, with the EINTR a timed-out wait gives.
    if (micro.count() <= 0) return HostResult{-1, EINTR};
    struct sigaction wake {};
    struct sigaction saved {};
    wake.sa_handler = wake_lock_wait;
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0;  // no SA_RESTART: the timer must end the wait
    // The handler goes in before the signal is unblocked and the timer started; an alarm arriving
    // earlier could meet the default action and end the process.
    sigaction(SIGALRM, &wake, &saved);
    sigset_t alarm;
    sigset_t saved_mask;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm, &saved_mask);
    itimerval timer{};
    // Split because tv_usec must stay below a million: 2500000 microseconds become 2 seconds and
    // 500000.
    timer.it_value.tv_sec = static_cast<time_t>(micro.count() / 1000000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(micro.count() % 1000000);
    setitimer(ITIMER_REAL, &timer, nullptr);
    struct flock range = byte_range(byte, kind);
    // The result is taken here, before the cleanup calls below can change errno.
    const HostResult locked = result_of(::fcntl(fd, F_OFD_SETLKW, &range));
    // Disarmed before mask and disposition are restored, so that no late alarm reaches the old
    // disposition.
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

  // Opening "." anew gives the listing an offset of its own, leaving that of directory untouched.
  // A directory that cannot be opened yields an empty vector.
  std::vector<std::string> list(int directory) override {
    std::vector<std::string> names;
    int descriptor;
    do {
      descriptor = ::openat(directory, ".",
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return names;
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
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

  // O_PATH needs no read permission on the file itself, but read and write on the descriptor fail
  // with EBADF.
  HostResult look(int directory, const char* name, int flags) override {
    return result_of(::openat(directory, name, flags | O_PATH));
  }
  // No terminating zero is written: the value is the length, and one equal to n may mean the
  // target was cut short.
  HostResult read_link(int fd, char* buffer, std::size_t n) override {
    return result_of(::readlinkat(fd, "", buffer, n));
  }
  HostResult may_write(int directory, const char* name) override {
    return result_of(::faccessat(directory, name, W_OK, AT_EACCESS));
  }
  HostResult flags(int fd) override { return result_of(::fcntl(fd, F_GETFL)); }
  // Replaces the changeable flags as a whole, so to alter one, start from what flags() returns.
  HostResult set_flags(int fd, int flags) override {
    return result_of(::fcntl(fd, F_SETFL, flags));
  }
  HostResult enter(int fd) override { return result_of(::fchdir(fd)); }
  HostResult current_directory(std::string* path) override {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return HostResult{-1, errno};
      // ERANGE means the path did not fit: 4096 bytes, then 8192, and so on. Any other error
      // leaves *path untouched.
      buffer.resize(buffer.size() * 2);
    }
    *path = buffer.data();
    return HostResult{};
  }

  // No mode is passed, so flags must not ask for a file to be made.
  HostResult open_model(int directory, const char* name, int flags) override {
    return result_of(::openat(directory, name, flags));
  }
  HostResult access_status(int fd, struct stat* status) override {
    // AT_FDCWD is a marker and no real descriptor; fstat would refuse it.
    if (fd == AT_FDCWD) return result_of(::stat(".", status));
    return result_of(::fstat(fd, status));
  }
  // Changing the owner can clear set-id bits, so a mode that needs them is set afterwards.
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

  // Covers exactly one byte: byte 1 gives start 1, length 1, while length 0 would reach to the end
  // of the file. The byte need not exist, so an empty file can be locked. The zeroed rest matters,
  // as F_OFD calls require l_pid to be 0.
  static struct flock byte_range(int byte, FileLock kind) {
    struct flock range {};
    range.l_type = kind == FileLock::exclusive ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    return range;
  }
};

// The real system and the state of base/ (host_state.h), made before any
// code runs and never destroyed (its destructor is never called).
struct Host {
  PosixSystem real;
  HostState state;
};
// A union does not destroy its members by itself, so the empty destructor leaves host alive; the
// constexpr constructor lets constinit demand initialization at compile time.
union HostForever {
  Host host;
  constexpr HostForever() : host() {}
  ~HostForever() {}
};
constinit HostForever g_host;

}  // namespace

HostState& host_state() { return g_host.host.state; }

// The pointer is looked up on every call, so a replacement counts from the next call on, while
// references handed out earlier keep their old target.
HostSystem& host_system() {
  HostSystem* const system = g_host.host.state.system;
  return system != nullptr ? *system : g_host.host.real;
}
HostSystem& real_host_system() { return g_host.host.real; }
// Takes no ownership: the object must outlive its use here, and nullptr brings the built-in one
// back.
void use_host_system(HostSystem* system) { g_host.host.state.system = system; }

// SIGKILL cannot be caught, so no destructors, exit handlers or stream flushes run. 137 is 128 +
// 9, the status a shell shows for that signal.
void end_as_crash() {
  ::raise(SIGKILL);
  ::_exit(137);
}

}  // namespace marl
