#include "base/made_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/lock_file.h"
#include "base/record_file.h"
#include "base/test_support.h"
#include "base/text_file.h"

namespace marl {
namespace {

namespace fs = std::filesystem;

class MadeFiles : public ScratchDirectoryTest {};

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> names_here() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What a compile in an empty directory makes before it fails: the lock
// file, the register (empty) and a list.
void make_as_a_compile_does() {
  forget_made_files();
  FileLockHold lock;
  lock.take("game.lck", "game.dat", LockByte::register_use, FileLock::shared);
  RecordFile register_file = RecordFile::open("game.dat", 33);
  TextWriter list = TextWriter::create("scores.fmt");
  list.write_line("LORD");
  register_file.close();
  list.close();
}

// Another run removed the file and made its own under the name. The old
// one is kept open meanwhile (returned), so that its number is not given to
// the new one.
int made_afresh(const char* name) {
  const int old = ::open(name, O_RDONLY | O_CLOEXEC);
  fs::remove(name);
  write_bytes(name, "");
  return old;
}

TEST_F(MadeFiles, TakenBackUnlessAnotherRunUsesThem) {
  struct Case {
    const char* what;
    // What another run does meanwhile: a descriptor it keeps (a lock, an
    // old file) until the take-back is done, or -1.
    std::function<int()> meanwhile;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"nothing else: all of it goes", [] { return -1; }, {}},
      {"a door counted into the register",
       [] {
         write_bytes("GAME.DAT", std::string(33, 'x'));
         return -1;
       },
       {"GAME.DAT", "GAME.LCK"}},
      {"the register made afresh by another run",
       [] { return made_afresh("GAME.DAT"); },
       {"GAME.DAT", "GAME.LCK"}},
      {"another run holds the register's lock",
       [] { return hold_lock_byte(0); },
       {"GAME.DAT", "GAME.LCK"}},
      {"another compile holds its turn",
       [] { return hold_lock_byte(1); },
       {"GAME.LCK", "SCORES.FMT"}},
      {"the lock file made afresh by another run",
       [] { return made_afresh("GAME.LCK"); },
       {"GAME.LCK"}},
      {"a list made afresh by another compile",
       [] { return made_afresh("SCORES.FMT"); },
       {"SCORES.FMT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : names_here()) fs::remove(name);
    make_as_a_compile_does();
    ASSERT_EQ(names_here(),
              (std::vector<std::string>{"GAME.DAT", "GAME.LCK", "SCORES.FMT"}));
    const int holder = c.meanwhile();  // closed once it is all done
    take_back_made_files();
    if (holder >= 0) ::close(holder);
    EXPECT_EQ(names_here(), c.left);
  }
}

TEST_F(MadeFiles, WhatWasThereBeforeStays) {
  write_bytes("GAME.DAT", "");
  write_bytes("GAME.LCK", "");
  make_as_a_compile_does();
  take_back_made_files();
  EXPECT_EQ(names_here(), (std::vector<std::string>{"GAME.DAT", "GAME.LCK"}));
}

// The take-back follows no link: with GAME.LCK a link to the lock file
// (one of the user's own, which every run follows), whether another run
// uses the files is not known, and everything stays.
TEST_F(MadeFiles, NothingIsTakenBackThroughALinkedLockFile) {
  fs::create_directory("locks");
  write_bytes("locks/GAME.LCK", "");
  fs::create_symlink("locks/GAME.LCK", "GAME.LCK");
  make_as_a_compile_does();
  take_back_made_files();
  EXPECT_EQ(names_here(), (std::vector<std::string>{"GAME.DAT", "GAME.LCK",
                                                    "SCORES.FMT", "locks"}));
}

}  // namespace
}  // namespace marl
