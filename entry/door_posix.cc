// What marl-door asks of the system: processes, signals, clocks, the log.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "entry/door.h"

namespace marl::door {
namespace {

// The signals a door runs under that marl-door passes on: all but those
// that cannot be caught and those a fault raises in the process itself.
sigset_t passed_signals() {
  sigset_t set;
  sigfillset(&set);
  for (int s :
       {SIGKILL, SIGSTOP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    sigdelset(&set, s);
  }
  return set;
}

// The argv of a program and its arguments, pointing into them.
std::vector<char*> argv_of(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& word : words) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  return argv;
}

void wake(int) {}

}  // namespace

std::string marl_beside_me() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return MARL_PROGRAM;
  path.resize(static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "marl";
}

bool run_off_terminal(const std::string& program,
                      const std::vector<std::string>& arguments,
                      std::string& error_text, const sigset_t* mask) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    error_text = "no pipe";
    return false;
  }
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = argv_of(words);
  const pid_t child = ::fork();
  if (child == 0) {
    // Its own session: no controlling terminal, nothing of the caller's.
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(pipe_ends[1], 2);
    if (mask != nullptr) ::sigprocmask(SIG_SETMASK, mask, nullptr);
    ::execv(program.c_str(), argv.data());
    _exit(127);
  }
  ::close(pipe_ends[1]);
  if (child < 0) {
    ::close(pipe_ends[0]);
    error_text = "marl could not be started";
    return false;
  }
  // A line's worth is kept; the rest is read and dropped, so that marl
  // never waits on a full pipe.
  char buffer[512];
  for (;;) {
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (error_text.size() < 1024)
      error_text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  error_text = error_text.substr(0, error_text.find('\n'));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (error_text.empty()) {
    error_text =
        WIFSIGNALED(status)
            ? "marl ended by signal " + std::to_string(WTERMSIG(status))
            : "marl could not be started or ended with status " +
                  std::to_string(WEXITSTATUS(status));
  }
  return false;
}

DoorEnd run_door(const std::vector<std::string>& command) {
  DoorEnd end;
  // The door's status is marl-door's to wait for, whatever the host did
  // with SIGCHLD; the door gets the host's disposition back.
  struct sigaction child_default {};
  child_default.sa_handler = SIG_DFL;
  sigemptyset(&child_default.sa_mask);
  struct sigaction host_child {};
  ::sigaction(SIGCHLD, &child_default, &host_child);
  // Every signal is held from here: those sent while the door runs are
  // taken by sigwaitinfo and passed on; those after it ends wait until
  // marl-door has recorded the session and ends.
  const sigset_t passed = passed_signals();
  sigset_t& host_mask = end.host_mask;
  ::sigprocmask(SIG_BLOCK, &passed, &host_mask);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    end.start_error = errno;
    return end;
  }
  std::vector<char*> argv = argv_of(command);
  struct timespec wall {
  }, began{};
  ::clock_gettime(CLOCK_REALTIME, &wall);
  ::clock_gettime(CLOCK_MONOTONIC, &began);
  const pid_t door = ::fork();
  if (door == 0) {
    ::close(report[0]);
    ::sigaction(SIGCHLD, &host_child, nullptr);
    ::sigprocmask(SIG_SETMASK, &host_mask, nullptr);
    ::execvp(argv[0], argv.data());
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    _exit(127);
  }
  ::close(report[1]);
  if (door < 0) {
    end.start_error = errno;
    ::close(report[0]);
    return end;
  }
  int error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 &&
         errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    while (::waitpid(door, nullptr, 0) < 0 && errno == EINTR) {
    }
    end.start_error = error;
    return end;
  }
  end.start = wall.tv_sec;

  sigset_t waited = passed;
  sigaddset(&waited, SIGCHLD);
  for (;;) {
    siginfo_t info{};
    if (::sigwaitinfo(&waited, &info) < 0) continue;
    if (info.si_signo == SIGCHLD) {
      int status = 0;
      const pid_t done = ::waitpid(door, &status, WNOHANG | WUNTRACED);
      if (done != door) continue;
      if (WIFSTOPPED(status)) {
        // Stopped from the terminal (Ctrl+Z): marl-door stops too, so a
        // shell's job control sees the job stopped; the shell's SIGCONT
        // reaches both.
        ::kill(::getpid(), SIGSTOP);
        continue;
      }
      end.signalled = WIFSIGNALED(status);
      end.status = end.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
      break;
    }
    if (passed_on(info.si_signo, info.si_code, info.si_pid, door)) {
      ::kill(door, info.si_signo);
    }
  }
  struct timespec ended {};
  ::clock_gettime(CLOCK_MONOTONIC, &ended);
  const int64_t nanoseconds =
      (static_cast<int64_t>(ended.tv_sec) - began.tv_sec) * 1000000000 +
      (ended.tv_nsec - began.tv_nsec);
  const int64_t seconds = (nanoseconds + 500000000) / 1000000000;
  end.seconds =
      seconds > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(seconds);
  return end;
}

int replace_with(const std::vector<std::string>& command) {
  std::vector<char*> argv = argv_of(command);
  ::execvp(argv[0], argv.data());
  return errno;
}

bool read_drop_file(const std::string& path, std::string& text,
                    std::string& reason) {
  text.clear();
  // The host writes the drop file in its node directory just before the
  // door: a link or a FIFO there is none of its doing. O_NONBLOCK: a FIFO
  // opens at once (and is then refused), never waiting for a writer.
  const int file = ::open(
      path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file < 0) {
    reason = errno == ELOOP ? "a link" : std::strerror(errno);
    return false;
  }
  struct stat status {};
  bool read = ::fstat(file, &status) == 0;
  if (!read) {
    reason = std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    reason = "not a plain file";
    read = false;
  } else if (static_cast<uint64_t>(status.st_size) > kDropFileLimit) {
    reason = "larger than 64 KiB";
    read = false;
  }
  // One byte past the limit shows a file that grew since fstat.
  text.assign(kDropFileLimit + 1, '\0');
  std::size_t have = 0;
  while (read && have < text.size()) {
    const ssize_t got = ::read(file, text.data() + have, text.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reason = std::strerror(errno);
      read = false;
    }
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  ::close(file);
  if (read && have > kDropFileLimit) {
    reason = "larger than 64 KiB";
    read = false;
  }
  text.resize(read ? have : 0);
  return read;
}

void log_line(const std::string& line) {
  // A log daemon that takes nothing more would keep the send waiting: a
  // repeating timer cuts each wait short, and syslog gives up after its
  // second try.
  struct sigaction alarm {};
  alarm.sa_handler = wake;
  sigemptyset(&alarm.sa_mask);
  struct sigaction old_alarm {};
  ::sigaction(SIGALRM, &alarm, &old_alarm);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigset_t old_mask;
  ::sigprocmask(SIG_UNBLOCK, &alarm_only, &old_mask);
  itimerval limit{{0, 250000}, {0, 250000}};
  ::setitimer(ITIMER_REAL, &limit, nullptr);
  ::openlog("marl", LOG_PID, LOG_USER);
  ::syslog(LOG_WARNING, "%s", line.c_str());
  ::closelog();
  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGALRM, &old_alarm, nullptr);
}

void write_error(const std::string& text) {
  (void)!::write(2, text.data(), text.size());
}

void write_output(const std::string& text) {
  (void)!::write(1, text.data(), text.size());
}

void end_as(const DoorEnd& end) {
  if (!end.signalled) _exit(end.status);
  const int signal = end.status;
  // No core of marl-door's for a door's fault: the door's own is the one.
  struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::kill(::getpid(), signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  // Still here: the signal's default leaves a process alive.
  _exit(128 + signal);
}

}  // namespace marl::door
