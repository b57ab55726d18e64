// The wait for the register's lock ends at its bound whatever signal mask
// and dispositions the launcher left behind (both survive exec): a door
// launched with SIGALRM blocked or ignored still gives up on a register that
// another node keeps locked, and the board goes on.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/host_file.h"
#include "tests/e2e_support.h"
#include "tests/reliability/mode_runner.h"

namespace marl_reliability {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kRegister = door_record("LORD", 5) + door_record("BRE", 9);
const std::string kCountedQuietly = "Incrementing LORD\r\n";

struct Inherited {
  const char* what;
  bool blocked;
  bool ignored;
  bool pending;  // a SIGALRM already waiting behind the mask
};

const Inherited kInherited[] = {
    {"SIGALRM blocked", true, false, false},
    {"SIGALRM ignored", false, true, false},
    {"SIGALRM blocked and ignored", true, true, false},
    {"SIGALRM blocked with one pending", true, false, true},
};

// The inherited state set up in a child of the test, which then counts a
// use in-process with a lock wait of limit_ms. The child's exit status says
// what it saw: 0 a quiet end with the register untouched, 1 anything else.
// The parent kills a child that is still waiting after a few seconds.
struct ChildEnd {
  bool ended = false;
  int status = -1;
  long elapsed_ms = 0;
};

ChildEnd count_in_child(const Inherited& inherited, int limit_ms,
                        const std::string& register_path) {
  const Clock::time_point start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    if (inherited.ignored) signal(SIGALRM, SIG_IGN);
    if (inherited.blocked) {
      sigset_t alarm;
      sigemptyset(&alarm);
      sigaddset(&alarm, SIGALRM);
      sigprocmask(SIG_BLOCK, &alarm, nullptr);
    }
    if (inherited.pending) raise(SIGALRM);
    marl::set_lock_wait_limit(limit_ms);
    ModeRun run = run_marl({"lord"});
    bool quiet = run.status == 0 && run.shown == kCountedQuietly;
    bool untouched = marl_e2e::read_file(register_path) == kRegister;
    sigset_t still;
    sigprocmask(SIG_SETMASK, nullptr, &still);
    bool mask_kept =
        sigismember(&still, SIGALRM) == (inherited.blocked ? 1 : 0);
    std::_Exit(quiet && untouched && mask_kept ? 0 : 1);
  }
  ChildEnd end;
  int status = 0;
  while (Clock::now() - start < std::chrono::seconds(5)) {
    if (waitpid(child, &status, WNOHANG) == child) {
      end.ended = true;
      end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    usleep(5000);
  }
  if (!end.ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  end.elapsed_ms =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                            Clock::now() - start)
                            .count());
  return end;
}

class LockSignals : public ScratchTest {};

TEST_F(LockSignals, TheWaitEndsAtItsBoundWhateverTheInheritedMask) {
  put("GAME.DAT", kRegister);
  marl_e2e::HeldLock other_node(scratch_ + "/GAME.DAT");
  ASSERT_TRUE(other_node.locked());
  constexpr int kLimit = 300;
  for (const Inherited& inherited : kInherited) {
    SCOPED_TRACE(inherited.what);
    ChildEnd end = count_in_child(inherited, kLimit, scratch_ + "/GAME.DAT");
    EXPECT_TRUE(end.ended) << "still waiting after " << end.elapsed_ms << " ms";
    EXPECT_EQ(end.status, 0);
    EXPECT_GE(end.elapsed_ms, kLimit);
    EXPECT_LT(end.elapsed_ms, 3000);
  }
}

// The built marl as a launcher starts it, against its own 10 s bound.
class LockSignalsOfLauncher : public marl_e2e::MarlTest {};

TEST_F(LockSignalsOfLauncher, ADoorLaunchedWithSigalrmBlockedStillGivesUp) {
  put_file("GAME.DAT", kRegister);
  marl_e2e::HeldLock other_node(path("GAME.DAT"));
  ASSERT_TRUE(other_node.locked());
  marl_e2e::Command command = marl_command({"LORD"});
  command.blocked_signals = {SIGALRM};
  command.timeout_milliseconds = 20000;
  marl_e2e::RunResult result = marl_e2e::run_program(command);
  EXPECT_EQ(result.ending(), "exit 0");
  EXPECT_EQ(result.out, kCountedQuietly);
  EXPECT_GE(result.elapsed_milliseconds,
            marl::kDefaultLockWaitMilliseconds - 100);
  EXPECT_LT(result.elapsed_milliseconds,
            marl::kDefaultLockWaitMilliseconds + 3000);
  EXPECT_EQ(bytes_of("GAME.DAT"), kRegister);
}

}  // namespace
}  // namespace marl_reliability
