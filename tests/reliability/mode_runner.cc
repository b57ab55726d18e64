/*
 * Runs a mode in the test process with descriptors 0 and 1 swapped, and gives tests a temporary
 * directory with helpers to fill and inspect it. A test's fixture enters the directory first,
 * because the board files are written there and a run starts in it. The run's output reaches the
 * test through the console's capture, not through descriptor 1, which points at /dev/null
 * meanwhile. Error reports are then read back out of that captured text.
 */
#include "tests/reliability/mode_runner.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "base/host_file.h"
#include "entry/dispatch.h"
#include "errors/errors.h"
#include "run/console.h"
#include "run/run_control.h"

namespace marl_reliability {
namespace {

namespace fs = std::filesystem;

// Puts file descriptor target on what replacement is for the life of the
// object, and back afterwards.
class HandleSwap {
 public:
  // The old descriptor is duplicated before dup2 closes it; without that copy there would be
  // nothing to restore.
  HandleSwap(int target, int replacement)
      : target_(target), saved_(dup(target)) {
    dup2(replacement, target);
  }
  ~HandleSwap() {
    dup2(saved_, target_);
    close(saved_);
  }
  // A copy would restore the target and close the saved descriptor a second time.
  HandleSwap(const HandleSwap&) = delete;
  HandleSwap& operator=(const HandleSwap&) = delete;

 private:
  int target_;
  int saved_;
};

// A file holding bytes, positioned at its start; closed by the caller.
int file_with(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return -1;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fflush(file);
  // The duplicate outlives fclose, and tmpfile's file has no name left to clean up. Both
  // descriptors share one offset, which the write left at the end, hence the seek back to 0.
  int descriptor = dup(fileno(file));
  std::fclose(file);
  lseek(descriptor, 0, SEEK_SET);
  return descriptor;
}

}  // namespace

ModeRun run_marl(const std::vector<std::string>& arguments,
                 const std::string& typed) {
  ModeRun run;
  // Text the test has already buffered must go out before descriptor 1 is swapped, or it could end
  // up in /dev/null.
  std::fflush(stdout);
  int input = file_with(typed);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  {
    HandleSwap in(0, input);
    HandleSwap out(1, null);
    marl::start_run(arguments);
    // Nothing is drawn and nothing waits on a terminal.
    marl::set_console(std::make_unique<marl::Console>(80, 25, nullptr, true));
    marl::console().capture_redirected_output(&run.shown);
    run.status = marl::run_mode(marl::run_chosen_mode);
    // Ends the capture before run leaves this function, since the console was given a pointer into
    // it.
    marl::console().capture_redirected_output(nullptr);
  }
  close(input);
  close(null);
  return run;
}

int reported_error(const std::string& shown) {
  std::size_t at = shown.find(" in line ");
  if (at == std::string::npos) return 0;
  std::size_t start = shown.rfind("\r\n", at);
  start = start == std::string::npos ? 0 : start + 2;
  std::string message = shown.substr(start, at - start);
  for (int number = 1; number < 256; ++number) {
    if (message == marl::error_message(number)) return number;
  }
  ADD_FAILURE() << "a report with an unknown message: " << message;
  return -1;
}

std::string door_record(const std::string& name, double count) {
  uint64_t bits = std::bit_cast<uint64_t>(count);
  std::string stored = name.substr(0, 25);
  stored.resize(25, ' ');
  // Lowest byte first: a count of 5 is 0x4014000000000000, stored as six zero bytes, then 0x14 and
  // 0x40. With the name, a record is 33 bytes.
  for (int i = 0; i < 8; ++i)
    stored.push_back(static_cast<char>(bits >> 8 * i));
  return stored;
}

void ScratchTest::SetUp() {
  std::string pattern =
      (fs::temp_directory_path() / "marl-reliability-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  scratch_ = pattern;
  previous_ = fs::current_path();
  fs::current_path(scratch_);
}

void ScratchTest::TearDown() {
  marl::clear_host_failures();
  marl::set_lock_wait_limit(marl::kDefaultLockWaitMilliseconds);
  // Leaves the scratch directory before it is removed, so the next test does not start in a
  // deleted one.
  fs::current_path(previous_);
  std::error_code ignored;
  fs::remove_all(scratch_, ignored);
}

std::string ScratchTest::compile_register() {
  return door_record("LORD", 5) + door_record("BRE", 9) +
         door_record("TW2002", 1);
}

void ScratchTest::put_compile_board() const {
  put("GAME.DAT", compile_register());
  put("MARL.CFG", "BULL\r\n");
}

void ScratchTest::put(const std::string& name, const std::string& bytes) const {
  std::ofstream(scratch_ + "/" + name, std::ios::binary | std::ios::trunc)
      << bytes;
}

std::string ScratchTest::bytes_of(const std::string& name) const {
  std::ifstream in(scratch_ + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ScratchTest::exists(const std::string& name) const {
  std::error_code ignored;
  // Looks at the entry itself without following it, so a dangling symbolic link counts as
  // existing.
  return fs::exists(fs::symlink_status(scratch_ + "/" + name, ignored));
}

std::vector<std::string> ScratchTest::entries() const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch_)) {
    const std::string name = entry.path().filename().string();
    if (name != "GAME.LCK") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ScratchTest::empty_directory() const {
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch_)) {
    fs::remove_all(entry.path());
  }
}

}  // namespace marl_reliability
