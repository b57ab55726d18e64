// A board set up with a fault a sysop can mend, run as the board runs:
// nodes that are real accounts of the nodes' group, a board user, root's
// commands. A failure names the file or directory and the fix, with the
// system's own user and group names, in the one stderr line of a sysop's
// command and in the system log line of a dropped count (see
// owner_and_log_test.cc for how that log is read); the screen's report is
// as it always was.
//
// Every test needs root (to make the users) and skips without it.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/reliability/users.h"

namespace marl_reliability {
namespace {

using marl_e2e::Command;
using marl_e2e::RunResult;

constexpr int kTimeLimit = 20000;
const std::string kPrompt =
    "Enter NAME OF DOOR to Delete [Enter  Q  to Abort and Quit]: ";

// The board user marlm1 (a group of its own, marlmb), the node marlm2 in
// the nodes' group marlmn: a board user left out of the nodes' group.
class SetupFaults : public marl_e2e::MarlTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    MarlTest::SetUp();
    ASSERT_TRUE(ensure_user("marlm1", "marlmb", InGroup::kAsPrimary, &board_));
    ASSERT_TRUE(ensure_user("marlm2", "marlmn", InGroup::kAsPrimary, &node_));
    marl_ = marl_e2e::reachable_copy(MARL_BINARY);
    ASSERT_FALSE(marl_.empty());
  }

  // marl as user (root when empty) in the scratch directory, with its
  // groups, as a node's door script starts it.
  RunResult run(const std::vector<std::string>& arguments,
                const std::string& user, const std::string& typed = "") const {
    Command command;
    if (user.empty()) {
      command.program = marl_;
      command.arguments = arguments;
    } else {
      command.program = "/usr/bin/setpriv";
      command.arguments = {
          "--reuid=" + user,
          "--regid=" + std::to_string(getpwnam(user.c_str())->pw_gid),
          "--init-groups", marl_};
      command.arguments.insert(command.arguments.end(), arguments.begin(),
                               arguments.end());
    }
    command.directory = scratch();
    command.standard_input = typed;
    command.timeout_milliseconds = kTimeLimit;
    return marl_e2e::run_program(command);
  }

  Account board_;
  Account node_;
  std::string marl_;
};

// Runs a tool that changes the group database; tests running at the same
// time may hold its lock, so a refusal is tried again.
bool group_tool(const std::vector<std::string>& words) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Command command;
    command.program = words[0];
    command.arguments.assign(words.begin() + 1, words.end());
    if (marl_e2e::run_program(command).ending() == "exit 0") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The door directory as the board's guide lays it out (the board user's,
// the nodes' group, setgid and sticky), the nodes counting there; root's
// DELETE runs as the board user, who may not write the register the nodes
// made. It fails, names the register and the group to join, and leaves the
// register as it was.
TEST_F(SetupFaults, RootsDeleteNamesTheGroupTheBoardUserIsNotIn) {
  ASSERT_EQ(chown(scratch().c_str(), board_.uid, node_.member), 0);
  ASSERT_EQ(chmod(scratch().c_str(), 03775), 0);
  ASSERT_EQ(run({"LORD"}, "marlm2").ending(), "exit 0");
  ASSERT_EQ(run({"BRE"}, "marlm2").ending(), "exit 0");
  const std::string before = bytes_of("GAME.DAT");
  ASSERT_EQ(before.size(), 66u);

  const RunResult removal = run({"DELETE"}, "", "LORD\r");
  EXPECT_EQ(removal.ending(), "exit 1");
  // The register, or its lock file when that is met first: either way the
  // nodes' file and the one change that lets the sysop's command at it.
  const std::string fix =
      ": not writable by marlm1 (add marlm1 to group marlmn)\n";
  EXPECT_TRUE(removal.err == "marl: GAME.DAT" + fix ||
              removal.err == "marl: GAME.LCK" + fix)
      << removal.err;
  EXPECT_TRUE(removal.out.starts_with(
      "There are Currently  2 Door Listings.\r\n\r\n\r\n" + kPrompt + "\r\n"))
      << removal.out;
  EXPECT_TRUE(removal.out.ends_with(
      "Path/File access error in line 230 of module MARL1    at address "
      "0032:0070\r\n"))
      << removal.out;
  EXPECT_EQ(bytes_of("GAME.DAT"), before);
  EXPECT_EQ(marl_e2e::entries(scratch()), std::vector<std::string>{"GAME.DAT"});

  // Mended as the line says, the same command removes the door.
  ASSERT_TRUE(
      group_tool({"/usr/sbin/usermod", "-a", "-G", "marlmn", "marlm1"}));
  const RunResult mended = run({"DELETE"}, "", "LORD\r");
  EXPECT_TRUE(group_tool({"/usr/bin/gpasswd", "-d", "marlm1", "marlmn"}));
  EXPECT_EQ(mended.ending(), "exit 0") << mended.err;
  EXPECT_EQ(mended.err, "");
  EXPECT_EQ(bytes_of("GAME.DAT"), before.substr(33));
}

// The same board user compiling by hand in a door directory that root owns
// with the nodes' group: the compile cannot take the register's lock, and
// the line names the lock file and the group.
TEST_F(SetupFaults, ABoardUserOutsideTheGroupCannotMakeTheLists) {
  ASSERT_EQ(chown(scratch().c_str(), 0, node_.member), 0);
  ASSERT_EQ(chmod(scratch().c_str(), 03775), 0);
  // A board user of its own (marlm3), which the test above never puts in
  // the group: the two tests may run at the same time.
  ASSERT_TRUE(ensure_user("marlm3", "marlmc", InGroup::kAsPrimary));
  ASSERT_EQ(run({"LORD"}, "marlm2").ending(), "exit 0");
  put_file("marl.cfg", "DOORS\r\n");
  const RunResult compiled = run({"COMPILE"}, "marlm3");
  EXPECT_EQ(compiled.ending(), "exit 1");
  // The register's lock file, which the compile takes before it makes the
  // lists, is the nodes' too: the line names it and the group.
  EXPECT_EQ(compiled.err,
            "marl: GAME.LCK: not writable by marlm3 (add marlm3 to group "
            "marlmn)\n");
  EXPECT_TRUE(
      compiled.out.ends_with("\r\nPath/File access error in line No "
                             "line number in module MARL1    at "
                             "address 0042:0010\r\n"))
      << compiled.out;
  EXPECT_EQ(marl_e2e::entries(scratch()),
            (std::vector<std::string>{"GAME.DAT", "marl.cfg"}));
}

}  // namespace
}  // namespace marl_reliability
