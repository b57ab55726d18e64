/*
 * Exercises RecordFile from opening to closing: how a name finds its file, where numbered records
 * land, how the not-at-end flag moves, and which error each failure gives. A typical test prepares
 * a file on disk, opens it into one of the fixture's slots, moves records through it, then
 * compares both what RecordFile reports and the bytes left on disk. Failures that are hard to
 * provoke are armed with fail_host_call just before the call that is to meet them, so the order of
 * those two steps matters. The slots are shared within a test, and assigning to one abandons the
 * file it held.
 */
#include "base/record_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "base/host_file.h"
#include "base/test_support.h"
#include "errors/errors.h"

namespace marl {
namespace {

namespace fs = std::filesystem;

// Below the 64 bytes of kSmallRecord, so single reads here go through the stack buffer. Record k
// starts at 33*(k-1): 0, 33, 66, 99.
constexpr int kLength = 33;

using Record = std::vector<uint8_t>;

Record record_of(uint8_t fill) { return Record(kLength, fill); }

Record record_bytes(const std::string& bytes) {
  return Record(bytes.begin(), bytes.end());
}

// Holds the open files as members, so a test that stops at a failed ASSERT still gets them closed.
class RecordFileTest : public ScratchDirectoryTest {
 protected:
  void TearDown() override {
    // The members outlive TearDown, so without this the files would still be open while the base
    // class tears down. Abandoning a closed slot does nothing.
    for (RecordFile& held : files_) held.abandon();
    ScratchDirectoryTest::TearDown();
  }
  // The tests' files, 1 and 2.
  RecordFile& file(int n) { return files_[n]; }
  Record read(int n, int32_t k) {
    // Filled with a value the expected records do not contain, so a byte that read fails to set,
    // zero fill included, shows up in the comparison.
    Record buffer(kLength, 0xAA);
    file(n).read(k, buffer.data());
    return buffer;
  }

 private:
  // Three elements so that the tests' numbers 1 and 2 index directly.
  RecordFile files_[3];
};

TEST_F(RecordFileTest, MissingRegisterIsCreatedEmptyInUpperCase) {
  file(1) = RecordFile::open("game.dat", kLength);
  EXPECT_EQ(entries(), std::set<std::string>{"GAME.DAT"});
  EXPECT_EQ(file(1).length(), 0);
  // The flag is set by the open and not worked out from the size, so even an empty file starts as
  // not at end. The read below gets 0 of 33 bytes and clears it.
  EXPECT_FALSE(file(1).at_end());
  EXPECT_EQ(read(1, 1), record_of(0x00));
  EXPECT_TRUE(file(1).at_end());
  file(1).close();
  // Reading record 1 of an empty file must not extend it.
  EXPECT_EQ(fs::file_size("GAME.DAT"), 0u);
}

TEST_F(RecordFileTest, ExistingNameIsFoundWhateverItsCase) {
  put_file("game.dat", std::string(kLength, 'g'));
  file(1) = RecordFile::open("GAME.DAT", kLength);
  EXPECT_EQ(read(1, 1), record_of('g'));
  // The file keeps its own spelling and no GAME.DAT is made beside it.
  EXPECT_EQ(entries(), std::set<std::string>{"game.dat"});
}

TEST_F(RecordFileTest, UpperCaseSpellingWinsThenLowestByteOrder) {
  put_file("game.dat", std::string(kLength, 'g'));
  put_file("Game.dat", std::string(kLength, 'G'));
  file(1) = RecordFile::open("game.dat", kLength);
  EXPECT_EQ(read(1, 1), record_of('G'));  // "Game.dat" < "game.dat"
  file(1).close();

  put_file("GAME.DAT", std::string(kLength, 'U'));
  file(1) = RecordFile::open("game.dat", kLength);
  EXPECT_EQ(read(1, 1), record_of('U'));
}

TEST_F(RecordFileTest, DirectoriesOfThePathAreMatchedToo) {
  fs::create_directories("Doors/Data");
  put_file("Doors/Data/game.dat", std::string(kLength, 'd'));
  file(1) = RecordFile::open("doors\\DATA/Game.Dat", kLength);
  EXPECT_EQ(read(1, 1), record_of('d'));
  // A missing file is created, but a missing directory on the way to it is an error.
  EXPECT_EQ(
      error_of([&] { file(2) = RecordFile::open("doors/none/game.dat", 33); }),
      kPathNotFound);
}

TEST_F(RecordFileTest, ReadingThroughSixtySixBytes) {
  put_file("GAME.DAT",
           std::string(kLength, '1') + std::string(kLength - 1, '2') + "Z");
  file(1) = RecordFile::open("game.dat", kLength);
  Record second = record_of('2');
  second.back() = 'Z';
  EXPECT_EQ(read(1, 1), record_of('1'));
  EXPECT_FALSE(file(1).at_end());
  EXPECT_EQ(read(1, 2), second);
  // Record 2 ends exactly at byte 66, the end of the file, yet it was read whole, so the flag
  // holds. The end shows at record 3, which gets 0 bytes.
  EXPECT_FALSE(file(1).at_end());
  EXPECT_EQ(read(1, 3), record_of(0x00));
  EXPECT_TRUE(file(1).at_end());
  file(1).close();
  EXPECT_EQ(fs::file_size("GAME.DAT"), 66u);  // closing writes nothing
}

TEST_F(RecordFileTest, PartialLastRecordIsZeroFilled) {
  std::string bytes;
  // Bytes that all differ, so data taken from a wrong offset cannot pass for the right record.
  for (int i = 0; i < 40; ++i) bytes += static_cast<char>(i);
  put_file("GAME.DAT", bytes);
  file(1) = RecordFile::open("game.dat", kLength);
  Record expected = record_bytes(bytes.substr(33));  // bytes 33 to 39
  expected.resize(kLength, 0x00);                    // and 26 zero bytes
  EXPECT_EQ(read(1, 2), expected);
  // A short read counts as the end even though it returned 7 bytes of data.
  EXPECT_TRUE(file(1).at_end());
}

// Many records in one read give what a loop of single reads that tests the
// flag before each read gives: the same bytes, the same number of records
// (one past the last whole one when the file ends) and the same flag.
TEST_F(RecordFileTest, ReadingManyRecordsAtOnce) {
  struct Case {
    std::size_t file_size;
    int32_t first;
    int32_t count;
    // The expected return value of read_many, and the number of reads the single-read loop makes.
    int32_t read;
    bool at_end;
  };
  // With 73 bytes, first 2 and count 4, the read starts at byte 33, wants 132 and gets 40; 40/33
  // is 1 whole record, plus the short one gives 2. With 99 bytes and first 4 it gets 0, and 0/33 +
  // 1 gives 1.
  const Case cases[] = {
      {0, 1, 4, 1, true},    // empty: the one read past the end
      {66, 1, 2, 2, false},  // exactly the records asked for
      {66, 1, 4, 3, true},   // two whole ones and the read past the end
      {73, 2, 4, 2, true},   // a partial last record ends the reads
      {99, 2, 1, 1, false}, {99, 4, 3, 1, true},  // starting past the end
  };
  std::string bytes;
  // The pattern repeats every 64 bytes, not every 33, so the three records differ from one
  // another. It holds no zero byte, so data cannot be mistaken for zero fill.
  for (int i = 0; i < 99; ++i) bytes += static_cast<char>('0' + i % 64);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file_size << " bytes from "
                                      << c.first << ", " << c.count);
    put_file("GAME.DAT", bytes.substr(0, c.file_size));
    file(1) = RecordFile::open("game.dat", kLength);
    Record one_by_one;
    int32_t k = c.first;
    for (; k < c.first + c.count && !file(1).at_end(); ++k) {
      Record record = read(1, k);
      one_by_one.insert(one_by_one.end(), record.begin(), record.end());
    }
    const bool flag_one_by_one = file(1).at_end();
    file(1).close();

    // Opened again so that the batch starts with the flag set, as the loop did.
    file(1) = RecordFile::open("game.dat", kLength);
    Record batch(c.count * kLength, 0xAA);
    EXPECT_EQ(file(1).read_many(c.first, c.count, batch.data()), c.read);
    EXPECT_EQ(k - c.first, c.read);
    EXPECT_EQ(file(1).at_end(), c.at_end);
    EXPECT_EQ(flag_one_by_one, c.at_end);
    // The loop appends just the records it read, while read_many also zeroes the rest of the
    // count*33 bytes.
    one_by_one.resize(batch.size(), 0x00);  // zero past what was read
    EXPECT_EQ(batch, one_by_one);
    file(1).close();
  }
  file(1) = RecordFile::open("game.dat", kLength);
  Record buffer(2 * kLength, 'x');
  EXPECT_EQ(error_of([&] { file(1).read_many(0, 2, buffer.data()); }),
            kBadRecordNumber);
  // Record 130150526 would start at 33*130150525 = 4294967325, above the 32-bit limit of
  // 4294967295. The first number is checked before any transfer, so buffer and flag stay as they
  // were.
  EXPECT_EQ(error_of([&] { file(1).read_many(130150526, 2, buffer.data()); }),
            kBadRecordNumber);
  EXPECT_EQ(buffer, Record(2 * kLength, 'x'));
  EXPECT_FALSE(file(1).at_end());
}

TEST_F(RecordFileTest, WritesPlaceRecordsAtTheirPositions) {
  file(1) = RecordFile::open("game.dat", kLength);
  // 4 + 21 + 8 bytes make one record. The last part needs its explicit length, since a string
  // built from the bare literal would stop at its first zero byte.
  Record lord = record_bytes(std::string("LORD") + std::string(21, ' ') +
                             std::string("\0\0\0\0\0\0\xF0\x3F", 8));
  // Written first, into an empty file: the record goes to byte 66 and the length becomes 99,
  // though records 1 and 2 were not written. Writing record 1 afterwards leaves the length alone.
  file(1).write(3, lord.data());
  EXPECT_EQ(file(1).length(), 99);
  EXPECT_FALSE(file(1).at_end());
  file(1).write(1, record_of('A').data());
  EXPECT_EQ(file(1).length(), 99);
  EXPECT_EQ(read(1, 3), lord);
  file(1).close();
  std::string bytes = file_bytes("GAME.DAT");
  ASSERT_EQ(bytes.size(), 99u);
  EXPECT_EQ(bytes.substr(0, 33), std::string(33, 'A'));
  EXPECT_EQ(bytes.substr(66), std::string(lord.begin(), lord.end()));
}

TEST_F(RecordFileTest, WriteIsVisibleBeforeClosing) {
  file(1) = RecordFile::open("game.dat", kLength);
  file(1).write(1, record_of('A').data());
  EXPECT_EQ(file(1).length(), 33);
  // Compared while the file is still open, as nothing may wait for the close.
  EXPECT_EQ(file_bytes("GAME.DAT"), std::string(33, 'A'));
}

TEST_F(RecordFileTest, WriteAfterReadingPastTheEndAppends) {
  put_file("GAME.DAT", std::string(kLength, 'A'));
  file(1) = RecordFile::open("game.dat", kLength);
  Record buffer = read(1, 2);
  ASSERT_TRUE(file(1).at_end());
  buffer[0] = 'B';
  file(1).write(2, buffer.data());
  // The whole write sets the flag again after the short read cleared it.
  EXPECT_FALSE(file(1).at_end());
  EXPECT_EQ(file(1).length(), 66);
  EXPECT_EQ(file_bytes("GAME.DAT"),
            std::string(33, 'A') + "B" + std::string(32, '\0'));
}

TEST_F(RecordFileTest, RecordNumbersOutsideTheAddressableRange) {
  file(1) = RecordFile::open("game.dat", kLength);
  Record buffer = record_of('x');
  for (int32_t k : {0, -1, 130150526}) {
    EXPECT_EQ(error_of([&] { file(1).read(k, buffer.data()); }),
              kBadRecordNumber)
        << k;
    EXPECT_EQ(error_of([&] { file(1).write(k, buffer.data()); }),
              kBadRecordNumber)
        << k;
  }
  EXPECT_EQ(buffer, record_of('x'));
  EXPECT_FALSE(file(1).at_end());
  // The last record whose position fits in 32 bits.
  EXPECT_EQ(read(1, 130150525), record_of(0x00));
  // Reading far past the end leaves the file empty.
  EXPECT_EQ(file(1).length(), 0);
}

// A file open twice is two files: each reads on its own, and a write
// through one is read through the other.
TEST_F(RecordFileTest, SameFileOpenTwice) {
  put_file("GAME.DAT", std::string(kLength, 'A'));
  file(1) = RecordFile::open("game.dat", kLength);
  file(2) = RecordFile::open("GAME.DAT", kLength);
  EXPECT_EQ(read(1, 2), record_of(0x00));
  EXPECT_TRUE(file(1).at_end());
  // The flag belongs to the open file, not to the file on disk, so the short read through 1 does
  // not show in 2.
  EXPECT_FALSE(file(2).at_end());
  file(2).write(2, record_of('B').data());
  EXPECT_EQ(read(1, 2), record_of('B'));
  EXPECT_EQ(read(2, 1), record_of('A'));
}

TEST_F(RecordFileTest, RefusedNames) {
  fs::create_directory("Text");
  struct Case {
    Text name;
    int error;
  };
  // "text" matches the directory Text made above, whatever the case, and is refused because it is
  // a directory.
  const Case cases[] = {
      {"", kBadFileNameOrNumber},        {"c:game.dat", kDeviceUnavailable},
      {"prn", kDeviceUnavailable},       {"game+.dat", kBadFileName},
      {"none/game.dat", kPathNotFound},  {"text", kPathFileAccessError},
      {"TEXT/..", kPathFileAccessError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { file(1) = RecordFile::open(c.name, kLength); }),
              c.error)
        << c.name;
    // open raises before the assignment happens, so the slot stays closed from one case to the
    // next.
    EXPECT_FALSE(file(1).is_open()) << c.name;
  }
}

TEST_F(RecordFileTest, NullDeviceReadsAsEmpty) {
  file(1) = RecordFile::open("nul", kLength);
  // The write counts as whole though nothing is kept, so it raises no disk full; the read after it
  // still finds no data.
  file(1).write(1, record_of('A').data());
  EXPECT_EQ(read(1, 1), record_of(0x00));
  EXPECT_TRUE(file(1).at_end());
  EXPECT_EQ(entries(), std::set<std::string>{});
}

// Access refused for read-write falls back to write-only, then read-only.
TEST_F(RecordFileTest, AccessFallbacks) {
  put_file("GAME.DAT", std::string(kLength, 'A'));
  Record buffer = record_of('B');

  // Refusing the first attempt leaves the file open for writing only, so the read is refused
  // before it touches the buffer, while the write of record 2 succeeds.
  fail_host_call(HostCall::open, 1, EACCES);
  file(1) = RecordFile::open("game.dat", kLength);
  EXPECT_EQ(error_of([&] { file(1).read(1, buffer.data()); }),
            kPathFileAccessError);
  EXPECT_EQ(buffer, record_of('B'));
  file(1).write(2, buffer.data());
  file(1).close();

  // Each of these errors on the read-write attempt must count as a refusal and lead on to the next
  // one. With the second attempt refused as well, the file is open for reading only.
  for (int error : {EACCES, EPERM, EROFS}) {
    fail_host_call(HostCall::open, 1, error);
    fail_host_call(HostCall::open, 2, EACCES);
    file(1) = RecordFile::open("game.dat", kLength);
    EXPECT_EQ(read(1, 1), record_of('A'));
    EXPECT_EQ(error_of([&] { file(1).write(1, buffer.data()); }),
              kPathFileAccessError);
    EXPECT_FALSE(file(1).at_end());
    file(1).close();
  }
  EXPECT_EQ(file_bytes("GAME.DAT"),
            std::string(33, 'A') + std::string(33, 'B'));

  // The read-only attempt is the last, so its refusal is raised instead of handed back.
  fail_host_call(HostCall::open, 1, EACCES);
  fail_host_call(HostCall::open, 2, EACCES);
  fail_host_call(HostCall::open, 3, EACCES);
  EXPECT_EQ(error_of([&] { file(1) = RecordFile::open("game.dat", 33); }),
            kPathFileAccessError);
  EXPECT_FALSE(file(1).is_open());
}

TEST_F(RecordFileTest, OpenAndCreateFailures) {
  // Too many open files is not a refusal of access: it is raised at once, without trying the other
  // kinds of access.
  fail_host_call(HostCall::open, 1, EMFILE);
  EXPECT_EQ(error_of([&] { file(1) = RecordFile::open("game.dat", 33); }),
            kTooManyFiles);
  // No space while creating is reported as kTooManyFiles, unlike a short write of a record, which
  // gives kDiskFull.
  fail_host_call(HostCall::create, 1, ENOSPC);
  EXPECT_EQ(error_of([&] { file(1) = RecordFile::open("game.dat", 33); }),
            kTooManyFiles);
  fail_host_call(HostCall::create, 1, EACCES);
  EXPECT_EQ(error_of([&] { file(1) = RecordFile::open("game.dat", 33); }),
            kPathFileAccessError);
  EXPECT_FALSE(fs::exists("GAME.DAT"));
  EXPECT_FALSE(file(1).is_open());
}

// A record that was to extend the register and was written only in part is
// taken back: the register keeps its old length, the number is freed.
TEST_F(RecordFileTest, PartialWriteAtTheEndLeavesTheOldLength) {
  put_file("GAME.DAT", std::string(kLength, 'A'));
  file(1) = RecordFile::open("game.dat", kLength);
  // Record 2 would end at 66, beyond the old size of 33, so the part that was written is cut off
  // again.
  fail_host_call(HostCall::write, 1, ENOSPC, 10);
  EXPECT_EQ(error_of([&] { file(1).write(2, record_of('B').data()); }),
            kDiskFull);
  EXPECT_FALSE(file(1).is_open());
  EXPECT_EQ(file_bytes("GAME.DAT"), std::string(33, 'A'));

  // Also when nothing at all was written, and for a record beyond the end.
  file(1) = RecordFile::open("game.dat", kLength);
  fail_host_call(HostCall::write, 1, EDQUOT);
  EXPECT_EQ(error_of([&] { file(1).write(4, record_of('B').data()); }),
            kDiskFull);
  EXPECT_EQ(file_bytes("GAME.DAT"), std::string(33, 'A'));
}

TEST_F(RecordFileTest, FileSizeLimitGivesDiskFullNotASignal) {
  ignore_file_size_signal();
  file(1) = RecordFile::open("game.dat", kLength);
  file(1).write(1, record_of('A').data());
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Just the soft limit is lowered; the hard one stays, so the process may raise it back
  // afterwards.
  rlimit limited = saved;
  limited.rlim_cur = 50;  // record 2 would end at 66
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  int error = error_of([&] { file(1).write(2, record_of('B').data()); });
  // Restored before the checks, so that a failing one cannot leave the limit on later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(error, kDiskFull);
  EXPECT_EQ(file_bytes("GAME.DAT"), std::string(33, 'A'));
}

TEST_F(RecordFileTest, RefusedTransfersLeaveTheFileOpenAndTheFlag) {
  put_file("GAME.DAT", std::string(kLength, 'A'));
  file(1) = RecordFile::open("game.dat", kLength);
  Record buffer = record_of('x');
  // The read goes to a buffer aside first, so an I/O error leaves the caller's bytes and the flag
  // untouched.
  fail_host_call(HostCall::read, 1, EIO);
  EXPECT_EQ(error_of([&] { file(1).read(2, buffer.data()); }), kDeviceIoError);
  EXPECT_EQ(buffer, record_of('x'));
  EXPECT_FALSE(file(1).at_end());

  read(1, 2);
  ASSERT_TRUE(file(1).at_end());
  // An error raised by the transfer itself, unlike a short write, does not close the file: the
  // cleared flag stays cleared and length can still be asked.
  fail_host_call(HostCall::write, 1, EACCES);
  EXPECT_EQ(error_of([&] { file(1).write(2, buffer.data()); }),
            kPathFileAccessError);
  EXPECT_TRUE(file(1).at_end());
  EXPECT_EQ(file(1).length(), 33);
}

}  // namespace
}  // namespace marl
