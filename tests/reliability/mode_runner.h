// Runs marl's modes inside the test process, as main() does, in a scratch
// directory of the test's own, so that the file layer's fault hooks
// (host_file.h) reach every file system call of the run.
//
// The standard handles are taken as redirected for the run: what the run
// shows arrives in ModeRun::shown as a redirected standard output receives
// it (CR LF line ends, no colour), and an error report never waits for a
// key. The typed line of door removal comes from standard input, which the
// runner fills with the typed text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marl_reliability {

struct ModeRun {
  int status = -1;    // what run_mode returned; the process exit status
  std::string shown;  // standard output
};

// start_run with the arguments, then the mode dispatch of main(). typed is
// standard input (door removal's line).
ModeRun run_marl(const std::vector<std::string>& arguments,
                 const std::string& typed = "");

// The number of the error report in shown ("Disk full in line ..." gives 61);
// 0 when shown holds no report.
int reported_error(const std::string& shown);

// A register record: the name blank-padded to 25 bytes (cut at 25), then
// the count as a little-endian IEEE double.
std::string door_record(const std::string& name, double count);

// A scratch directory that is the current directory while the test runs;
// the fault hooks are cleared and all files closed afterwards.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void put(const std::string& name, const std::string& bytes) const;
  std::string bytes_of(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Names in the scratch directory, sorted; the lock file GAME.LCK that runs
  // taking a lock leave is not among them (its own tests look at it).
  std::vector<std::string> entries() const;
  // Removes everything in the scratch directory.
  void empty_directory() const;

  // A board ready to compile: three doors, and marl.cfg naming the
  // bulletins BULL.
  static std::string compile_register();
  void put_compile_board() const;

  std::string scratch_;

 private:
  std::string previous_;
};

}  // namespace marl_reliability
