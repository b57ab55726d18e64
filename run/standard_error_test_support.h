// Standard error on a pipe for the length of a test, for the tests of the
// lines marl writes there.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace marl {

class StandardErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fflush(nullptr);
    saved_err_ = ::dup(STDERR_FILENO);
    ASSERT_EQ(::pipe(pipe_), 0);
    ASSERT_EQ(::dup2(pipe_[1], STDERR_FILENO), STDERR_FILENO);
    ::close(pipe_[1]);
    ::fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
  }
  void TearDown() override {
    ::dup2(saved_err_, STDERR_FILENO);
    ::close(saved_err_);
    ::close(pipe_[0]);
  }

  // What standard error got since the last look (a pipe holds the little a
  // test writes).
  std::string error_text() {
    std::fflush(stderr);
    std::string text;
    char bytes[512];
    for (ssize_t n; (n = ::read(pipe_[0], bytes, sizeof bytes)) > 0;) {
      text.append(bytes, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int saved_err_ = -1;
  int pipe_[2] = {-1, -1};
};

}  // namespace marl
