// The session log under many nodes: node users recording at once in a
// shared door directory, and writers killed at any point, with torn writes
// between them.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/reliability/users.h"

namespace marl_reliability {
namespace {

using marl_e2e::Command;
using marl_e2e::RunResult;

using marl_e2e::sessions_in;
using Logged = marl_e2e::LoggedSession;

// marl and marl-door side by side where every user may run them.
const std::string& shared_marl() {
  static const std::string path = marl_e2e::reachable_copy(MARL_BINARY);
  return path;
}
const std::string& shared_door() {
  static const std::string path = marl_e2e::reachable_copy(MARL_DOOR_BINARY);
  return path;
}

class SessionNodes : public marl_e2e::MarlTest {
 protected:
  void SetUp() override {
    MarlTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (!ensure_user("marla2", "marlag", InGroup::kAsPrimary) ||
        !ensure_user("marla3", "marlag", InGroup::kAsPrimary)) {
      GTEST_SKIP() << "cannot make the test users";
    }
    if (shared_marl().empty() || shared_door().empty()) {
      GTEST_SKIP() << "no copy of marl for the users";
    }
  }

  // A shell line run as user (root when empty), under umask 022, in the
  // scratch directory.
  Command as_user(const std::string& user, const std::string& line) const {
    Command command = shell_as(user, "umask 022; " + line);
    command.directory = scratch();
    command.set_environment = {{"PATH", "/usr/bin:/bin"},
                               {"MARL", shared_marl()},
                               {"DOOR", shared_door()}};
    command.timeout_milliseconds = 120000;
    return command;
  }
};

// Two node users of the board's group play doors at once in its setgid,
// sticky directory: every launch is counted and every session recorded,
// N of N, each with its node and user; the log the first one made is the
// group's to write, as the register is.
TEST_F(SessionNodes, TwoNodeUsersRecordEverySessionAtOnce) {
  constexpr int kEach = 40;
  ASSERT_EQ(chown(scratch().c_str(), getpwnam("marla2")->pw_uid,
                  getgrnam("marlag")->gr_gid),
            0);
  ASSERT_EQ(chmod(scratch().c_str(), 03775), 0);
  std::vector<pid_t> nodes;
  for (const auto& [user, node] :
       {std::pair{"marla2", 1}, std::pair{"marla3", 2}}) {
    std::ostringstream line;
    line << "i=0; while [ $i -lt " << kEach << " ]; do i=$((i+1)); "
         << "\"$DOOR\" -n " << node << " -u " << user
         << " LORD /bin/true || exit 1; done";
    nodes.push_back(marl_e2e::start_program(as_user(user, line.str())));
  }
  for (pid_t node : nodes) {
    EXPECT_EQ(marl_e2e::wait_program(node).ending(), "exit 0");
  }
  std::map<std::pair<uint32_t, std::string>, int> per_node;
  for (const Logged& s : sessions_in(bytes_of("SESSION.LOG"))) {
    EXPECT_EQ(s.door, "LORD");
    ++per_node[{s.node, s.user}];
  }
  const std::map<std::pair<uint32_t, std::string>, int> expected = {
      {{1, "marla2"}, kEach}, {{2, "marla3"}, kEach}};
  EXPECT_EQ(per_node, expected);
  EXPECT_EQ(bytes_of("SESSION.LOG").size(), 2u * kEach * 80);
  // 2 * kEach launches: 80.0 as the register stores it.
  EXPECT_EQ(bytes_of("GAME.DAT"),
            marl_e2e::record("LORD", "00 00 00 00 00 00 54 40"));
  const struct stat log = status_of(path("SESSION.LOG"));
  EXPECT_EQ(log.st_gid, getgrnam("marlag")->gr_gid);
  EXPECT_EQ(log.st_mode & 0060, 0060u);
}

// Writers appending without a pause, each killed (its whole process group:
// the marl in the middle of an append too) at a random point, round after
// round, with a torn write (part of a slot of random bytes) left at the
// log's end between rounds as a power loss leaves one. Every append whose
// marl ended well is in the log exactly once, and nothing else is there
// but the appends cut off after their sync: no record spoils another.
TEST_F(SessionNodes, WritersKilledAtAnyPointLoseNoCompletedSession) {
  constexpr int kWriters = 6;
  constexpr int kRounds = 8;
  std::mt19937 random(20270103);
  std::set<uint32_t> done;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> writers;
    for (int w = 1; w <= kWriters; ++w) {
      std::ostringstream line;
      const uint32_t first = static_cast<uint32_t>(w) * 1000000 + round * 10000;
      line << "i=" << first << "; while :; do i=$((i+1)); "
           << "\"$MARL\" --record-session 1798848000 $i " << w
           << " '' -- LORD && echo $i >> done." << w << "; done";
      writers.push_back(marl_e2e::start_program(as_user("", line.str())));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(
        std::uniform_int_distribution<int>(20, 300)(random)));
    for (pid_t writer : writers) kill(-writer, SIGKILL);
    for (pid_t writer : writers) marl_e2e::wait_program(writer);
    // A write cut short: part of a slot, some of it the magic.
    std::string torn(std::uniform_int_distribution<int>(1, 79)(random), 'x');
    torn.replace(0, std::min<std::size_t>(4, torn.size()),
                 std::string("MSL1").substr(0, torn.size()));
    marl_e2e::write_file(path("SESSION.LOG"), bytes_of("SESSION.LOG") + torn);
  }
  for (int w = 1; w <= kWriters; ++w) {
    std::istringstream noted(bytes_of("done." + std::to_string(w)));
    for (uint32_t id; noted >> id;) done.insert(id);
  }
  ASSERT_FALSE(done.empty());
  std::map<uint32_t, int> times;
  for (const Logged& s : sessions_in(bytes_of("SESSION.LOG"))) {
    EXPECT_EQ(s.door, "LORD");
    EXPECT_EQ(s.seconds / 1000000, s.node);
    ++times[s.seconds];
  }
  int missing = 0;
  for (uint32_t id : done) missing += times.count(id) == 0;
  EXPECT_EQ(missing, 0);
  int twice = 0, unnoted = 0;
  for (const auto& [id, n] : times) {
    twice += n > 1;
    unnoted += done.count(id) == 0;
  }
  EXPECT_EQ(twice, 0);
  // At most the one append per writer and round between its sync and the
  // note.
  EXPECT_LE(unnoted, kWriters * kRounds);
  std::cout << "[ figures  ] " << done.size() << " appends noted, " << unnoted
            << " synced and not noted, in " << kRounds << " rounds of "
            << kWriters << " killed writers\n";
}

// COMPILE's retention rewrites the log while nodes append: each pass drops
// the old sessions planted between, and no session appended before,
// during or after a pass is lost or doubled (the bulk is copied without
// the lock, what came meanwhile under it).
TEST_F(SessionNodes, RetentionWhileNodesAppendLosesNothing) {
  constexpr int kWriters = 4;
  put_file("MARL.CFG", "DOORS\r\n");
  const std::string young = std::to_string(::time(nullptr));
  std::vector<pid_t> writers;
  for (int w = 1; w <= kWriters; ++w) {
    std::ostringstream line;
    line << "i=" << w * 1000000 << "; while :; do i=$((i+1)); "
         << "\"$MARL\" --record-session 1 0 " << w << " '' -- OLD; "
         << "\"$MARL\" --record-session " << young << " $i " << w
         << " '' -- LORD && echo $i >> done." << w << "; done";
    writers.push_back(marl_e2e::start_program(as_user("", line.str())));
  }
  int passes = 0;
  for (const auto until =
           std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
       std::chrono::steady_clock::now() < until;) {
    const RunResult compile =
        marl_e2e::run_program(as_user("", "exec \"$MARL\" COMPILE"));
    EXPECT_EQ(compile.ending(), "exit 0") << compile.err;
    ++passes;
  }
  for (pid_t writer : writers) kill(-writer, SIGKILL);
  for (pid_t writer : writers) marl_e2e::wait_program(writer);
  std::set<uint32_t> done;
  for (int w = 1; w <= kWriters; ++w) {
    std::istringstream noted(bytes_of("done." + std::to_string(w)));
    for (uint32_t id; noted >> id;) done.insert(id);
  }
  std::map<uint32_t, int> times;
  for (const Logged& s : sessions_in(bytes_of("SESSION.LOG"))) {
    if (s.door == "LORD") ++times[s.seconds];
  }
  int missing = 0, twice = 0;
  for (uint32_t id : done) missing += times.count(id) == 0;
  for (const auto& [id, n] : times) twice += n > 1;
  EXPECT_GT(passes, 1);
  EXPECT_FALSE(done.empty());
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(twice, 0);
  EXPECT_FALSE(marl_e2e::exists(path("SESSION.$$$")));
  std::cout << "[ figures  ] " << passes << " retention passes beside "
            << done.size() << " appends noted\n";
}

}  // namespace
}  // namespace marl_reliability
