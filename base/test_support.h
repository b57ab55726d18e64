// Helpers shared by the unit tests: the error number an operation raised,
// and a fresh scratch directory per test that is the current directory while
// the test runs.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "base/host_file.h"
#include "base/text_file.h"
#include "errors/errors.h"

namespace marl {

// The error number an expression raised; 0 when it raised none.
#define RAISED(expr)                      \
  [&]() -> int {                          \
    try {                                 \
      (void)(expr);                       \
    } catch (const ::marl::RunError& e) { \
      return e.number;                    \
    }                                     \
    return 0;                             \
  }()

inline int error_of(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const RunError& error) {
    return error.number;
  }
  return 0;
}

// Takes the exclusive lock on byte of GAME.LCK in the current directory
// (made when missing), as another run holds it: the descriptor, closed to
// let it go; -1 when it could not be had at once.
inline int hold_lock_byte(int byte) {
  int holder = ::open("GAME.LCK", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (holder < 0) return -1;
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = byte;
  range.l_len = 1;
  if (::fcntl(holder, F_OFD_SETLK, &range) != 0) {
    ::close(holder);
    return -1;
  }
  return holder;
}

class ScratchDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "marl-unit-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(scratch_);
  }

  // Leaves no file open and no planned failure for the next test.
  void TearDown() override {
    clear_host_failures();
    set_lock_wait_limit(kDefaultLockWaitMilliseconds);
    forget_made_text_files();  // a list made here is no later test's
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(scratch_);
  }

  static void put_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // The names in the current directory, but the lock file GAME.LCK that
  // runs taking a lock leave.
  static std::set<std::string> entries() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (name != "GAME.LCK") names.insert(name);
    }
    return names;
  }

  static std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path scratch_;
  std::filesystem::path previous_;
};

// The text file tests' own: every name in a directory, and what writing
// through a file leaves in it.
class TextFileTestBase : public ScratchDirectoryTest {
 protected:
  static std::set<std::string> entries(const std::string& directory = ".") {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // What appending to a list (TextWriter::open_made_appending of a name
  // this run made nothing under) leaves in a file that held before.
  static std::string appended(const std::function<void(TextWriter&)>& writes,
                              const std::string& before) {
    put_file("OUT.TXT", before);
    TextWriter out = TextWriter::open_made_appending("out.txt");
    writes(out);
    out.close();
    return file_bytes("OUT.TXT");
  }

  // What writing through a list made afresh (TextWriter::create) leaves in
  // it.
  static std::string written_by(
      const std::function<void(TextWriter&)>& writes) {
    TextWriter out = TextWriter::create("out.txt");
    writes(out);
    out.close();
    return file_bytes("OUT.TXT");
  }
};

// A field template: 25 '&' and ten other characters.
inline const Text kTemplate = "&&&&&&&&&&&&&&&&&&&&&&&&&##########";

}  // namespace marl
