#include "run/standard_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "run/standard_error_test_support.h"

namespace marl {
namespace {

// Standard output put on a descriptor and standard error on a pipe for the
// length of the test, then both given back.
class AnswerTest : public StandardErrorTest {
 protected:
  void SetUp() override {
    StandardErrorTest::SetUp();
    saved_out_ = ::dup(STDOUT_FILENO);
  }
  void TearDown() override {
    ::dup2(saved_out_, STDOUT_FILENO);
    ::close(saved_out_);
    StandardErrorTest::TearDown();
  }

  static void output_to(int descriptor) {
    ASSERT_EQ(::dup2(descriptor, STDOUT_FILENO), STDOUT_FILENO);
    ::close(descriptor);
  }

  int saved_out_ = -1;
};

TEST_F(AnswerTest, AllOfItWentOut) {
  char name[] = "/tmp/marl-answer-XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  const int reader = ::open(name, O_RDONLY);
  ::unlink(name);
  output_to(file);
  StandardAnswer answer;
  EXPECT_TRUE(answer.write("one\n"));
  EXPECT_TRUE(answer.write("two\n"));
  EXPECT_EQ(answer.end(), 0);
  EXPECT_EQ(error_text(), "");
  char bytes[16] = {};
  EXPECT_EQ(::read(reader, bytes, sizeof bytes), 8);
  EXPECT_EQ(std::string(bytes), "one\ntwo\n");
  ::close(reader);
}

// A full disk, a reader that went away: one line, exit status 1, and
// nothing more is written after the first failure.
TEST_F(AnswerTest, AFailedWriteEndsTheAnswerWithOneLine) {
  struct Case {
    const char* what;
    const char* reason;
  } cases[] = {{"full", "No space left on device"}, {"pipe", "Broken pipe"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "full") {
      const int full = ::open("/dev/full", O_WRONLY);
      if (full < 0) GTEST_SKIP() << "no /dev/full";
      output_to(full);
    } else {
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      ::close(ends[0]);
      output_to(ends[1]);
    }
    StandardAnswer answer;
    EXPECT_FALSE(answer.write("lost\n"));
    EXPECT_FALSE(answer.write("also lost\n"));
    EXPECT_EQ(answer.end(), 1);
    EXPECT_EQ(error_text(),
              std::string("marl: standard output: ") + c.reason + "\n");
  }
}

TEST_F(AnswerTest, AnswerWithIsOneWriteAndItsEnd) {
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  output_to(full);
  EXPECT_EQ(answer_with("marl 1.0.0\n"), 1);
  EXPECT_EQ(error_text(), "marl: standard output: No space left on device\n");
}

}  // namespace
}  // namespace marl
