#include "register/session_log.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/fault_injection.h"
#include "base/test_support.h"
#include "register/door_record.h"

namespace marl {
namespace {

Session session_of(const std::string& door, int64_t start, uint32_t seconds,
                   uint32_t node = 1, const std::string& user = "") {
  Session session;
  session.start = start;
  session.seconds = seconds;
  session.node = node;
  session.set_door(door);
  session.set_user(user);
  return session;
}

std::string bytes_of(const Session& session) {
  const SessionRecord record = encode_session(session);
  return std::string(record.begin(), record.end());
}

// What a reader hands out, each session as "DOOR start seconds node user".
struct Read {
  std::vector<std::string> sessions;
  SessionLogTally tally;
};

Read read_log() {
  Read read;
  read.tally = for_each_session([&](const Session& s) {
    read.sessions.push_back(s.door_name() + " " + std::to_string(s.start) +
                            " " + std::to_string(s.seconds) + " " +
                            std::to_string(s.node) + " " + s.user_name());
  });
  return read;
}

// The layout other readers (the bench, a web page's script) rely on, byte
// by byte: a known session, and the CRC-32 of zlib for "123456789".
TEST(SessionRecordTest, LaysOutTheRecordByteByByte) {
  EXPECT_EQ(session_crc32(reinterpret_cast<const uint8_t*>("123456789"), 9),
            0xCBF43926u);
  const std::string record = bytes_of(
      session_of("LORD", 0x0102030405060708, 0x0A0B0C0D, 0x11121314, "Ann"));
  ASSERT_EQ(record.size(), 80u);
  EXPECT_EQ(record.substr(0, 4), "MSL1");
  EXPECT_EQ(record.substr(4, 8), "\x08\x07\x06\x05\x04\x03\x02\x01");
  EXPECT_EQ(record.substr(12, 4), "\x0D\x0C\x0B\x0A");
  EXPECT_EQ(record.substr(16, 4), "\x14\x13\x12\x11");
  EXPECT_EQ(record.substr(20, 25), "LORD" + std::string(21, ' '));
  EXPECT_EQ(record.substr(45, 31), "Ann" + std::string(28, ' '));
  const uint32_t crc =
      session_crc32(reinterpret_cast<const uint8_t*>(record.data()), 76);
  std::string little;
  for (int i = 0; i < 4; ++i) little += static_cast<char>(crc >> (8 * i));
  EXPECT_EQ(record.substr(76, 4), little);
}

// A slot is a record only with its magic and its CRC: a change of any one
// byte anywhere in it makes it nothing, and so do zeros and a start of
// another record; names longer than their fields are cut.
TEST(SessionRecordTest, TakesOnlyWholeRecords) {
  const std::string good = bytes_of(session_of("LORD", 1798848000, 61, 3));
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::string damaged = good;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    Session s;
    EXPECT_FALSE(
        decode_session(reinterpret_cast<const uint8_t*>(damaged.data()), s))
        << "byte " << at;
  }
  Session s;
  const std::string zeros(80, '\0');
  EXPECT_FALSE(
      decode_session(reinterpret_cast<const uint8_t*>(zeros.data()), s));
  ASSERT_TRUE(decode_session(reinterpret_cast<const uint8_t*>(good.data()), s));
  EXPECT_EQ(s.door_name(), "LORD");
  EXPECT_EQ(s.start, 1798848000);
  EXPECT_EQ(s.seconds, 61u);
  EXPECT_EQ(s.node, 3u);

  Session cut;
  cut.set_door(std::string(40, 'D'));
  cut.set_user(std::string(40, 'U'));
  EXPECT_EQ(cut.door_name(), std::string(25, 'D'));
  EXPECT_EQ(cut.user_name(), std::string(31, 'U'));
}

using SessionLogTest = ScratchDirectoryTest;

const std::string kA = bytes_of(session_of("LORD", 100, 10, 1, "Ann"));
const std::string kB = bytes_of(session_of("TW2002", 200, 20, 2, "Bob"));
const std::string kC = bytes_of(session_of("BRE", 300, 30, 3));
const std::string kForgedMagic = "MSL1" + std::string(76, 'x');

// Whatever the log holds around its records (a torn write, padding, bytes
// planted between and over records), the reader hands out exactly the
// records that are whole on the 80-byte grid, in order, and counts the
// rest as skipped slots.
TEST_F(SessionLogTest, ReadsTheWholeRecordsOfADamagedLog) {
  const std::string a = "LORD 100 10 1 Ann";
  const std::string b = "TW2002 200 20 2 Bob";
  const std::string c = "BRE 300 30 3 ";
  struct Case {
    const char* what;
    std::string log;
    std::vector<std::string> sessions;
    uint64_t skipped;
  } cases[] = {
      {"empty", "", {}, 0},
      {"three records", kA + kB + kC, {a, b, c}, 0},
      {"a torn last record", kA + kB + kC.substr(0, 41), {a, b}, 1},
      {"a torn record padded by the next append",
       kA + kB.substr(0, 41) + std::string(39, '\0') + kC,
       {a, c},
       1},
      {"a CRC wrong", kA + kB.substr(0, 79) + "!" + kC, {a, c}, 1},
      {"planted garbage with the magic",
       kForgedMagic + kA + kForgedMagic,
       {a},
       2},
      {"random bytes over a record",
       kA + std::string(80, '\x5A') + kC,
       {a, c},
       1},
      {"a record off the grid", std::string(7, '\0') + kA + kB, {}, 3},
      {"only zeros", std::string(800, '\0'), {}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file("SESSION.LOG", c.log);
    const Read read = read_log();
    EXPECT_EQ(read.sessions, c.sessions);
    EXPECT_EQ(read.tally.skipped_slots, c.skipped);
    EXPECT_EQ(read.tally.bytes, c.log.size());
  }
}

// A missing log has no sessions and is not made by reading.
TEST_F(SessionLogTest, ReadingMakesNothing) {
  EXPECT_TRUE(read_log().sessions.empty());
  EXPECT_TRUE(entries().empty());
}

// What is no plain file, or a link someone else planted, is refused at
// once: a reader never waits on a FIFO's writer, reads no device and no
// terabytes of a hole.
TEST_F(SessionLogTest, RefusesWhatIsNoPlainLog) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    int error;
  } cases[] = {
      {"a FIFO", [] { ASSERT_EQ(mkfifo("SESSION.LOG", 0666), 0); },
       kPathFileAccessError},
      {"a directory", [] { ASSERT_EQ(mkdir("SESSION.LOG", 0777), 0); },
       kPathFileAccessError},
      {"a terabyte hole",
       [] {
         put_file("SESSION.LOG", kA);
         ASSERT_EQ(truncate("SESSION.LOG", 1LL << 40), 0);
       },
       kDiskMediaError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    EXPECT_EQ(RAISED(read_log()), c.error);
    EXPECT_EQ(RAISED(append_session(session_of("LORD", 1, 1))), c.error);
    EXPECT_EQ(RAISED(prune_sessions(0)), c.error);
    std::filesystem::remove("SESSION.LOG");
  }
}

// Appends land on the 80-byte grid after whatever is there, padding a torn
// tail with zeros and cutting nothing; the log is made beside the register
// with its access, and the register's count is not touched.
TEST_F(SessionLogTest, AppendsOnTheGrid) {
  put_file("GAME.DAT", "");
  ASSERT_EQ(chmod("GAME.DAT", 0664), 0);
  append_session(session_of("LORD", 100, 10, 1, "Ann"));
  EXPECT_EQ(file_bytes("SESSION.LOG"), kA);
  struct stat log {};
  ASSERT_EQ(stat("SESSION.LOG", &log), 0);
  EXPECT_EQ(log.st_mode & 07777, 0664u);
  EXPECT_EQ(file_bytes("GAME.DAT"), "");

  put_file("SESSION.LOG", kA + kB.substr(0, 30));
  append_session(session_of("BRE", 300, 30, 3));
  EXPECT_EQ(file_bytes("SESSION.LOG"),
            kA + kB.substr(0, 30) + std::string(50, '\0') + kC);
  append_session(session_of("TW2002", 200, 20, 2, "Bob"));
  EXPECT_EQ(read_log().sessions.size(), 3u);
}

// An append that the disk takes only in part leaves the log as it was, and
// says so (61); the next one lands as if it had never been tried.
TEST_F(SessionLogTest, AnAppendCutShortIsUndone) {
  put_file("GAME.DAT", "");
  put_file("SESSION.LOG", kA);
  fail_host_call(HostCall::write, 1, ENOSPC, 20);
  EXPECT_EQ(RAISED(append_session(session_of("BRE", 300, 30, 3))), kDiskFull);
  clear_host_failures();
  EXPECT_EQ(file_bytes("SESSION.LOG"), kA);
  append_session(session_of("BRE", 300, 30, 3));
  EXPECT_EQ(file_bytes("SESSION.LOG"), kA + kC);
}

// A stalled holder of the register's lock stops an append within the wait
// (70): the session is not written, nothing waits for ever.
TEST_F(SessionLogTest, AnAppendWaitsForTheLockAtMostTheBound) {
  put_file("GAME.DAT", "");
  const int holder = hold_lock_byte(0);
  ASSERT_GE(holder, 0);
  set_lock_wait_limit(200);
  EXPECT_EQ(RAISED(append_session(session_of("LORD", 1, 1))),
            kPermissionDenied);
  ::close(holder);
  EXPECT_FALSE(std::filesystem::exists("SESSION.LOG") &&
               !file_bytes("SESSION.LOG").empty());
}

// Retention drops the sessions that started before the bound and every
// slot that is no record, keeps the others' bytes as they were, in order,
// and leaves a log with nothing to drop untouched (the same file).
TEST_F(SessionLogTest, RetentionKeepsTheYoungRecordsByteForByte) {
  put_file("GAME.DAT", "");
  struct Case {
    const char* what;
    std::string log;
    int64_t keep_from;
    std::string after;
    uint64_t dropped;
  } cases[] = {
      {"nothing old", kA + kB + kC, 100, kA + kB + kC, 0},
      {"the oldest", kA + kB + kC, 150, kB + kC, 1},
      {"all", kA + kB + kC, 1000, "", 3},
      {"damage and a torn tail", kA + kForgedMagic + kB + kC.substr(0, 9), 0,
       kA + kB, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file("SESSION.LOG", c.log);
    ASSERT_EQ(chmod("SESSION.LOG", 0660), 0);
    struct stat before {};
    ASSERT_EQ(stat("SESSION.LOG", &before), 0);
    EXPECT_EQ(prune_sessions(c.keep_from), c.dropped);
    EXPECT_EQ(file_bytes("SESSION.LOG"), c.after);
    struct stat after {};
    ASSERT_EQ(stat("SESSION.LOG", &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, c.dropped == 0);
    EXPECT_EQ(after.st_mode & 07777, 0660u);
    EXPECT_EQ(entries(), (std::set<std::string>{"GAME.DAT", "SESSION.LOG"}));
  }
  EXPECT_EQ(retention_start(1798848000, 400), 1798848000 - 400 * 86400);
}

// A retention pass that fails to write the new log leaves the old one.
TEST_F(SessionLogTest, AFailedRetentionLeavesTheLog) {
  put_file("GAME.DAT", "");
  put_file("SESSION.LOG", kA + kB + kC);
  fail_host_call(HostCall::write, 1, ENOSPC, 20);
  EXPECT_EQ(RAISED(prune_sessions(150)), kDiskFull);
  clear_host_failures();
  EXPECT_EQ(file_bytes("SESSION.LOG"), kA + kB + kC);
  EXPECT_EQ(entries(), (std::set<std::string>{"GAME.DAT", "SESSION.LOG"}));
}

// A log of a hundred thousand slots of planted bytes costs one pass over
// them and a bounded buffer: nothing taken, every slot counted.
TEST_F(SessionLogTest, APlantedLogCostsOnePass) {
  std::string garbage;
  for (int i = 0; i < 100000; ++i) garbage += kForgedMagic;
  put_file("SESSION.LOG", garbage + kA);
  const Read read = read_log();
  EXPECT_EQ(read.sessions.size(), 1u);
  EXPECT_EQ(read.tally.skipped_slots, 100000u);
}

}  // namespace
}  // namespace marl
