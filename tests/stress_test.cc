// Several nodes of one board launching doors at the same moment all count in
// the same register. Every launch must be counted exactly once, and no door
// may end up with two records.
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace marl_e2e {
namespace {

constexpr int kNodes = 8;
constexpr int kUsesPerNode = 200;
const std::vector<std::string> kDoors = {"LORD", "TW2002", "USURPER"};

std::string door_for(int node, int use) {
  return kDoors[(node + use) % kDoors.size()];
}

double count_of(const std::string& record_bytes) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) {
    bits = bits << 8 | static_cast<uint8_t>(record_bytes[25 + i]);
  }
  return std::bit_cast<double>(bits);
}

std::string name_of(const std::string& record_bytes) {
  std::string name = record_bytes.substr(0, 25);
  return name.substr(0, name.find_last_not_of(' ') + 1);
}

using ConcurrentCounting = MarlTest;

TEST_F(ConcurrentCounting, EveryUseOfEveryNodeIsCountedOnce) {
  // The nodes wait on this pipe and all start when it is closed.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> nodes;
  for (int node = 0; node < kNodes; ++node) {
    pid_t pid = fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      break;
    }
    if (pid == 0) {
      close(start[1]);
      char ignored;
      while (read(start[0], &ignored, 1) > 0) {
      }
      int failed = 0;
      for (int use = 0; use < kUsesPerNode; ++use) {
        RunResult result = run_program(marl_command({door_for(node, use)}));
        if (result.ending() != "exit 0") ++failed;
      }
      _exit(failed == 0 ? 0 : 1);
    }
    nodes.push_back(pid);
  }
  close(start[0]);
  close(start[1]);

  for (pid_t pid : nodes) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a node's run of marl did not end with exit 0";
  }

  std::map<std::string, double> expected;
  for (int node = 0; node < kNodes; ++node) {
    for (int use = 0; use < kUsesPerNode; ++use) {
      expected[door_for(node, use)] += 1;
    }
  }

  const std::string registered = bytes_of("GAME.DAT");
  ASSERT_EQ(registered.size(), 33 * kDoors.size());
  std::map<std::string, double> counted;
  double total = 0;
  for (size_t at = 0; at < registered.size(); at += 33) {
    std::string one = registered.substr(at, 33);
    EXPECT_EQ(counted.count(name_of(one)), 0u)
        << "second record of " << name_of(one);
    counted[name_of(one)] = count_of(one);
    total += count_of(one);
  }
  EXPECT_EQ(counted, expected);
  EXPECT_EQ(total, kNodes * kUsesPerNode);
}

}  // namespace
}  // namespace marl_e2e
