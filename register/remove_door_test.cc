/*
 * Checks the rewrite that drops a door from the register by running it on real files and comparing
 * the bytes left behind. The tests of the rewrite mostly follow one path: put a GAME.DAT in place,
 * call remove_records, then look at the returned count, the register and whether a temporary
 * register remains. Later tests make chosen host calls fail, hold the register's lock from
 * outside, or kill a forked child partway through. Injected failures are shared state, so they are
 * armed after the files are set up. The last test checks removal_key alone, with no files.
 */
#include "register/remove_door.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/record_file.h"
#include "base/test_support.h"
#include "register/test_records.h"

namespace marl {
namespace {

namespace fs = std::filesystem;

class RemoveDoorTest : public ScratchDirectoryTest {};

TEST_F(RemoveDoorTest, RewritesTheRegisterWithoutTheDoor) {
  const std::string lord = record("LORD", 3);
  const std::string tw = record("TW2002", 7);
  const std::string bre = record("BRE", 1);
  const std::string blank = record("", 2);
  // Both names are 26 bytes long and differ only in the last one, so their first 25 bytes are
  // equal and one removal must take both records.
  const std::string long_a = record("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1);
  const std::string long_b = record("ABCDEFGHIJKLMNOPQRSTUVWXY1", 4);
  // A board with thousands of doors: the register is read many records at
  // a time.
  auto doors = [](int from, int to) {
    std::string bytes;
    // Both ends are included, so doors(2, 31) gives 30 records. In the long case below each D
    // number equals its record's position, which puts the six LORD records at 1, 32, 97, 2017,
    // 2018 and 4065.
    for (int i = from; i <= to; ++i)
      bytes += record("D" + std::to_string(i), i);
    return bytes;
  };
  struct Case {
    const char* what;
    std::string before;
    // Handed over as typed. A name of up to 25 bytes keeps its blanks, so "LORD " stays five bytes
    // and matches no record, because stored names are compared trimmed.
    Text door;
    int removed;
    std::string after;
  } cases[] = {
      {"the middle one of three", lord + tw + bre, "TW2002", 1, lord + bre},
      {"typed in lower case", lord + tw + bre, "lord", 1, tw + bre},
      {"every record of the name", lord + tw + lord + bre + lord, "LORD", 3,
       tw + bre},
      {"records that differ only after 25 bytes, typed in full",
       lord + long_a + tw + long_b, "abcdefghijklmnopqrstuvwxyz", 2, lord + tw},
      {"an empty line removes the all-blank name", lord + blank + tw, "", 1,
       lord + tw},
      {"a trailing blank is part of the typed name",
       lord + record("LORD ", 2) + tw, "LORD ", 0,
       lord + record("LORD ", 2) + tw},
      {"a blank before the name is part of it", lord + tw, " LORD", 0,
       lord + tw},
      {"a name stored with its lower case letters", record("lord", 5) + tw,
       "LORD", 1, tw},
      {"the last record", lord + tw, "TW2002", 1, lord},
      {"the only record", lord, "LORD", 1, ""},
      {"an empty register", "", "LORD", 0, ""},
      {"a partial last record is a torn write and is not copied",
       lord + tw + std::string("BRE  ", 5), "LORD", 1, tw},
      {"thousands of records, matches among them and at both ends",
       lord + doors(2, 31) + lord + doors(33, 96) + lord + doors(98, 2016) +
           lord + lord + doors(2019, 4064) + lord,
       "lord", 6,
       doors(2, 31) + doors(33, 96) + doors(98, 2016) + doors(2019, 4064)},
      {"thousands of records and a partial last record",
       doors(1, 4096) + lord.substr(0, 30), "D1", 1, doors(2, 4096)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file("GAME.DAT", c.before);
    EXPECT_EQ(remove_records(c.door), c.removed);
    EXPECT_EQ(file_bytes("GAME.DAT"), c.after);
    // Holds on both ways out of the rewrite: commit renames the temporary register away, and
    // abandon is used when nothing matched.
    EXPECT_FALSE(fs::exists("GAME.$$$"));
  }
}

TEST_F(RemoveDoorTest, NoMatchLeavesTheSameFileInPlace) {
  put_file("game.dat", record("LORD", 3));
  ino_t inode = 0;
  {
    struct stat status;
    ASSERT_EQ(stat("game.dat", &status), 0);
    inode = status.st_ino;
  }
  EXPECT_EQ(remove_records("BRE"), 0);
  struct stat status;
  ASSERT_EQ(stat("game.dat", &status), 0);
  // Equal bytes would not prove this. A replacement made beside the existing file has an inode of
  // its own, so the same number shows that no rename took place.
  EXPECT_EQ(status.st_ino, inode);
}

TEST_F(RemoveDoorTest, KeepsTheRegistersSpelling) {
  put_file("game.dat", record("LORD", 3) + record("BRE", 1));
  EXPECT_EQ(remove_records("LORD"), 1);
  EXPECT_EQ(file_bytes("game.dat"), record("BRE", 1));
  // On a file system that tells case apart, a rename to a fixed upper-case name would leave the
  // old register beside a second one.
  EXPECT_FALSE(fs::exists("GAME.DAT"));
}

// The nodes count as their own user; a removal run by the sysop, root
// included, must not take the register away from them.
TEST_F(RemoveDoorTest, NewRegisterKeepsTheOldOnesOwnerAndPermissions) {
  put_file("GAME.DAT", record("LORD", 3) + record("BRE", 1));
  // An unusual mode, so that a new file made with common default permissions would not pass by
  // accident.
  ASSERT_EQ(chmod("GAME.DAT", 0604), 0);
  // Giving a file to another user needs root, so the owner is changed and checked only then; the
  // mode is checked either way.
  const bool root = geteuid() == 0;
  const uid_t nobody = 65534;
  if (root) {
    ASSERT_EQ(chown("GAME.DAT", nobody, nobody), 0);
  }
  EXPECT_EQ(remove_records("LORD"), 1);
  struct stat status;
  ASSERT_EQ(stat("GAME.DAT", &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(status.st_uid, nobody);
    EXPECT_EQ(status.st_gid, nobody);
  }
}

TEST_F(RemoveDoorTest, LeftOverTemporaryRegisterIsNotReused) {
  const std::string lord = record("LORD", 3);
  const std::string bre = record("BRE", 1);
  // An interrupted removal left a longer register behind.
  put_file("GAME.$$$", lord + bre + record("OLD", 9) + record("OLDER", 9));
  put_file("GAME.DAT", lord + bre);
  EXPECT_EQ(remove_records("LORD"), 1);
  // One record is left where the leftover file had four. Writing over that file without emptying
  // it would leave old records after BRE.
  EXPECT_EQ(file_bytes("GAME.DAT"), bre);
  EXPECT_FALSE(fs::exists("GAME.$$$"));
}

TEST_F(RemoveDoorTest, LinkNamedLikeTheTemporaryRegisterIsNotWrittenThrough) {
  put_file("victim", "keep me");
  fs::create_symlink("victim", "game.$$$");
  put_file("GAME.DAT", record("LORD", 3) + record("BRE", 1));
  EXPECT_EQ(remove_records("LORD"), 1);
  EXPECT_EQ(file_bytes("victim"), "keep me");
  EXPECT_EQ(file_bytes("GAME.DAT"), record("BRE", 1));
  // symlink_status looks at the name itself. Renaming the planted link over the register would
  // make GAME.DAT a link, which a status that follows links would report as a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("GAME.DAT")));
}

TEST_F(RemoveDoorTest, MissingRegisterIsCreatedEmpty) {
  EXPECT_EQ(remove_records("LORD"), 0);
  EXPECT_EQ(file_bytes("GAME.DAT"), "");
  EXPECT_TRUE(fs::exists("GAME.DAT"));
}

// A failure anywhere in the rewrite leaves the old register whole and no
// temporary register behind.
TEST_F(RemoveDoorTest, FailuresLeaveTheOldRegister) {
  const std::string before =
      record("LORD", 3) + record("BRE", 1) + record("TW2002", 8);
  // The nth call of the given kind fails with error, and number is what remove_records must raise.
  // The same errno can map differently by call: ENOSPC gives kTooManyFiles on create but kDiskFull
  // on write.
  struct Case {
    HostCall call;
    int nth;
    int error;
    long partial;
    int number;
  } cases[] = {
      {HostCall::create, 1, ENOSPC, 0, kTooManyFiles},
      {HostCall::create, 1, EACCES, 0, kPathFileAccessError},
      {HostCall::write, 1, ENOSPC, 0, kDiskFull},
      {HostCall::write, 2, ENOSPC, 7, kDiskFull},
      {HostCall::write, 1, EIO, 0, kDeviceIoError},
      {HostCall::read, 2, EIO, 0, kDeviceIoError},
      {HostCall::sync, 1, EIO, 0, kDeviceIoError},
      {HostCall::sync, 1, ENOSPC, 0, kDiskFull},
      {HostCall::close, 1, EIO, 0, kDeviceIoError},
      {HostCall::rename, 1, EACCES, 0, kPathFileAccessError},
      {HostCall::rename, 1, EROFS, 0, kPermissionDenied},
      {HostCall::lock, 1, ENOLCK, 0, kPermissionDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "call " << static_cast<int>(c.call)
                                      << " #" << c.nth << " errno " << c.error);
    put_file("GAME.DAT", before);
    // The lock file is there, as after any earlier run: the first file made
    // is the new register.
    put_file("GAME.LCK", "");
    fail_host_call(c.call, c.nth, c.error, c.partial);
    EXPECT_EQ(RAISED(remove_records("LORD")), c.number);
    // Disarmed before the checks, so that no injected failure carries over into reading the files
    // or the next case.
    clear_host_failures();
    EXPECT_EQ(file_bytes("GAME.DAT"), before);
    EXPECT_FALSE(fs::exists("GAME.$$$"));
  }
}

TEST_F(RemoveDoorTest, ReadOnlyRegisterIsNotReplaced) {
  put_file("GAME.DAT", record("LORD", 3) + record("BRE", 1));
  ASSERT_EQ(chmod("GAME.DAT", 0444), 0);
  // Root opens a 0444 file for writing all the same: refuse the writes.
  fail_host_call(HostCall::open, 1, EACCES);
  fail_host_call(HostCall::open, 2, EACCES);
  EXPECT_EQ(RAISED(remove_records("LORD")), kPathFileAccessError);
  EXPECT_EQ(file_bytes("GAME.DAT"), record("LORD", 3) + record("BRE", 1));
  // remove_records makes the new register before it tests for read-only, so the file has to go
  // when the error destroys its object.
  EXPECT_FALSE(fs::exists("GAME.$$$"));
}

TEST_F(RemoveDoorTest, WaitsForANodeThatHoldsTheRegister) {
  put_file("GAME.DAT", record("LORD", 3));
  // The register's lock, byte 0 of GAME.LCK, held as a node holds it.
  int holder = hold_lock_byte(0);
  ASSERT_GE(holder, 0);
  set_lock_wait_limit(50);
  EXPECT_EQ(RAISED(remove_records("LORD")), kPermissionDenied);
  // Released only after the call, so the removal cannot get the lock and has to run into the wait
  // limit.
  close(holder);
  EXPECT_EQ(file_bytes("GAME.DAT"), record("LORD", 3));
  EXPECT_FALSE(fs::exists("GAME.$$$"));
}

// The removal is killed before each of its file system calls in turn, as a
// crash or power cut would stop it. Each time game.dat must be the old
// register or the new one, and a later removal must give the right result
// whatever was left behind.
TEST_F(RemoveDoorTest, KilledAtAnyCallLeavesTheOldOrTheNewRegister) {
  const std::string before = record("LORD", 3) + record("BRE", 1) +
                             record("LORD", 2) + record("TW2002", 8);
  const std::string after = record("BRE", 1) + record("TW2002", 8);
  int crash_points = 0;
  bool finished = false;
  // Each round kills one call later, until a child gets through all its calls. The bound of 200
  // keeps the loop from running on if that never happens.
  for (int nth = 1; nth < 200 && !finished; ++nth) {
    SCOPED_TRACE(::testing::Message() << "killed at call " << nth);
    put_file("GAME.DAT", before);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Armed in the child alone, so the parent's own removal further down runs undisturbed.
      crash_at_host_call(nth);
      int removed = 0;
      try {
        removed = remove_records("LORD");
      } catch (const RunError&) {
        // _exit ends the forked copy without running the test framework's cleanup a second time.
        // Status 3 means an error was raised, 4 a wrong count.
        _exit(3);
      }
      _exit(removed == 2 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      finished = true;
      EXPECT_EQ(file_bytes("GAME.DAT"), after);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      ASSERT_EQ(WTERMSIG(status), SIGKILL);
      ++crash_points;
      std::string left = file_bytes("GAME.DAT");
      ASSERT_TRUE(left == before || left == after);
      // The next removal starts from whatever the crash left.
      EXPECT_EQ(remove_records("BRE"), 1);
      EXPECT_EQ(file_bytes("GAME.DAT"), left == before ? record("LORD", 3) +
                                                             record("LORD", 2) +
                                                             record("TW2002", 8)
                                                       : record("TW2002", 8));
      EXPECT_FALSE(fs::exists("GAME.$$$"));
    }
  }
  EXPECT_TRUE(finished);
  // Guards against an empty pass: if the kills did not take effect, the first child would finish
  // and nothing would have been tested.
  EXPECT_GT(crash_points, 8);
}

TEST(RemovalKey, UpperCasedNotTrimmedCutAt25) {
  EXPECT_EQ(removal_key("lord"), "LORD");
  EXPECT_EQ(removal_key(" lord "), " LORD ");
  EXPECT_EQ(removal_key("abcdefghijklmnopqrstuvwxyz0"),
            "ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_EQ(removal_key(""), "");
  // Cut where the stored name ends in a blank: counted as the 24 letters.
  EXPECT_EQ(removal_key("Legend of the Red Dragon II"),
            "LEGEND OF THE RED DRAGON");
  // Thirty blanks exceed 25 bytes, so they take the stored form and trim to nothing, while the
  // short " lord " above keeps its blanks.
  EXPECT_EQ(removal_key(std::string(30, ' ')), "");
}

}  // namespace
}  // namespace marl
