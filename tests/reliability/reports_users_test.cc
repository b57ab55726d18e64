// marl.ini and the window reports on a shared door directory, with real
// users: the sysop (marla2) compiles, a node of the board's group (marla3)
// writes the session log and may plant what it likes where the directory
// lets it. Only the sysop's own marl.ini is used; the node's bytes reach a
// report only through the '?' rule; a node's link where a report goes is
// never written through; the node reads the compile's status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/reliability/mode_runner.h"
#include "tests/reliability/users.h"

namespace marl_reliability {
namespace {

using marl_e2e::Command;
using marl_e2e::RunResult;

constexpr int kTimeLimit = 20000;
constexpr char kIni[] =
    "[reports]\nwindows = all time\nplayers = 3\nnever shown = sysop\n";

uid_t uid_of(const std::string& name) { return getpwnam(name.c_str())->pw_uid; }

const std::string& shared_marl() {
  static const std::string path = marl_e2e::reachable_copy(MARL_BINARY);
  return path;
}

// A session of node 3 an hour ago.
std::string session_bytes(const std::string& door, const std::string& user,
                          uint32_t seconds) {
  return marl_e2e::session_bytes(door, user, time(nullptr) - 3600, seconds, 3);
}

class ReportsOfUsers : public marl_e2e::MarlTest {
 protected:
  void SetUp() override {
    MarlTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (!ensure_user("marla2", "marlag", InGroup::kAsPrimary) ||
        !ensure_user("marla3", "marlag", InGroup::kAsPrimary)) {
      GTEST_SKIP() << "cannot make the test users";
    }
    if (shared_marl().empty()) GTEST_SKIP() << "no copy of marl for the users";
    const gid_t group = getgrnam("marlag")->gr_gid;
    // The board's directory: the sysop's, the group's to write, sticky.
    ASSERT_EQ(chown(scratch().c_str(), uid_of("marla2"), group), 0);
    ASSERT_EQ(chmod(scratch().c_str(), 03775), 0);
    put_owned("GAME.DAT", door_record("LORD", 2) + door_record("BRE", 1),
              "marla2", 0664);
    put_owned("MARL.CFG", "DOORS\r\n", "marla2", 0644);
    // What a node recorded, names with control bytes among them.
    put_owned("session.log",
              session_bytes("LORD", "Alice", 600) +
                  session_bytes("EVIL\x1b[2J", "Mallory\x07\r\n", 900) +
                  session_bytes("LORD", "Sysop", 3000),
              "marla3", 0664);
  }

  void put_owned(const std::string& name, const std::string& bytes,
                 const std::string& user, mode_t mode) const {
    put_file(name, bytes);
    ASSERT_EQ(
        chown(path(name).c_str(), uid_of(user), getgrnam("marlag")->gr_gid), 0);
    ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
  }

  RunResult run(const std::vector<std::string>& arguments,
                const std::string& user) const {
    return marl_e2e::run_program(run_command(arguments, user));
  }

  Command run_command(const std::vector<std::string>& arguments,
                      const std::string& user) const {
    std::vector<std::string> words = {shared_marl()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    Command command = shell_as(user, "umask 002; exec \"$0\" \"$@\"", words);
    command.directory = scratch();
    command.set_environment.push_back({"TZ", "UTC"});
    command.timeout_milliseconds = kTimeLimit;
    return command;
  }
};

TEST_F(ReportsOfUsers, OnlyTheSysopsMarlIniIsUsedAndANodesBytesShowAsMarks) {
  // A node's marl.ini: refused, nothing written.
  put_owned("marl.ini", kIni, "marla3", 0664);
  RunResult refused = run({"COMPILE"}, "marla2");
  EXPECT_EQ(refused.ending(), "exit 1");
  EXPECT_EQ(refused.err,
            "marl: marl.ini: belongs to marla3, not to marla2 or root\n");
  EXPECT_FALSE(marl_e2e::exists(path("DOORS.ANS")));
  EXPECT_FALSE(marl_e2e::exists(path("ALLTIME.ANS")));
  // --json takes it from its owner only.
  EXPECT_EQ(run({"--json"}, "marla3").ending(), "exit 0");
  EXPECT_EQ(run({"--json"}, "marla2").ending(), "exit 1");

  ASSERT_EQ(unlink(path("marl.ini").c_str()), 0);
  put_owned("marl.ini", kIni, "marla2", 0644);
  RunResult compiled = run({"COMPILE"}, "marla2");
  ASSERT_EQ(compiled.ending(), "exit 0") << compiled.err;
  const std::string plain = bytes_of("ALLTIME.ASC");
  EXPECT_NE(plain.find("EVIL?[2J "), std::string::npos) << plain;
  EXPECT_NE(plain.find("Mallory??? "), std::string::npos) << plain;
  EXPECT_EQ(plain.find("Sysop"), std::string::npos);
  // No byte from the log acts on a terminal: the plain bulletin's only
  // control bytes are its line ends and the footer's Ctrl-A.
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const auto byte = static_cast<unsigned char>(plain[i]);
    if (byte == '\r' || byte == '\n') continue;
    if (byte == 0x01 && plain.compare(i, 2, "\x01P") == 0) continue;
    EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << "byte " << i;
  }
  // The reports are the sysop's, readable by the nodes, written by nobody
  // else; the node reads how the compile ended.
  for (const char* name : {"ALLTIME.ANS", "ALLTIME.ASC", "MARL.STA"}) {
    const struct stat status = status_of(path(name));
    EXPECT_EQ(status.st_uid, uid_of("marla2")) << name;
    EXPECT_EQ(status.st_mode & 022, 0u) << name;
    EXPECT_NE(status.st_mode & 004, 0u) << name;
  }
  RunResult status = run({"--status"}, "marla3");
  EXPECT_EQ(status.ending(), "exit 0");
  EXPECT_TRUE(status.out.ends_with("result: ok\n")) << status.out;
}

// A node's link where a report goes leads nowhere: the compile fails on it
// and the file it points to keeps its bytes.
TEST_F(ReportsOfUsers, ANodesLinkWhereAReportGoesIsNeverWrittenThrough) {
  put_owned("marl.ini", kIni, "marla2", 0644);
  put_owned("PRIVATE.TXT", "the sysop's own bytes\r\n", "marla2", 0644);
  ASSERT_EQ(symlink("PRIVATE.TXT", path("ALLTIME.ASC").c_str()), 0);
  ASSERT_EQ(lchown(path("ALLTIME.ASC").c_str(), uid_of("marla3"), -1), 0);
  RunResult compiled = run({"COMPILE"}, "marla2");
  EXPECT_EQ(compiled.ending(), "exit 1");
  EXPECT_TRUE(compiled.err.starts_with("marl: ALLTIME.ASC: ")) << compiled.err;
  EXPECT_EQ(bytes_of("PRIVATE.TXT"), "the sysop's own bytes\r\n");
  RunResult status = run({"--status"}, "marla3");
  EXPECT_EQ(status.ending(), "exit 1");
  EXPECT_TRUE(status.out.ends_with("result: failed: " + compiled.err))
      << status.out;
}

// Two nodes record sessions while the sysop compiles over and over: every
// COMPILE ends well, every report read meanwhile is whole, and the last one
// holds every session, to the second.
TEST_F(ReportsOfUsers, ReportsWhileTwoNodesRecordLoseNothing) {
  if (!ensure_user("marla4", "marlag", InGroup::kAsPrimary)) {
    GTEST_SKIP() << "cannot make the test users";
  }
  // The nodes make the log afresh.
  ASSERT_EQ(unlink(path("session.log").c_str()), 0);
  put_owned("marl.ini", kIni, "marla2", 0644);
  constexpr int kEach = 40;
  const auto recorder = [&](const std::string& user) {
    Command command = run_command({}, user);
    command.arguments =
        shell_as(user,
                 "umask 002; i=0; while [ $i -lt " + std::to_string(kEach) +
                     " ]; do \"$0\" --record-session $(($(date +%s) - 100)) "
                     "60 3 " +
                     user + " -- LORD || exit 1; i=$((i + 1)); done",
                 {shared_marl()})
            .arguments;
    return command;
  };
  const pid_t first = marl_e2e::start_program(recorder("marla3"));
  const pid_t second = marl_e2e::start_program(recorder("marla4"));
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  int compiles = 0;
  for (; compiles < 200; ++compiles) {
    RunResult compiled = run({"COMPILE"}, "marla2");
    ASSERT_EQ(compiled.ending(), "exit 0") << compiled.err;
    const std::string report = bytes_of("ALLTIME.ASC");
    ASSERT_TRUE(report.ends_with("\x01P\r\n")) << report;
    if (waitpid(first, nullptr, WNOHANG) != 0 &&
        waitpid(second, nullptr, WNOHANG) != 0) {
      break;
    }
  }
  EXPECT_GT(compiles, 0);
  ASSERT_EQ(run({"COMPILE"}, "marla2").ending(), "exit 0");
  const std::string report = bytes_of("ALLTIME.ASC");
  EXPECT_NE(report.find("LORD                          80   1:20:00 "),
            std::string::npos)
      << report;
  EXPECT_NE(report.find(". marla3                 40   0:40:00 "),
            std::string::npos);
  EXPECT_NE(report.find(". marla4                 40   0:40:00 "),
            std::string::npos);
}

}  // namespace
}  // namespace marl_reliability
