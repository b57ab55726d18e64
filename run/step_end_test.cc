// The run's steps and a text file's writes: the bytes go to the file system
// in large blocks, but a failure is raised at the step that would have asked
// for the 512-byte write-out that failed, however much later the block is
// handed over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/host_file.h"
#include "base/replacement.h"
#include "base/test_support.h"
#include "base/text_file.h"
#include "base/write_out_buffer.h"
#include "errors/errors.h"

namespace marl {
namespace {

class StepEndTest : public TextFileTestBase {};

// A file open for replacing hands its write-outs over many at a time, but a
// failure is raised as if each 512-byte write-out were handed over when it
// is asked for (when a 513th byte comes, or at closing): with the same
// error, at the step it was asked for under, before anything of a later
// step can fail. The file holds 700 bytes written under step 1, 100 under
// step 2, 2000 under step 3 and is closed under step 4, so its write-outs
// are asked for at step 1 (bytes 0-511), step 3 (512-2559) and at closing
// (2560-2799): step 2 asks for none, though its bytes are pending then.
// The disk takes only the first `room` bytes (a file size limit).
class ReplacingFailureTest : public StepEndTest {
 protected:
  void SetUp() override {
    StepEndTest::SetUp();
    previous_signal_ = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous_limit_), 0);
  }
  void TearDown() override {
    setrlimit(RLIMIT_FSIZE, &previous_limit_);
    signal(SIGXFSZ, previous_signal_);
    StepEndTest::TearDown();
  }
  void limit_file_size(rlim_t room) {
    rlimit limit = previous_limit_;
    limit.rlim_cur = room;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }

  static constexpr std::size_t kStepBytes[] = {700, 100, 2000};
  static const std::string& contents() {
    static const std::string bytes = [] {
      std::string all;
      for (std::size_t i = 0; i < 2800; ++i) all += char('a' + i % 23);
      return all;
    }();
    return bytes;
  }
  // Writes the steps' bytes in pieces of 50 and closes under step 4.
  static void write_steps(TextWriter& out) {
    std::size_t at = 0;
    uint16_t step = 1;
    for (std::size_t bytes : kStepBytes) {
      at_step(0, 0x0042, step++);
      for (std::size_t end = at + bytes; at < end; at += 50) {
        out.write_text(contents().substr(at, 50));
      }
    }
    at_step(0, 0x0042, step);
    out.close();
  }

 private:
  void (*previous_signal_)(int) = SIG_DFL;
  rlimit previous_limit_{};
};

TEST_F(ReplacingFailureTest, WriteOutFailsAtTheStepThatAskedForIt) {
  struct Case {
    rlim_t room;
    uint16_t step;  // 0: no failure
  };
  const Case cases[] = {
      {0, 1},    {100, 1},  {511, 1},    {512, 3},  {600, 3},
      {1024, 3}, {2047, 3}, {2559, 3},   {2560, 4}, {2700, 4},
      {2799, 4}, {2800, 0}, {100000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    put_file("OUT.TXT", "old\r\n");
    std::optional<RunError> failure;
    {
      TextWriter out = TextWriter::open_replacing("out.txt");
      limit_file_size(c.room);
      try {
        write_steps(out);
      } catch (const RunError& error) {
        failure = error;
      }
      limit_file_size(RLIM_INFINITY);
    }  // abandoned, unless it was closed
    if (c.step == 0) {
      EXPECT_FALSE(failure);
      EXPECT_EQ(file_bytes("OUT.TXT"), contents());
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->number, kDiskFull);
      EXPECT_EQ(failure->where.offset, c.step);
      // The old file stays, and no part of the new one is left.
      EXPECT_EQ(file_bytes("OUT.TXT"), "old\r\n");
    }
    EXPECT_EQ(entries(), std::set<std::string>{"OUT.TXT"});
  }
}

// A refused write-out (nothing written) keeps its error and step; the first
// write-out refused is the first asked for, under step 1.
TEST_F(ReplacingFailureTest, RefusedWriteOutKeepsItsErrorAndStep) {
  struct Case {
    int error;
    int number;
  };
  const Case cases[] = {{EIO, kDeviceIoError},
                        {EACCES, kPathFileAccessError},
                        {EROFS, kPermissionDenied}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    put_file("OUT.TXT", "old\r\n");
    std::optional<RunError> failure;
    {
      TextWriter out = TextWriter::open_replacing("out.txt");
      fail_host_call(HostCall::write, 1, c.error);
      try {
        write_steps(out);
      } catch (const RunError& error) {
        failure = error;
      }
      clear_host_failures();
    }  // abandoned
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->number, c.number);
    EXPECT_EQ(failure->where.offset, 1);
    EXPECT_EQ(file_bytes("OUT.TXT"), "old\r\n");
    EXPECT_EQ(entries(), std::set<std::string>{"OUT.TXT"});
  }
}

// Write-outs asked for under an earlier step and handed over under a later
// one name the earlier step: at closing (of the file, of every file), and
// when a full block is handed over because a byte of a later step comes
// (that byte asks for the block's last write-out).
TEST_F(ReplacingFailureTest, WriteOutHandedOverLaterNamesItsStep) {
  struct Case {
    const char* what;
    std::size_t first_bytes;  // written under step 1, then one under step 2
    rlim_t room;
    uint16_t step;
  };
  const Case cases[] = {
      {"closed", 700, 100, 1},
      {"a full block, early", kTextBlockSize, 1000, 1},
      {"a full block, its last write-out", kTextBlockSize, kTextBlockSize - 100,
       2},
      {"a full block, then the byte of step 2", kTextBlockSize, kTextBlockSize,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_file("OUT.TXT", "old\r\n");
    std::optional<RunError> failure;
    {
      TextWriter out = TextWriter::open_replacing("out.txt");
      limit_file_size(c.room);
      try {
        at_step(0, 0x0042, 1);
        out.write_text(std::string(c.first_bytes, 'x'));
        at_step(0, 0x0042, 2);
        out.write_text("y");
        at_step(0, 0x0042, 3);
        out.close();
      } catch (const RunError& error) {
        failure = error;
      }
      limit_file_size(RLIM_INFINITY);
    }  // abandoned
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->number, kDiskFull);
    EXPECT_EQ(failure->where.offset, c.step);
    EXPECT_EQ(file_bytes("OUT.TXT"), "old\r\n");
    EXPECT_EQ(entries(), std::set<std::string>{"OUT.TXT"});
  }
  // Closing every writer (close_all) writes out what the earlier step asked
  // for.
  put_file("OUT.TXT", "old\r\n");
  std::optional<RunError> failure;
  {
    std::vector<TextWriter> writers;
    writers.push_back(TextWriter::open_replacing("out.txt"));
    limit_file_size(100);
    at_step(0, 0x0042, 1);
    writers[0].write_text(contents().substr(0, 700));
    at_step(0, 0x0042, 2);
    try {
      close_all(writers);
    } catch (const RunError& error) {
      failure = error;
    }
    limit_file_size(RLIM_INFINITY);
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->where.offset, 1);
  EXPECT_EQ(file_bytes("OUT.TXT"), "old\r\n");
}

}  // namespace
}  // namespace marl
