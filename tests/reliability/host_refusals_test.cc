// Refusals a host gives that a test directory cannot be made to give for
// real (a full quota, the system's file table full, a busy program file, a
// console with no terminal, a name too long for the file system, a file
// gone between its lookup and its open): each is injected where a sysop's
// COMPILE meets it, and the run says it as the refusal it is like, in the
// report on the screen and in the one line on standard error. The refusals
// a test directory gives for real are the other tests' (named_errors_test,
// fault_injection_test, the e2e failure lines).
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fault_injection.h"
#include "base/host_file.h"
#include "base/text_file.h"
#include "errors/errors.h"
#include "tests/reliability/mode_runner.h"

namespace marl_reliability {
namespace {

using marl::HostCall;

class HostRefusals : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    marl::set_lock_wait_limit(300);
  }

  struct Refused {
    ModeRun run;
    std::string err;  // standard error
  };

  // COMPILE of the board with the nth call of kind refused with error.
  Refused compile_refused(HostCall kind, int nth, int error) {
    empty_directory();
    put_compile_board();
    put("GAME.LCK", "");
    Refused refused;
    char name[] = "/tmp/marl-refusals-XXXXXX";
    const int err = mkstemp(name);
    unlink(name);
    const int saved = dup(2);
    dup2(err, 2);
    marl::clear_host_failures();
    marl::fail_host_call(kind, nth, error);
    refused.run = run_marl({"COMPILE"});
    marl::clear_host_failures();
    dup2(saved, 2);
    close(saved);
    char bytes[4096];
    const ssize_t got = pread(err, bytes, sizeof bytes, 0);
    if (got > 0) refused.err.assign(bytes, static_cast<std::size_t>(got));
    close(err);
    return refused;
  }
};

// The calls of the compile that meet them: the opens in order are GAME.LCK
// twice (the run's turn, the register's lock), the register, marl.cfg; the
// reads start with the register's, the sixth is marl.cfg's; the creates are
// the two lists, then the fresh BULL.ANS and BULL.ASC; the writes are the
// lists', then the bulletins' (BULL.ANS first); the eighth close is
// BULL.ANS's; the first rename puts BULL.ANS in place.
TEST_F(HostRefusals, EachIsReportedAsTheRefusalItIsLike) {
  struct Case {
    const char* what;
    HostCall kind;
    int nth;
    int error;
    int number;        // of the report on the screen
    std::string line;  // on standard error
  } cases[] = {
      {"marl.cfg gone between its lookup and its open", HostCall::open, 4,
       ENOENT, marl::kFileNotFound, "marl: marl.cfg: File not found"},
      {"a directory of the register's path made a file meanwhile",
       HostCall::open, 3, ENOTDIR, marl::kPathNotFound,
       "marl: GAME.DAT: Path not found"},
      {"the register a program file that is running", HostCall::open, 3,
       ETXTBSY, marl::kPermissionDenied, "marl: GAME.DAT: Permission denied"},
      {"the system's table of open files full", HostCall::open, 3, ENFILE,
       marl::kTooManyFiles, "marl: GAME.DAT: Too many files"},
      {"a name too long for the file system", HostCall::open, 3, ENAMETOOLONG,
       marl::kBadFileName, "marl: GAME.DAT: Bad file name"},
      // No file but a socket, a FIFO with no one at its other end, or a
      // device without its driver: no file marl reads.
      {"marl.cfg a socket", HostCall::open, 4, ENXIO,
       marl::kPathFileAccessError, "marl: MARL.CFG: Path/File access error"},
      {"marl.cfg a device without its driver", HostCall::open, 4, ENODEV,
       marl::kPathFileAccessError, "marl: MARL.CFG: Path/File access error"},
      {"a register open refused for no reason given", HostCall::open, 3, ELOOP,
       marl::kPathFileAccessError, "marl: GAME.DAT: Path/File access error"},
      {"a marl.cfg open refused for no reason given", HostCall::open, 4, ELOOP,
       marl::kFileNotFound, "marl: marl.cfg: File not found"},
      {"a register read told to try again", HostCall::read, 1, EAGAIN,
       marl::kPermissionDenied, "marl: GAME.DAT: Permission denied"},
      {"a register read refused for no reason given", HostCall::read, 1, EINVAL,
       marl::kPathFileAccessError, "marl: GAME.DAT: Path/File access error"},
      {"a full quota leaves no room for a new file", HostCall::create, 3,
       EDQUOT, marl::kTooManyFiles, "marl: BULL.ANS: Too many files"},
      {"a new file refused for no reason given", HostCall::create, 3, ELOOP,
       marl::kTooManyFiles, "marl: BULL.ANS: Too many files"},
      {"marl.cfg gone under its read (a network file system's file removed "
       "on the server)",
       HostCall::read, 6, ENOENT, marl::kFileNotFound,
       "marl: MARL.CFG: File not found"},
      {"a fresh bulletin gone before its rename", HostCall::rename, 1, ENOENT,
       marl::kFileNotFound, "marl: BULL.ANS: File not found"},
      {"a full quota", HostCall::write, 4, EDQUOT, marl::kDiskFull,
       "marl: BULL.ANS: Disk full"},
      {"a file size limit", HostCall::write, 4, EFBIG, marl::kDiskFull,
       "marl: BULL.ANS: Disk full"},
      {"a full quota told at the close", HostCall::close, 8, EDQUOT,
       marl::kDiskFull, "marl: BULL.ANS: Disk full"},
      {"a file too large told at the close", HostCall::close, 8, EFBIG,
       marl::kDiskFull, "marl: BULL.ANS: Disk full"},
      {"a bulletin's write refused for no reason given", HostCall::write, 4,
       EINVAL, marl::kDeviceIoError, "marl: BULL.ANS: Device I/O error"},
      {"a rename refused for no reason given", HostCall::rename, 1, EINVAL,
       marl::kDeviceIoError, "marl: BULL.ANS: Device I/O error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Refused refused = compile_refused(c.kind, c.nth, c.error);
    EXPECT_EQ(refused.run.status, 1);
    EXPECT_EQ(reported_error(refused.run.shown), c.number) << refused.run.shown;
    EXPECT_EQ(refused.err, c.line + "\n");
    // A failed compile leaves the old bulletins and no list.
    EXPECT_FALSE(exists("SCORES.FMT"));
    EXPECT_FALSE(exists("SCORES.BLT"));
  }
}

// The one device that can be missing is the console, CON: written where no
// terminal is (a session of its own has none), or its driver gone, it is
// an unavailable device.
TEST_F(HostRefusals, ConsoleThatIsNotThereIsAnUnavailableDevice) {
  for (int injected : {0, ENODEV}) {
    SCOPED_TRACE(injected);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setsid();
      if (injected != 0) marl::fail_host_call(HostCall::open, 1, injected);
      try {
        marl::TextWriter::create("CON");
      } catch (const marl::RunError& error) {
        _exit(error.number);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), marl::kDeviceUnavailable);
  }
}

}  // namespace
}  // namespace marl_reliability
