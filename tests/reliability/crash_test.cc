// Each mode is killed (SIGKILL) right before each of its file system calls
// in turn, as a crash would stop it, until it runs to its end. After every
// crash game.dat and each bulletin is the old file or the new one, byte for
// byte (once new, it stays new for every later crash point), and the next
// run, without a crash, gives what a run on that file gives: whatever the
// crash left behind is never misread.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "base/host_file.h"
#include "tests/reliability/mode_runner.h"

namespace marl_reliability {
namespace {

// What one crash point left.
enum class Ending { crashed, finished };

class CrashPoints : public ScratchTest {
 protected:
  // Runs mode in a child killed before its nth file system call.
  Ending run_killed_at(int nth, const std::function<void()>& mode) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      marl::clear_host_failures();
      marl::crash_at_host_call(nth);
      mode();
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      return Ending::crashed;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return Ending::finished;
  }

  // Crashes mode at call 1, 2, ... until it finishes; check sees each
  // crash's leftovers. Returns the number of crash points.
  int crash_everywhere(const std::function<void()>& set_up,
                       const std::function<void()>& mode,
                       const std::function<void(int)>& check) {
    int crashes = 0;
    for (int nth = 1; nth < 1000; ++nth) {
      SCOPED_TRACE(::testing::Message() << "killed before call " << nth);
      empty_directory();
      set_up();
      if (run_killed_at(nth, mode) == Ending::finished) return crashes;
      ++crashes;
      check(nth);
      if (HasFatalFailure()) return crashes;
    }
    ADD_FAILURE() << "the mode never finished";
    return crashes;
  }
};

void print_figure(const char* mode, int crashes) {
  std::cout << "[ figures  ] crash points in " << mode << ": " << crashes
            << "\n";
}

TEST_F(CrashPoints, UseCounting) {
  const std::string bre = door_record("BRE", 9);
  struct Case {
    const char* what;
    std::string door;
    std::string before;
    std::string once;
    std::string twice;
  } cases[] = {
      {"a door in the register", "bre", door_record("LORD", 255) + bre,
       door_record("LORD", 255) + door_record("BRE", 10),
       door_record("LORD", 255) + door_record("BRE", 11)},
      {"a new door", "tw2002", door_record("LORD", 255) + bre,
       door_record("LORD", 255) + bre + door_record("TW2002", 1),
       door_record("LORD", 255) + bre + door_record("TW2002", 2)},
      {"no register yet", "lord", "", door_record("LORD", 1),
       door_record("LORD", 2)},
  };
  int crashes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool counted = false;
    crashes += crash_everywhere(
        [&] {
          if (!c.before.empty()) put("GAME.DAT", c.before);
        },
        [&] { run_marl({c.door}); },
        [&](int) {
          std::string left = bytes_of("GAME.DAT");
          if (left == c.once) counted = true;
          if (counted) {
            EXPECT_EQ(left, c.once);
          } else {
            EXPECT_EQ(left, c.before);
          }
          EXPECT_LE(entries().size(), 1u);
          run_marl({c.door});
          EXPECT_EQ(bytes_of("GAME.DAT"), counted ? c.twice : c.once);
          EXPECT_EQ(entries(), std::vector<std::string>{"GAME.DAT"});
        });
  }
  print_figure("use counting", crashes);
}

// The bulletins are replaced one after the other: at every crash point each
// is last night's or the new one, whole, and once new it stays new.
TEST_F(CrashPoints, CompileRun) {
  const std::string registered = compile_register();
  const std::string old_ans = "last night's colour bulletin\r\n";
  const std::string old_asc = "last night's plain bulletin\r\n";
  auto set_up = [&] {
    put_compile_board();
    put("BULL.ANS", old_ans);
    put("BULL.ASC", old_asc);
  };
  set_up();
  run_marl({"COMPILE"});
  const std::string ans = bytes_of("BULL.ANS");
  const std::string asc = bytes_of("BULL.ASC");
  ASSERT_NE(ans, old_ans);
  const std::vector<std::string> files = {"BULL.ANS", "BULL.ASC", "GAME.DAT",
                                          "MARL.CFG"};
  bool ans_new = false;
  bool asc_new = false;
  auto old_or_new = [&](const char* name, const std::string& old_bytes,
                        const std::string& new_bytes, bool& became_new) {
    std::string left = bytes_of(name);
    if (left == new_bytes) became_new = true;
    EXPECT_EQ(left, became_new ? new_bytes : old_bytes) << name;
  };
  int crashes = crash_everywhere(
      set_up, [] { run_marl({"COMPILE"}); },
      [&](int) {
        EXPECT_EQ(bytes_of("GAME.DAT"), registered);
        old_or_new("BULL.ANS", old_ans, ans, ans_new);
        old_or_new("BULL.ASC", old_asc, asc, asc_new);
        ModeRun later = run_marl({"COMPILE"});
        EXPECT_EQ(later.shown, "Compiling Bulletin Listing.......\r\n");
        EXPECT_EQ(bytes_of("BULL.ANS"), ans);
        EXPECT_EQ(bytes_of("BULL.ASC"), asc);
        EXPECT_EQ(entries(), files);
      });
  EXPECT_TRUE(ans_new && asc_new);
  print_figure("the compile run", crashes);
}

TEST_F(CrashPoints, DoorRemoval) {
  const std::string lord = door_record("LORD", 5);
  const std::string bre = door_record("BRE", 9);
  const std::string before =
      lord + door_record("TW2002", 3) + bre + door_record("TW2002", 1);
  const std::string after = lord + bre;
  bool removed = false;
  int crashes = crash_everywhere(
      [&] { put("GAME.DAT", before); },
      [] { run_marl({"DELETE"}, "TW2002\r"); },
      [&](int) {
        std::string left = bytes_of("GAME.DAT");
        if (left == after) removed = true;
        EXPECT_EQ(left, removed ? after : before);
        // The next removal starts from whatever the crash left.
        ModeRun later = run_marl({"DELETE"}, "TW2002\r");
        EXPECT_NE(later.shown.find(removed ? "TW2002 Was Not Found."
                                           : "TW2002 Has Been Deleted."),
                  std::string::npos)
            << later.shown;
        EXPECT_EQ(bytes_of("GAME.DAT"), after);
        EXPECT_EQ(entries(), std::vector<std::string>{"GAME.DAT"});
      });
  EXPECT_TRUE(removed);
  print_figure("door removal", crashes);
}

}  // namespace
}  // namespace marl_reliability
