// Several nodes of one board launching doors at the same moment all count in
// the same register. Every launch must be counted exactly once, and no door
// may end up with two records.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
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

// Runs work(node) in that many forked nodes that all start at the same
// moment; true when every node's work reported no failure.
bool run_nodes(int nodes, const std::function<int(int)>& work) {
  // The nodes wait on this pipe and all start when it is closed.
  int start[2];
  if (pipe(start) != 0) return false;
  std::vector<pid_t> pids;
  bool all_well = true;
  for (int node = 0; node < nodes; ++node) {
    pid_t pid = fork();
    if (pid < 0) {
      all_well = false;
      break;
    }
    if (pid == 0) {
      close(start[1]);
      char ignored;
      while (read(start[0], &ignored, 1) > 0) {
      }
      _exit(work(node) == 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  for (pid_t pid : pids) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      all_well = false;
    }
  }
  return all_well;
}

// Each node's launches, as a sysop's door scripts would make them.
int launch_doors(int node,
                 const std::function<Command(std::vector<std::string>)>& marl) {
  int failed = 0;
  for (int use = 0; use < kUsesPerNode; ++use) {
    RunResult result = run_program(marl({door_for(node, use)}));
    if (result.ending() != "exit 0") ++failed;
  }
  return failed;
}

// The register's doors and counts; a second record of one door is a fault.
std::map<std::string, double> counted_doors(const std::string& registered) {
  std::map<std::string, double> counted;
  EXPECT_EQ(registered.size() % 33, 0u);
  for (size_t at = 0; at + 33 <= registered.size(); at += 33) {
    std::string one = registered.substr(at, 33);
    EXPECT_EQ(counted.count(name_of(one)), 0u)
        << "second record of " << name_of(one);
    counted[name_of(one)] = count_of(one);
  }
  return counted;
}

std::map<std::string, double> expected_counts() {
  std::map<std::string, double> expected;
  for (int node = 0; node < kNodes; ++node) {
    for (int use = 0; use < kUsesPerNode; ++use) {
      expected[door_for(node, use)] += 1;
    }
  }
  return expected;
}

// The sysop's removals of a door that a node counts just before each one.
int remove_a_door(
    int rounds, const std::function<Command(std::vector<std::string>)>& marl) {
  int failed = 0;
  for (int round = 0; round < rounds; ++round) {
    if (run_program(marl({"OLDGAME"})).ending() != "exit 0") ++failed;
    Command removal = marl({"DELETE"});
    removal.standard_input = "oldgame\r";
    RunResult result = run_program(removal);
    if (result.ending() != "exit 0" ||
        result.out.find("oldgame Has Been Deleted.") == std::string::npos) {
      ++failed;
    }
  }
  return failed;
}

using ConcurrentCounting = MarlTest;

TEST_F(ConcurrentCounting, EveryUseOfEveryNodeIsCountedOnce) {
  auto marl = [this](std::vector<std::string> arguments) {
    return marl_command(std::move(arguments));
  };
  EXPECT_TRUE(run_nodes(kNodes, [&](int node) {
    return launch_doors(node, marl);
  })) << "a node's run of marl did not end with exit 0";
  EXPECT_EQ(counted_doors(bytes_of("GAME.DAT")), expected_counts());
}

// The sysop removes doors while the nodes count: each removal rewrites the
// register, and no count of another door may be lost by it.
TEST_F(ConcurrentCounting, RemovalsOfOtherDoorsLoseNoCount) {
  constexpr int kRemovals = 40;
  auto marl = [this](std::vector<std::string> arguments) {
    return marl_command(std::move(arguments));
  };
  EXPECT_TRUE(run_nodes(kNodes + 1, [&](int node) {
    if (node < kNodes) return launch_doors(node, marl);
    return remove_a_door(kRemovals, marl);
  })) << "a node's run of marl did not end as it should";
  EXPECT_EQ(counted_doors(bytes_of("GAME.DAT")), expected_counts());
}

// Counting, removals and two compile runs at a time (a nightly job and the
// sysop by hand) all at once: no count is lost, every compile run writes its
// bulletins, and a bulletin read at any moment is whole.
TEST_F(ConcurrentCounting, RemovalsAndCompileRunsLoseNoCount) {
  constexpr int kRemovals = 20;
  constexpr int kCompileRuns = 15;
  auto marl = [this](std::vector<std::string> arguments) {
    return marl_command(std::move(arguments));
  };
  put_file("marl.cfg", "BULL\r\n");
  EXPECT_TRUE(run_nodes(kNodes + 3, [&](int node) {
    if (node < kNodes) return launch_doors(node, marl);
    if (node == kNodes) return remove_a_door(kRemovals, marl);
    int failed = 0;
    for (int round = 0; round < kCompileRuns; ++round) {
      RunResult result = run_program(marl({"COMPILE"}));
      if (result.ending() != "exit 0" ||
          result.out != "Compiling Bulletin Listing.......\r\n") {
        ++failed;
      }
      const std::string bulletin = bytes_of("BULL.ASC");
      if (!bulletin.ends_with("\x01P\r\n")) ++failed;
    }
    return failed;
  })) << "a node's run of marl did not end as it should";
  EXPECT_EQ(counted_doors(bytes_of("GAME.DAT")), expected_counts());
}

// One more node's caller stops taking bytes in the middle of each launch:
// its standard output is a pipe with room for the first "Incrementing" line
// only, read only after a pause longer than every node's lock wait. No
// other node may lose a count by it, and its own counts are made.
TEST_F(ConcurrentCounting, ANodeWhoseOutputStallsHoldsNobodyUp) {
  constexpr int kStalledLaunches = 4;
  constexpr int kLockWaitMs = 1000;
  const auto stall = std::chrono::milliseconds(kLockWaitMs * 3 / 2);
  auto marl = [this](std::vector<std::string> arguments) {
    return limited_marl_command(kLockWaitMs, 0, std::move(arguments));
  };
  // The doors are in the register, so that every launch shows its line
  // again under the lock.
  std::string registered;
  for (const std::string& door : kDoors)
    registered += record(door, "00 00 00 00 00 00 00 00");
  put_file("GAME.DAT", registered);
  EXPECT_TRUE(run_nodes(kNodes + 1, [&](int node) {
    if (node < kNodes) return launch_doors(node, marl);
    int failed = 0;
    for (int use = 0; use < kStalledLaunches; ++use) {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) return 1;
      if (fcntl(ends[1], F_SETPIPE_SZ, 4096) != 4096) return 1;
      std::string line = "Incrementing " + door_for(node, use) + "\r\n";
      std::string fill(4096 - line.size(), 'x');
      if (write(ends[1], fill.data(), fill.size()) !=
          static_cast<ssize_t>(fill.size())) {
        return 1;
      }
      Command stalled = marl({door_for(node, use)});
      stalled.output_descriptor = ends[1];
      pid_t pid = start_program(stalled);
      close(ends[1]);
      std::this_thread::sleep_for(stall);
      char buffer[4096];
      while (read(ends[0], buffer, sizeof buffer) > 0) {
      }
      close(ends[0]);
      if (pid < 0 || wait_program(pid).ending() != "exit 0") ++failed;
    }
    return failed;
  })) << "a node's run of marl did not end with exit 0";
  std::map<std::string, double> expected = expected_counts();
  for (int use = 0; use < kStalledLaunches; ++use) {
    expected[door_for(kNodes, use)] += 1;
  }
  EXPECT_EQ(counted_doors(bytes_of("GAME.DAT")), expected);
}

}  // namespace
}  // namespace marl_e2e
