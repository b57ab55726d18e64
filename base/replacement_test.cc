#include "base/replacement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "base/host_errors.h"
#include "base/lock_file.h"
#include "base/record_file.h"
#include "base/test_support.h"
#include "base/text_file.h"
#include "errors/errors.h"

namespace marl {
namespace {

class ReplacementTest : public TextFileTestBase {};

// Replacements whose owners go uncommitted (a failure unwinding the mode)
// leave the old files as they were and no fresh file behind; one committed
// before stays in place.
TEST_F(ReplacementTest, OwnersThatGoAbandonWhatIsNotCommitted) {
  const std::string big(3000, 'n');  // more than one write-out
  for (bool commit_bulletin : {false, true}) {
    SCOPED_TRACE(commit_bulletin);
    put_file("BULL.ANS", "old ans\r\n");
    put_file("GAME.DAT", std::string(33, 'r'));
    {
      TextWriter bulletin = TextWriter::open_replacing("bull.ans");
      bulletin.write_line(big);
      RecordFile old = RecordFile::open("game.dat", 33);
      RecordFile fresh = RecordFile::create_replacement(old, "GAME.$$$", 33);
      const uint8_t record[33] = {'x'};
      fresh.write(1, record);
      EXPECT_EQ(entries().size(), 4u);  // two old files, two fresh ones
      if (commit_bulletin) bulletin.close();
    }
    EXPECT_EQ(file_bytes("BULL.ANS"),
              commit_bulletin ? big + "\r\n" : "old ans\r\n");
    EXPECT_EQ(file_bytes("GAME.DAT"), std::string(33, 'r'));
    EXPECT_EQ(entries(), (std::set<std::string>{"BULL.ANS", "GAME.DAT"}));
  }
}

// A committed record replacement takes the old file's place in one step.
TEST_F(ReplacementTest, CommitPutsTheRecordReplacementInPlace) {
  put_file("GAME.DAT", std::string(33, 'r'));
  RecordFile register_file = RecordFile::open("game.dat", 33);
  RecordFile fresh =
      RecordFile::create_replacement(register_file, "GAME.$$$", 33);
  const uint8_t record[33] = {'x'};
  fresh.write(1, record);
  fresh.sync();
  fresh.commit();
  register_file.close();
  EXPECT_EQ(file_bytes("GAME.DAT"), std::string("x") + std::string(32, '\0'));
  EXPECT_EQ(entries(), std::set<std::string>{"GAME.DAT"});
}

}  // namespace
}  // namespace marl

namespace marl {
namespace {

// A record replacement held as a RecordFile owns its fresh file: whichever
// step of the replacing fails, the object's end leaves the old register as
// it was and nothing beside it, with no catch in the caller; a commit that
// gets through puts the new one in place.
TEST_F(ReplacementTest, RecordFileReplacementGoesWithItsObjectOnEveryFailure) {
  const std::string old_bytes(66, 'r');
  const std::string record_x = std::string("x") + std::string(32, '\0');
  struct Case {
    const char* what;
    HostCall call;  // the call that fails (the first of its kind)
    int error;
    long partial_bytes;
    int raised;       // 0: the commit goes through
    bool stays_open;  // until the object goes (a refusal keeps the file)
  } cases[] = {
      {"nothing fails", HostCall::open, 0, 0, 0, false},
      {"a write taken only in part", HostCall::write, ENOSPC, 5, kDiskFull,
       false},
      {"a refused write", HostCall::write, EIO, 0, kDeviceIoError, true},
      {"the sync", HostCall::sync, EIO, 0, kDeviceIoError, true},
      {"the close", HostCall::close, ENOSPC, 0, kDiskFull, false},
      {"the rename", HostCall::rename, EACCES, 0, kPathFileAccessError, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file("GAME.DAT", old_bytes);
    int raised = 0;
    {
      RecordFile game = RecordFile::open("game.dat", 33);
      RecordFile fresh = RecordFile::create_replacement(game, "GAME.$$$", 33);
      EXPECT_EQ(entries(), (std::set<std::string>{"GAME.$$$", "GAME.DAT"}));
      clear_host_failures();
      if (c.error != 0) fail_host_call(c.call, 1, c.error, c.partial_bytes);
      raised = error_of([&] {
        const uint8_t record[33] = {'x'};
        fresh.write(1, record);
        fresh.sync();
        fresh.commit();
      });
      clear_host_failures();
      EXPECT_EQ(raised, c.raised);
      EXPECT_EQ(fresh.is_open(), c.stays_open);
    }
    EXPECT_EQ(file_bytes("GAME.DAT"), c.raised == 0 ? record_x : old_bytes);
    EXPECT_EQ(entries(), std::set<std::string>{"GAME.DAT"});
  }
}

// A RecordFile's lock goes with it: once the object is gone, another run
// takes the lock at once, also when the object went by a failure.
TEST_F(ReplacementTest, RecordFileLetsItsLockGoWhenItGoes) {
  put_file("GAME.DAT", std::string(33, 'r'));
  for (bool by_failure : {false, true}) {
    SCOPED_TRACE(by_failure);
    const int raised = error_of([&] {
      RecordFile game = RecordFile::open("game.dat", 33);
      FileLockHold lock;
      lock.take("game.lck", "game.dat", LockByte::register_use,
                FileLock::exclusive);
      game.keep_lock(std::move(lock));
      EXPECT_EQ(hold_lock_byte(0), -1);  // held by game
      if (by_failure) raise_file_error(kDiskFull, "GAME.DAT");
    });
    EXPECT_EQ(raised, by_failure ? kDiskFull : 0);
    const int holder = hold_lock_byte(0);
    EXPECT_GE(holder, 0);
    if (holder >= 0) ::close(holder);
  }
}

}  // namespace
}  // namespace marl
