#include "register/count_use.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/fault_injection.h"
#include "base/test_support.h"
#include "register/test_records.h"
#include "run/console.h"

namespace marl {
namespace {

namespace fs = std::filesystem;

// A count's console in a child: redirected (no terminal), and what it
// shows kept in shown.
void capture_console(std::string* shown) {
  set_console(std::make_unique<Console>(80, 25, nullptr, true));
  console().capture_redirected_output(shown);
}

// count_use in a scratch directory. Each count runs in a child of its own,
// as each door launch is a process of its own: a failed count leaves its
// lock, its held signals and its files to the child's end, as a run does.
class CountUseTest : public ScratchDirectoryTest {
 protected:
  struct Counted {
    int error = -1;      // the number count_use raised, 0 for none
    std::string screen;  // what the console showed, redirected
  };

  // Counts argument_text after before() has planned the child's faults.
  Counted count(
      const Text& argument_text, const std::function<void()>& before = [] {}) {
    const pid_t child = fork();
    if (child == 0) {
      std::string shown;
      capture_console(&shown);
      before();
      int error = 0;
      try {
        count_use(argument_text);
      } catch (const RunError& raised) {
        error = raised.number;
      }
      console().release_output();
      const int out = ::open("screen", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || ::write(out, shown.data(), shown.size()) < 0) _exit(255);
      _exit(error);
    }
    Counted counted;
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    counted.error = WEXITSTATUS(status);
    counted.screen = file_bytes("screen");
    fs::remove("screen");
    return counted;
  }
};

const std::string kOnce = "Incrementing LORD\r\n";
const std::string kTwice = kOnce + kOnce;

// The register before and after one count: a door found has its first
// record counted in place; a door not there is appended with a count of 1,
// at record length / 33 + 1 rounded.
TEST_F(CountUseTest, CountsTheFirstMatchOrAppends) {
  const std::string lord = record("LORD", 2);
  const std::string bre = record("BRE", 5);
  std::string thousands;
  for (int i = 1; i <= 3000; ++i)
    thousands += record("D" + std::to_string(i), i);
  struct Case {
    const char* what;
    std::string before;
    Text argument_text;
    std::string after;
    std::string screen;
  } cases[] = {
      {"a new door in an empty register", "", "LORD", record("LORD", 1), kOnce},
      {"a new door after the others", bre, "LORD", bre + record("LORD", 1),
       kOnce},
      {"a door found", bre + lord, "LORD", bre + record("LORD", 3), kTwice},
      {"the first of two records of a name", lord + bre + lord, "LORD",
       record("LORD", 3) + bre + lord, kTwice},
      {"a name stored in lower case", record("lord", 7), "LORD",
       record("lord", 8), kTwice},
      {"a count that is no whole number", record("LORD", 2.5), "LORD",
       record("LORD", 3.5), kTwice},
      {"a name cut to 25 bytes finds its cut record",
       record("ABCDEFGHIJKLMNOPQRSTUVWXY", 4), "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
       record("ABCDEFGHIJKLMNOPQRSTUVWXY", 5),
       "Incrementing ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n"
       "Incrementing ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n"},
      {"trailing blanks are no part of the key", lord, "LORD  ",
       record("LORD", 3), "Incrementing LORD  \r\nIncrementing LORD  \r\n"},
      {"a blank in front is part of the name", lord, " LORD",
       lord + record(" LORD", 1), "Incrementing  LORD\r\n"},
      // 40 bytes is 1.21 records: the new record is record 2, over the tail.
      {"a short torn tail is written over", lord + "TORNTAIL", "BRE",
       lord + record("BRE", 1), "Incrementing BRE\r\n"},
      // 60 bytes is 1.82 records: record 3, after the tail and a gap of
      // zeros.
      {"a long torn tail is left before the new record",
       lord + std::string(27, 'T'), "BRE",
       lord + std::string(27, 'T') + std::string(6, '\0') + record("BRE", 1),
       "Incrementing BRE\r\n"},
      {"a door far down a long register", thousands, "D2999",
       thousands.substr(0, 2998 * 33) + record("D2999", 3000) +
           thousands.substr(2999 * 33),
       "Incrementing D2999\r\nIncrementing D2999\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before.empty()) {
      fs::remove("GAME.DAT");
    } else {
      put_file("GAME.DAT", c.before);
    }
    const Counted counted = count(c.argument_text);
    EXPECT_EQ(counted.error, 0);
    EXPECT_EQ(file_bytes("GAME.DAT"), c.after);
    EXPECT_EQ(counted.screen, c.screen);
  }
}

TEST_F(CountUseTest, KeepsTheRegistersSpelling) {
  put_file("game.dat", record("LORD", 1));
  EXPECT_EQ(count("LORD").error, 0);
  EXPECT_EQ(file_bytes("game.dat"), record("LORD", 2));
  EXPECT_FALSE(fs::exists("GAME.DAT"));
}

// A refused call leaves the register as it was, or, once the record is
// written, counted: never a torn record.
TEST_F(CountUseTest, FailuresLeaveTheRegisterWhole) {
  const std::string before = record("LORD", 3) + record("BRE", 1);
  struct Case {
    HostCall call;
    int nth;
    int error;
    long partial;
    int number;
    std::string after;
  } cases[] = {
      {HostCall::open, 1, EACCES, 0, kPathFileAccessError, before},
      {HostCall::lock, 1, ENOLCK, 0, kPermissionDenied, before},
      {HostCall::read, 1, EIO, 0, kDeviceIoError, before},
      {HostCall::write, 1, ENOSPC, 0, kDiskFull, before},
      {HostCall::write, 1, ENOSPC, 20, kDiskFull, before},
      {HostCall::write, 1, EIO, 0, kDeviceIoError, before},
      {HostCall::sync, 1, EIO, 0, kDeviceIoError,
       record("LORD", 3) + record("BRE", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "call " << static_cast<int>(c.call) << " #" << c.nth
                 << " errno " << std::strerror(c.error));
    put_file("GAME.DAT", before);
    // The lock file is there, as after any earlier run.
    put_file("GAME.LCK", "");
    const Counted counted = count(
        "BRE", [&c] { fail_host_call(c.call, c.nth, c.error, c.partial); });
    EXPECT_EQ(counted.error, c.number);
    EXPECT_EQ(file_bytes("GAME.DAT"), c.after);
  }
}

// A new door that does not fit a full disk whole leaves the register at
// its old length.
TEST_F(CountUseTest, AnAppendCutShortIsTakenBack) {
  const std::string before = record("LORD", 3);
  put_file("GAME.DAT", before);
  const Counted counted =
      count("BRE", [] { fail_host_call(HostCall::write, 1, ENOSPC, 20); });
  EXPECT_EQ(counted.error, kDiskFull);
  EXPECT_EQ(file_bytes("GAME.DAT"), before);
}

TEST_F(CountUseTest, WaitsForANodeThatHoldsTheRegister) {
  put_file("GAME.DAT", record("LORD", 3));
  const int holder = hold_lock_byte(0);
  ASSERT_GE(holder, 0);
  const Counted counted = count("LORD", [] { set_lock_wait_limit(50); });
  EXPECT_EQ(counted.error, kPermissionDenied);
  ::close(holder);
  EXPECT_EQ(file_bytes("GAME.DAT"), record("LORD", 3));
  // Let go, the next count gets in.
  EXPECT_EQ(count("LORD").error, 0);
  EXPECT_EQ(file_bytes("GAME.DAT"), record("LORD", 4));
}

// Killed before each of its file system calls in turn, as a crash or a
// power cut stops it: the register is the old one or the counted one, and
// the next count counts from there.
TEST_F(CountUseTest, KilledAtAnyCallLeavesTheOldOrTheNewCount) {
  const std::string before = record("LORD", 3) + record("BRE", 1);
  const std::string counted_once = record("LORD", 3) + record("BRE", 2);
  int crash_points = 0;
  bool finished = false;
  for (int nth = 1; nth < 100 && !finished; ++nth) {
    SCOPED_TRACE(::testing::Message() << "killed at call " << nth);
    put_file("GAME.DAT", before);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string shown;
      capture_console(&shown);
      crash_at_host_call(nth);
      try {
        count_use("BRE");
      } catch (const RunError&) {
        _exit(3);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      finished = true;
      EXPECT_EQ(file_bytes("GAME.DAT"), counted_once);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      ASSERT_EQ(WTERMSIG(status), SIGKILL);
      ++crash_points;
      const std::string left = file_bytes("GAME.DAT");
      ASSERT_TRUE(left == before || left == counted_once);
      EXPECT_EQ(count("BRE").error, 0);
      EXPECT_EQ(
          file_bytes("GAME.DAT"),
          left == before ? counted_once : record("LORD", 3) + record("BRE", 3));
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(crash_points, 3);
}

// A name too long for a text is never counted; the register is not even
// opened.
TEST_F(CountUseTest, OverlongNameCountsNothing) {
  put_file("GAME.DAT", record("LORD", 3));
  const pid_t child = fork();
  if (child == 0) {
    set_console(std::make_unique<Console>(80, 25, nullptr, true));
    try {
      count_use_of_overlong_name();
    } catch (const RunError& error) {
      _exit(error.number);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kIllegalFunctionCall);
  EXPECT_EQ(file_bytes("GAME.DAT"), record("LORD", 3));
  EXPECT_FALSE(fs::exists("GAME.LCK"));
}

}  // namespace
}  // namespace marl
