/*
 * Wraps the POSIX calls a run makes of its host: descriptors, signals, identity, the system log,
 * byte input and output, child programs, the current directory and time. prepare_process has to
 * come before other files are opened, and the change of identity works on the directory the
 * process is then in. The signal functions come in pairs that share file-level state: one half
 * saves the old handlers or mask and raises a flag, the other puts them back and lowers it. An end
 * signal only sets a flag, which the byte reader looks at when its wait is interrupted. Most
 * failures come back as return values or error numbers rather than exceptions.
 */
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "base/host_errors.h"
#include "base/host_file.h"
#include "errors/errors.h"
#include "run/process.h"

// POSIX leaves it to the program to declare environ; run_program hands it to the child unchanged.
extern char** environ;

namespace marl {
namespace {

// The saved actions for SIGINT and SIGQUIT hold meaningful values only while g_ignoring is true.
struct sigaction g_old_int;
struct sigaction g_old_quit;
bool g_ignoring = false;

// The mask to return to, valid only while g_holding is true. Both kinds of hold share it, so they
// cannot nest.
sigset_t g_mask_before_hold;
bool g_holding = false;

struct sigaction g_old_hup;
struct sigaction g_old_term;
bool g_catching = false;
// Written inside a signal handler, hence volatile sig_atomic_t: a plain store to it is one of the
// few things a handler may do.
volatile sig_atomic_t g_end_caught = 0;

void note_end_signal(int) { g_end_caught = 1; }

sigset_t stop_and_end_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU, SIGHUP, SIGTERM}) {
    sigaddset(&signals, signal);
  }
  return signals;
}

// Which of the standard handles prepare_process found closed.
bool g_closed_at_start[3] = {};

int g_status_without_memory = 0;

// The system's error number for a refused change of identity.
int identity_error(int error) {
  // Everything but ENOMEM is folded into a refusal, so an ERANGE or EIO from the passwd lookup
  // also reads as permission denied.
  return error == ENOMEM ? kOutOfMemory : kPermissionDenied;
}

// The owner's passwd entry: true with found set when the lookup worked
// (found false for an owner without one), false when it failed.
bool owner_entry(uid_t uid, std::string& name, gid_t& gid, bool& found,
                 int& error) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
  for (;;) {
    passwd entry{};
    passwd* result = nullptr;
    int status = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result);
    // Too small a buffer is doubled and the lookup repeated: from 4096 bytes, eight doublings
    // reach the limit of 1048576. An ERANGE at that size is returned as a failure.
    if (status == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // getpwuid_r(3): these also say that there is no such entry.
    if (status == 0 || status == ENOENT || status == ESRCH || status == EBADF ||
        status == EPERM) {
      found = status == 0 && result != nullptr;
      if (found) {
        // entry.pw_name points into buffer, which goes when this function returns, so the name is
        // copied. Without an entry, name and gid keep what the caller put there.
        name = entry.pw_name;
        gid = entry.pw_gid;
      }
      return true;
    }
    error = status;
    return false;
  }
}

// Does nothing, yet has to exist: an ignored SIGALRM would not interrupt a waiting send, and its
// default action would end the process.
void note_alarm(int) {}

}  // namespace

void prepare_process() {
  // One look at all three: poll marks a closed handle POLLNVAL and waits on
  // nothing with a timeout of 0. Should it fail, each is asked on its own.
  pollfd handles[3] = {
      {STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  const bool polled = poll(handles, 3, 0) >= 0;
  // Upward order matters: open takes the lowest free number, so handle 0 must be filled before 1
  // is tried. With 0 and 2 closed, the first open gives 0 and the next gives 2.
  for (int handle = STDIN_FILENO; handle <= STDERR_FILENO; ++handle) {
    const bool closed = polled ? (handles[handle].revents & POLLNVAL) != 0
                               : fcntl(handle, F_GETFD) == -1 && errno == EBADF;
    if (!closed) continue;
    g_closed_at_start[handle] = true;
    // The lowest free number: this very handle, as the lower ones are open.
    int null = open("/dev/null", O_RDWR);
    // A descriptor that landed on another number would not fill the gap, so it is not kept.
    if (null >= 0 && null != handle) close(null);
  }
  signal(SIGPIPE, SIG_IGN);
}

void end_process_without_memory() {
  static const char message[] = "marl: Out of memory\n";
  // A bare write and _exit allocate nothing, and _exit skips exit handlers and stdio flushing. The
  // size less 1 leaves out the closing NUL.
  ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  _exit(g_status_without_memory);
}

void set_exit_status_without_memory(int status) {
  g_status_without_memory = status;
}

bool take_directory_owner_identity(int& error_number) {
  if (geteuid() != 0) return true;
  struct stat here {};
  if (stat(".", &here) != 0) {
    error_number = identity_error(errno);
    return false;
  }
  if (here.st_uid == 0) return true;
  const uid_t uid = here.st_uid;
  // The directory's group is only the fallback: owner_entry overwrites it when the owner has a
  // passwd entry. A directory of group 50 whose owner has primary group 1000 gives 1000; without
  // an entry it stays 50.
  gid_t gid = here.st_gid;
  std::string name;
  bool found = false;
  int error = 0;
  if (!owner_entry(uid, name, gid, found, error)) {
    error_number = identity_error(error);
    return false;
  }
  // Groups first, then the group, then the user: after setresuid nothing
  // else could be changed.
  int refused = found ? initgroups(name.c_str(), gid) : setgroups(0, nullptr);
  // Each step runs only if the one before succeeded, so errno below still belongs to the call that
  // refused.
  if (refused == 0) refused = setresgid(gid, gid, gid);
  if (refused == 0) refused = setresuid(uid, uid, uid);
  if (refused != 0) {
    error_number = identity_error(errno);
    return false;
  }
  uid_t real = 0, effective = 0, saved = 0;
  gid_t real_group = 0, effective_group = 0, saved_group = 0;
  bool whole = getresuid(&real, &effective, &saved) == 0 &&
               getresgid(&real_group, &effective_group, &saved_group) == 0 &&
               real == uid && effective == uid && saved == uid &&
               real_group == gid && effective_group == gid &&
               saved_group == gid;
  if (whole && !found) whole = getgroups(0, nullptr) == 0;
  if (whole && found) {
    // Exactly the owner's groups by the group database, none of root's.
    int wanted = 64;
    std::vector<gid_t> listed(static_cast<std::size_t>(wanted));
    // With too little room the call fails and sets wanted to the number needed: for 80 groups the
    // first try returns -1 with wanted at 80, and the second fits.
    if (getgrouplist(name.c_str(), gid, listed.data(), &wanted) < 0) {
      listed.resize(static_cast<std::size_t>(wanted));
      whole = getgrouplist(name.c_str(), gid, listed.data(), &wanted) >= 0;
    }
    listed.resize(static_cast<std::size_t>(wanted));
    int count = getgroups(0, nullptr);
    std::vector<gid_t> held(count > 0 ? static_cast<std::size_t>(count) : 0);
    whole = whole && count >= 0 && getgroups(count, held.data()) == count;
    // Each group held must be the owner's primary group or be in the list; a single stranger fails
    // the whole check.
    for (gid_t group : held) {
      bool member = group == gid;
      for (gid_t one : listed) member = member || one == group;
      whole = whole && member;
    }
  }
  if (!whole) {
    error_number = kPermissionDenied;
    return false;
  }
  return true;
}

void log_to_system(const std::string& line) {
  // A log daemon that takes nothing more would keep the send waiting: a
  // repeating timer cuts each wait short, and syslog gives up after its
  // second try.
  struct sigaction wake {};
  wake.sa_handler = note_alarm;
  sigemptyset(&wake.sa_mask);
  wake.sa_flags = 0;  // no SA_RESTART
  struct sigaction old_alarm {};
  sigaction(SIGALRM, &wake, &old_alarm);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigset_t old_mask;
  // The mask is inherited from whoever started the run, and with SIGALRM blocked the timer could
  // not interrupt anything.
  sigprocmask(SIG_UNBLOCK, &alarm_only, &old_mask);
  // Fires after 250 ms and every 250 ms from then on; a single shot would leave a second wait
  // uncut.
  itimerval limit{{0, 250000}, {0, 250000}};
  itimerval old_timer{};
  setitimer(ITIMER_REAL, &limit, &old_timer);
  openlog("marl", LOG_PID, LOG_USER);
  // The line goes in as an argument, not as the format, so a percent sign in it is plain text.
  syslog(LOG_WARNING, "%s", line.c_str());
  closelog();
  itimerval off{};
  // The timer stops before the old action returns; an alarm arriving after that could meet the
  // default action and end the process.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGALRM, &old_alarm, nullptr);
}

bool handle_closed_at_start(int handle) {
  return handle >= 0 && handle <= 2 && g_closed_at_start[handle];
}

void hold_stop_and_end_signals() {
  // A second hold would save the already blocked mask as the old one, and the release would then
  // leave the signals blocked.
  if (g_holding) return;
  sigset_t signals = stop_and_end_signals();
  sigprocmask(SIG_BLOCK, &signals, &g_mask_before_hold);
  g_holding = true;
}

void hold_stop_signals() {
  if (g_holding) return;
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&signals, signal);
  sigprocmask(SIG_BLOCK, &signals, &g_mask_before_hold);
  g_holding = true;
}

void release_stop_and_end_signals() {
  if (!g_holding) return;
  // Cleared first because signals sent during the hold are delivered as the mask is restored,
  // before sigprocmask returns.
  g_holding = false;
  sigprocmask(SIG_SETMASK, &g_mask_before_hold, nullptr);
}

void catch_end_signals() {
  // Catching twice would save note_end_signal as the old handler, and the release could no longer
  // bring back the real one.
  if (g_catching) return;
  struct sigaction note {};
  note.sa_handler = note_end_signal;
  sigemptyset(&note.sa_mask);
  note.sa_flags = 0;  // no SA_RESTART: a read waiting for a key must end
  sigaction(SIGHUP, &note, &g_old_hup);
  sigaction(SIGTERM, &note, &g_old_term);
  g_catching = true;
}

void release_end_signals() {
  if (!g_catching) return;
  sigaction(SIGHUP, &g_old_hup, nullptr);
  sigaction(SIGTERM, &g_old_term, nullptr);
  g_catching = false;
}

bool end_signal_caught() { return g_end_caught != 0; }

bool standard_input_is_terminal() { return isatty(STDIN_FILENO) == 1; }
bool standard_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void ignore_break_signals() {
  if (g_ignoring) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &g_old_int);
  sigaction(SIGQUIT, &ignore, &g_old_quit);
  g_ignoring = true;
}

void restore_break_signals() {
  if (!g_ignoring) return;
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGQUIT, &g_old_quit, nullptr);
  g_ignoring = false;
}

int read_standard_input_byte() {
  for (;;) {
    unsigned char byte = 0;
    ssize_t n = read(STDIN_FILENO, &byte, 1);
    // The byte is unsigned, so 0xFF comes back as 255 and cannot be mistaken for the -1 of the
    // end.
    if (n == 1) return byte;
    if (n == 0) return -1;
    if (errno == EINTR) {
      // Only an end signal ends the wait; after any other interruption the read is tried again.
      if (end_signal_caught()) return -1;
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Standard input left non-blocking by whoever started the run.
      pollfd ready{STDIN_FILENO, POLLIN, 0};
      // Waits without limit until there is something to read; going straight back to read would
      // spin. An interrupted poll falls through to the check for an end signal.
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return -1;
      if (end_signal_caught()) return -1;
      continue;
    }
    return -1;
  }
}

int write_all(int descriptor, std::string_view bytes) {
  std::size_t done = 0;
  // A write may take only part: if 4 of 10 bytes go out, the next call starts at offset 4 with 6
  // left. Empty input returns 0 without a call.
  while (done < bytes.size()) {
    ssize_t wrote =
        ::write(descriptor, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno;
    if (wrote == 0) return EIO;
    done += static_cast<std::size_t>(wrote);
  }
  return 0;
}

void write_standard_output_unchecked(const std::string& bytes) {
  write_all(STDOUT_FILENO, bytes);
}

// The string belongs to the environment: the caller must not free it, and a later change of the
// environment may invalidate it.
const char* environment_value(const char* name) { return std::getenv(name); }

StartResult run_program(const std::string& program,
                        const std::vector<std::string>& arguments) {
  // The pointers lead into program and arguments, which outlive the call. The program's own name
  // is argv[0], and the list must end with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  // The run ignores SIGPIPE; the program gets the default action back.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return StartResult::no_memory;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // An ignored signal stays ignored across exec, unlike a caught one, so the default has to be
  // asked for. The signal mask is inherited too and is not reset here.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int status = posix_spawnp(&pid, program.c_str(), nullptr, &attributes,
                            argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp returns the error number instead of setting errno. EAGAIN, a lack of processes or
  // other resources, counts as lack of memory.
  if (status == ENOMEM || status == EAGAIN) return StartResult::no_memory;
  if (status != 0) return StartResult::cannot_start;
  int wait_status;
  // Waits on through interruptions, so the child has normally ended before the caller takes the
  // terminal back.
  while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  return StartResult::ran;
}

// Turns the exceptions of host_enter_directory into a result and a number; error_number is written
// only on failure.
bool enter_directory(const std::string& directory, int& error_number) {
  try {
    host_enter_directory(directory);
    return true;
  } catch (const RunError& error) {
    error_number = error.number;
    return false;
  } catch (const std::bad_alloc&) {
    error_number = kOutOfMemory;
    return false;
  }
}

// More than any path the host hands out.
constexpr std::size_t kLongestPathRoom = 1 << 20;

bool current_directory_path(std::string& path, int& error_number) {
  std::string buffer(4096, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // Only a buffer that is too small is worth another try, and only below the limit; any other
    // error, or ERANGE at 1 << 20 bytes, ends the search.
    if (errno != ERANGE || buffer.size() >= kLongestPathRoom) {
      error_number = host_error_number(errno, HostCall::status, FileUse::other);
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
  // Copies up to the first NUL, leaving the buffer's padding behind. On the failure below path has
  // already been overwritten.
  path.assign(buffer.c_str());
  // Outside the process's root, Linux gives "(unreachable)/...".
  if (path.empty() || path[0] != '/') {
    error_number = host_error_number(ENOENT, HostCall::status, FileUse::other);
    return false;
  }
  return true;
}

std::string utc_time_text() {
  const time_t now = ::time(nullptr);
  struct tm utc {};
  char text[32] = "";
  // A time that cannot be converted gives an empty string. A four-digit year makes 20 characters,
  // as in 1970-01-01T00:00:00Z, well within the 32.
  if (::gmtime_r(&now, &utc) != nullptr) {
    ::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  }
  return text;
}

void pause_milliseconds(int milliseconds) {
  struct timespec delay {};
  delay.tv_sec = milliseconds / 1000;
  // tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500000000 ns.
  delay.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // On an interruption nanosleep stores the time left in delay, so the loop sleeps only the
  // remainder. A caught end signal therefore does not shorten the pause.
  while (nanosleep(&delay, &delay) < 0 && errno == EINTR) {
  }
}

}  // namespace marl
