// The lock file: the access a new one takes from the register (mode bits,
// group, ACL entries: read and write for those who may write the register,
// nothing for anyone else), its owner's runs bringing it in line, and a
// lock file removed or replaced while a run waits for it.
#include "base/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/record_file.h"
#include "base/test_support.h"
#include "errors/errors.h"

namespace marl {
namespace {

namespace fs = std::filesystem;

constexpr int kLength = 33;

class LockFileTest : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    set_lock_wait_limit(50);
  }

  static void take(FileLockHold& hold, FileLock kind = FileLock::exclusive) {
    hold.take("game.lck", "game.dat", LockByte::register_use, kind);
  }
};

// The access entries of a file as getfacl shows them (numeric ids, the
// effective rights left out); empty when getfacl is not there.
std::string access_of(const std::string& file) {
  const std::string command = "getfacl -cnpE '" + file + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string text;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    if (buffer[0] != '\n') text += buffer;  // the blank line after them
  }
  pclose(pipe);
  return text;
}

bool acl_tools() { return std::system("command -v setfacl >/dev/null") == 0; }

TEST_F(LockFileTest, ANewLockFileIsOpenToTheRegistersWritersAlone) {
  if (!acl_tools()) GTEST_SKIP() << "needs setfacl (package acl)";
  if (geteuid() != 0) GTEST_SKIP() << "needs root (to give files away)";
  struct Case {
    const char* what;
    mode_t mode;
    const char* acl;  // setfacl -m, or empty
    uid_t owner;
    std::string lock;  // GAME.LCK's entries
  };
  const Case cases[] = {
      {"the group may write", 0664, "", 0,
       "user::rw-\ngroup::rw-\nother::---\n"},
      {"others may write", 0646, "", 0, "user::rw-\ngroup::---\nother::rw-\n"},
      {"nodes by ACL, a reader by ACL left out", 0600,
       "u:4001:rw,u:4002:r,g:4003:rw", 0,
       "user::rw-\nuser:4001:rw-\ngroup::---\ngroup:4003:rw-\nmask::rw-\n"
       "other::---\n"},
      {"an entry the mask takes the write access from", 0640, "u:4001:rw,m::r",
       0, "user::rw-\ngroup::---\nother::---\n"},
      {"a register of another owner, who may write it", 0600, "", 4242,
       "user::rw-\nuser:4242:rw-\ngroup::---\nmask::rw-\nother::---\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("GAME.LCK");
    fs::remove("GAME.DAT");
    put_file("GAME.DAT", "");
    ASSERT_EQ(chown("GAME.DAT", c.owner, 4003), 0);
    ASSERT_EQ(chmod("GAME.DAT", c.mode), 0);
    if (*c.acl != '\0') {
      ASSERT_EQ(std::system(
                    ("setfacl -m " + std::string(c.acl) + " GAME.DAT").c_str()),
                0);
    }
    FileLockHold hold;
    take(hold);
    EXPECT_EQ(access_of("GAME.LCK"), c.lock);
    struct stat lock;
    ASSERT_EQ(stat("GAME.LCK", &lock), 0);
    EXPECT_EQ(lock.st_gid, 4003u);
    EXPECT_EQ(lock.st_uid, 0u);
  }
}

// The register's group and ACL changed after GAME.LCK was made: the lock
// file's owner's next run gives it the new ones.
TEST_F(LockFileTest, ItsOwnersRunBringsTheLockFileInLine) {
  if (!acl_tools()) GTEST_SKIP() << "needs setfacl (package acl)";
  if (geteuid() != 0) GTEST_SKIP() << "needs root (to give files away)";
  put_file("GAME.DAT", "");
  ASSERT_EQ(chmod("GAME.DAT", 0644), 0);
  {
    FileLockHold hold;
    take(hold);
  }
  EXPECT_EQ(access_of("GAME.LCK"), "user::rw-\ngroup::---\nother::---\n");
  ASSERT_EQ(chown("GAME.DAT", 0, 4006), 0);
  ASSERT_EQ(std::system("setfacl -m g::rw,u:4005:rw,u:4009:r GAME.DAT"), 0);
  FileLockHold hold;
  take(hold);
  RecordFile file = RecordFile::open("game.dat", kLength);
  hold.match_access_of(file.host());
  EXPECT_EQ(access_of("GAME.LCK"),
            "user::rw-\nuser:4005:rw-\ngroup::rw-\nmask::rw-\nother::---\n");
  struct stat lock;
  ASSERT_EQ(stat("GAME.LCK", &lock), 0);
  EXPECT_EQ(lock.st_gid, 4006u);
  // Taken away again: the ACL goes, the group keeps its write access.
  ASSERT_EQ(std::system("setfacl -b GAME.DAT && chmod 0664 GAME.DAT"), 0);
  hold.match_access_of(file.host());
  EXPECT_EQ(access_of("GAME.LCK"), "user::rw-\ngroup::rw-\nother::---\n");
}

TEST_F(LockFileTest, AHeldLockKeepsOthersOutSharedOnesGoTogether) {
  FileLockHold first, second, third;
  take(first, FileLock::shared);
  take(second, FileLock::shared);
  EXPECT_EQ(error_of([&] { take(third); }), kPermissionDenied);
  first.release();
  second.release();
  take(third);
  EXPECT_EQ(error_of([&] { take(first, FileLock::shared); }),
            kPermissionDenied);
}

TEST_F(LockFileTest, ALockRefusedByTheHostEndsTheWait) {
  FileLockHold hold;
  fail_host_call(HostCall::lock, 1, ENOLCK);
  EXPECT_EQ(error_of([&] { take(hold); }), kPermissionDenied);
}

// GAME.LCK removed, or replaced by another file, while a run waits for its
// lock held by another: once the holder lets go, the run looks at the name
// again and takes the lock on the file there now, which is what every later
// run takes.
TEST_F(LockFileTest, ALockFileRemovedOrReplacedWhileWaitingIsTakenAgain) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "removed");
    fs::remove("GAME.LCK");
    set_lock_wait_limit(5000);
    const int holder = hold_lock_byte(0);
    ASSERT_GE(holder, 0);
    FileLockHold hold;
    int raised = -1;
    std::thread waiter([&] { raised = error_of([&] { take(hold); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (replaced) {
      put_file("LCK.NEW", "");
      fs::rename("LCK.NEW", "GAME.LCK");
    } else {
      fs::remove("GAME.LCK");
    }
    close(holder);
    waiter.join();
    EXPECT_EQ(raised, 0);
    ASSERT_TRUE(fs::exists("GAME.LCK"));
    // The lock held is the one on the file at the name now.
    EXPECT_EQ(hold_lock_byte(0), -1);
    hold.release();
    const int again = hold_lock_byte(0);
    EXPECT_GE(again, 0);
    close(again);
  }
}

// A lock held while GAME.LCK is removed or replaced no longer keeps out the
// runs that come after: still_named says so, for the count to read again.
TEST_F(LockFileTest, AHeldLockKnowsWhenItsFileLostTheName) {
  struct Case {
    const char* what;
    void (*change)();
    bool still;
  } cases[] = {
      {"left alone", [] {}, true},
      {"removed", [] { fs::remove("GAME.LCK"); }, false},
      {"replaced",
       [] {
         put_file("LCK.NEW", "");
         fs::rename("LCK.NEW", "GAME.LCK");
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("GAME.LCK");
    FileLockHold hold;
    EXPECT_FALSE(hold.still_named());  // no lock held yet
    take(hold);
    c.change();
    EXPECT_EQ(hold.still_named(), c.still);
    hold.release();
    EXPECT_FALSE(hold.still_named());
  }
}

}  // namespace
}  // namespace marl
