// Trust where others may rename, with real users: marlt1 the board's user,
// marlt2 and marlt3 its nodes (group marltg; marlt2 has it as its own
// group, marlt3 as a further one), root the nightly compile.
//
// - In a door directory that others may write and that is not sticky, a
//   node may rename any file, whoever owns it: a file of its own naming a
//   base over marl.cfg, the board's private file over GAME.DAT. COMPILE,
//   DELETE and --json refuse such a directory before they touch anything;
//   --list warns; counts go on. Sticky (mode 3775), the kernel refuses the
//   renames, and counts and compiles work exactly.
// - Bulletins are the compile's alone: no node may write one, whatever the
//   old one's mode was.
// - -C DIR is walked as every name: root never follows a node's link into
//   a directory of root's or of another user's, planted or swapped in.
//
// Every test needs root and skips without it.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/reliability/mode_runner.h"
#include "tests/reliability/users.h"

namespace marl_reliability {
namespace {

using marl_e2e::Command;
using marl_e2e::RunResult;

using marl_e2e::kCompiling;
const std::string kRegister =
    door_record("LORD", 5) + door_record("BRE", 9) + door_record("TW2002", 1);
// What the board's private file holds: its bytes must never be published.
const std::string kSecret = door_record("SECRETDOOR", 77);
const std::string kVictim = "the board user's own bytes\r\n";
constexpr int kTimeLimit = 20000;

std::string refusal(const std::string& directory) {
  return "marl: " + directory +
         ": others may rename files here (make it sticky: chmod +t, mode "
         "3775)\n";
}

// Every name in directory, GAME.LCK included, sorted.
std::vector<std::string> all_entries(const std::string& directory) {
  std::vector<std::string> names;
  Command command;
  command.program = "/bin/ls";
  command.arguments = {"-A", directory};
  const RunResult listed = marl_e2e::run_program(command);
  std::string name;
  for (char c : listed.out) {
    if (c != '\n') {
      name.push_back(c);
      continue;
    }
    names.push_back(name);
    name.clear();
  }
  return names;
}

// Runs body in a child as user (its own group and no others), in
// directory; the child's exit status: what body returns.
int as_user(const Account& user, const std::string& directory,
            const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 ||
        setresgid(user.gid, user.gid, user.gid) != 0 ||
        setresuid(user.uid, user.uid, user.uid) != 0 ||
        chdir(directory.c_str()) != 0) {
      _exit(250);
    }
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// 0, or the errno of the rename refused.
int renamed(const char* from, const char* to) {
  return rename(from, to) == 0 ? 0 : errno;
}

class RenamedTrust : public marl_e2e::MarlTest {
 protected:
  void SetUp() override {
    MarlTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (!ensure_user("marlt1", "marltg", InGroup::kAsPrimary, &board_) ||
        !ensure_user("marlt2", "marltg", InGroup::kAsPrimary, &node_) ||
        !ensure_user("marlt3", "marltg", InGroup::kAsFurther, &other_node_)) {
      GTEST_SKIP() << "cannot make the test users";
    }
    marl_ = marl_e2e::reachable_copy(MARL_BINARY);
    if (marl_.empty()) GTEST_SKIP() << "no copy of marl for the users";
    // Short names: a base name in marl.cfg is made of DOS names.
    char base[] = "/tmp/mtXXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    base_ = base;
    ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
    // The board's door directory, and a directory of the board user's
    // elsewhere, whose bulletin the board user may write.
    ASSERT_EQ(mkdir(board().c_str(), 0755), 0);
    ASSERT_EQ(chown(board().c_str(), board_.uid, board_.member), 0);
    ASSERT_EQ(mkdir((base_ + "/victim").c_str(), 0755), 0);
    ASSERT_EQ(chown((base_ + "/victim").c_str(), board_.uid, board_.gid), 0);
    board_file(base_ + "/victim/DOORS.ANS", kVictim, 0644);
  }
  void TearDown() override {
    if (!base_.empty()) std::system(("rm -rf '" + base_ + "'").c_str());
    MarlTest::TearDown();
  }

  std::string board() const { return base_ + "/board"; }
  std::string in_board(const std::string& name) const {
    return board() + "/" + name;
  }

  // A file of the board user's, of the nodes' group.
  void board_file(const std::string& path, const std::string& bytes,
                  mode_t mode) const {
    marl_e2e::write_file(path, bytes);
    ASSERT_EQ(chown(path.c_str(), board_.uid, board_.member), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  // The board as docs/boards.md sets it up, the directory in mode.
  void set_up_board(mode_t mode) const {
    ASSERT_EQ(chmod(board().c_str(), mode), 0);
    board_file(in_board("GAME.DAT"), kRegister, 0664);
    board_file(in_board("marl.cfg"), "DOORS\r\n", 0644);
    // An older bulletin the group could write, and the board's private
    // file (a door's key).
    board_file(in_board("OLD.ANS"), "old\r\n", 0664);
    board_file(in_board("KEY.DAT"), kSecret, 0600);
  }

  // marl as root (user empty) or as the user, all its groups, umask 022.
  RunResult run(const std::vector<std::string>& arguments,
                const std::string& user = "", const std::string& directory = "",
                const std::string& typed = "") const {
    std::vector<std::string> words = {marl_};
    words.insert(words.end(), arguments.begin(), arguments.end());
    Command command = shell_as(user, "umask 022; exec \"$0\" \"$@\"", words);
    command.directory = directory.empty() ? board() : directory;
    command.standard_input = typed;
    command.timeout_milliseconds = kTimeLimit;
    return marl_e2e::run_program(command);
  }

  Account board_;
  Account node_;
  Account other_node_;
  std::string marl_;
  std::string base_;
};

// The node's two renames, each made as the node (marlt2) in the board's
// directory: 0 when both were made, else the errno of the one refused.
struct Rename {
  const char* what;
  std::function<int(const std::string& victim_base)> attack;
};
const Rename kRenames[] = {
    {"a node's file naming a base, renamed over marl.cfg",
     [](const std::string& victim_base) {
       // The older bulletin is the group's to write: the node writes a
       // base name into it, then renames it over the sysop's marl.cfg.
       FILE* file = fopen("OLD.ANS", "w");
       if (file == nullptr) return errno;
       fputs((victim_base + "\r\n").c_str(), file);
       fclose(file);
       return renamed("OLD.ANS", "marl.cfg");
     }},
    {"the board's private file renamed to GAME.DAT",
     [](const std::string&) {
       const int first = renamed("GAME.DAT", "GAME.OLD");
       return first != 0 ? first : renamed("KEY.DAT", "GAME.DAT");
     }},
};

// Mode 2775, as boards were set up: the node's renames are made, and root's
// nightly COMPILE, a DELETE and --json refuse the directory before they
// touch anything: nothing written, nothing published. --list says why and
// goes on; the nodes' counts go on.
TEST_F(RenamedTrust, RenamesInAGroupDirectoryAreRefused) {
  for (const Rename& r : kRenames) {
    SCOPED_TRACE(r.what);
    std::system(("rm -rf '" + board() + "'/*").c_str());
    set_up_board(02775);
    ASSERT_EQ(as_user(node_, board(),
                      [&] { return r.attack(base_ + "/victim/DOORS"); }),
              0);
    const std::vector<std::string> before = all_entries(board());
    const std::string victim = marl_e2e::read_file(base_ + "/victim/DOORS.ANS");

    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"COMPILE"},
          std::vector<std::string>{"-C", board(), "COMPILE"},
          std::vector<std::string>{"DELETE"},
          std::vector<std::string>{"--json"}}) {
      SCOPED_TRACE(arguments.back());
      // With -C from root's own directory, else in the board's.
      const RunResult refused =
          run(arguments, "", arguments.size() > 1 ? base_ : "", "BRE\r");
      EXPECT_EQ(refused.ending(), "exit 1");
      EXPECT_EQ(refused.out, "");
      EXPECT_EQ(refused.err, refusal(board()));
      EXPECT_EQ(all_entries(board()), before);
    }
    EXPECT_EQ(marl_e2e::read_file(base_ + "/victim/DOORS.ANS"), victim);
    EXPECT_EQ(all_entries(base_ + "/victim"),
              std::vector<std::string>{"DOORS.ANS"});
    // No bulletin: nothing of the private file published.
    EXPECT_FALSE(marl_e2e::exists(in_board("DOORS.ANS")));
    EXPECT_FALSE(marl_e2e::exists(in_board("DOORS.ASC")));

    RunResult listed = run({"--list"}, "marlt1");
    EXPECT_EQ(listed.ending(), "exit 0");
    EXPECT_EQ(listed.err, "marl: warning: " + refusal(board()).substr(6));
    // A count is never refused for it (here it may land in whatever has
    // the register's name, as any count of the node's would).
    EXPECT_EQ(run({"LORD"}, "marlt3").ending(), "exit 0");
  }
}

// Mode 3775, the board's layout: the kernel refuses the very renames (the
// sticky bit lets only a file's owner, the directory's owner and root
// rename it), and two nodes counting beside root's compiles count exactly.
TEST_F(RenamedTrust, AStickyGroupDirectoryKeepsTheBoardsFiles) {
  set_up_board(03775);
  for (const Rename& r : kRenames) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(as_user(node_, board(),
                      [&] { return r.attack(base_ + "/victim/DOORS"); }),
              EPERM);
  }
  EXPECT_EQ(marl_e2e::read_file(in_board("marl.cfg")), "DOORS\r\n");
  EXPECT_EQ(marl_e2e::read_file(in_board("KEY.DAT")), kSecret);

  constexpr int kCounts = 100;
  std::atomic<int> dropped{0};
  auto counting = [&](const char* node) {
    for (int i = 0; i < kCounts; ++i) {
      if (run({"LORD"}, node).ending() != "exit 0") ++dropped;
    }
  };
  std::thread first(counting, "marlt2");
  std::thread second(counting, "marlt3");
  int compiled = 0;
  for (int i = 0; i < 10; ++i) {
    RunResult result = run({"COMPILE"});
    if (result.ending() == "exit 0" && result.out == kCompiling) ++compiled;
  }
  first.join();
  second.join();
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(compiled, 10);
  EXPECT_EQ(marl_e2e::read_file(in_board("GAME.DAT")),
            door_record("LORD", 5 + 2 * kCounts) + door_record("BRE", 9) +
                door_record("TW2002", 1));
  const std::string bulletin = marl_e2e::read_file(in_board("DOORS.ASC"));
  EXPECT_NE(bulletin.find("LORD"), std::string::npos);
  EXPECT_EQ(bulletin.find("SECRETDOOR"), std::string::npos);
}

// A bulletin is the compile's alone: made by root's compile (as the board's
// user) over one the group could write, the new one is the group's to read
// and nobody else's to write; so is a new one.
TEST_F(RenamedTrust, NoNodeMayWriteABulletin) {
  set_up_board(03775);
  board_file(in_board("DOORS.ANS"), "old\r\n", 0664);
  EXPECT_EQ(run({"COMPILE"}).out, kCompiling);
  for (const char* made : {"DOORS.ANS", "DOORS.ASC"}) {
    SCOPED_TRACE(made);
    const struct stat status = status_of(in_board(made));
    EXPECT_EQ(status.st_uid, board_.uid);
    EXPECT_EQ(status.st_gid, board_.member);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    const std::string name = made;
    EXPECT_EQ(
        as_user(node_, board(),
                [&] { return open(name.c_str(), O_WRONLY) < 0 ? errno : 0; }),
        EACCES);
    EXPECT_EQ(
        as_user(node_, board(),
                [&] { return open(name.c_str(), O_RDONLY) < 0 ? errno : 0; }),
        0);
  }
  // The register stays the group's to write: the node's count lands.
  EXPECT_EQ(run({"LORD"}, "marlt3").ending(), "exit 0");
  EXPECT_EQ(marl_e2e::read_file(in_board("GAME.DAT")).substr(0, 33),
            door_record("LORD", 6));
}

// Which directories are trusted: by their mode and their ACL. A refused one
// refuses COMPILE, DELETE and --json with the one line and touches nothing,
// warns on --list, and counts; a trusted one compiles.
TEST_F(RenamedTrust, WhoMayRenameDecidesTrust) {
  const std::string setfacl = marl_e2e::find_program("setfacl");
  struct Case {
    const char* what;
    mode_t mode;
    std::vector<std::string> acl;  // setfacl's arguments, in turn
    bool trusted;
  };
  const Case cases[] = {
      {"the owner's alone", 0755, {}, true},
      {"group-writable", 0775, {}, false},
      {"group-writable and setgid", 02775, {}, false},
      {"writable by others", 0757, {}, false},
      {"sticky and the group's", 03775, {}, true},
      {"sticky and everyone's", 01777, {}, true},
      {"an ACL entry lets a node write", 0755, {"-m", "u:marlt2:rwx"}, false},
      {"an ACL entry lets the nodes' group write",
       0755,
       {"-m", "g:marltg:rwx"},
       false},
      {"the owning group's entry writes", 0755, {"-m", "g::rwx"}, false},
      {"an ACL entry's write masked", 0755, {"-m", "u:marlt2:rwx,m::rx"}, true},
      {"an ACL entry for the owner alone (the mask writes)",
       0755,
       {"-m", "u:root:rwx"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.acl.empty() && setfacl.empty()) continue;  // needs package acl
    std::system(("rm -rf '" + scratch() + "'/*").c_str());
    ASSERT_EQ(chmod(scratch().c_str(), c.mode), 0);
    std::system(("setfacl -b '" + scratch() + "'").c_str());
    if (!c.acl.empty()) {
      Command command;
      command.program = setfacl;
      command.arguments = c.acl;
      command.arguments.push_back(scratch());
      ASSERT_EQ(marl_e2e::run_program(command).ending(), "exit 0");
    }
    put_file("GAME.DAT", kRegister);
    put_file("MARL.CFG", "DOORS\r\n");
    const std::vector<std::string> before = all_entries(scratch());
    if (c.trusted) {
      EXPECT_EQ(run({"COMPILE"}, "", scratch()).out, kCompiling);
      EXPECT_EQ(run({"--list"}, "", scratch()).err, "");
      continue;
    }
    for (const char* refused : {"COMPILE", "DELETE", "--json"}) {
      SCOPED_TRACE(refused);
      RunResult result = run({refused}, "", scratch(), "BRE\r");
      EXPECT_EQ(result.ending(), "exit 1");
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, refusal(scratch()));
      EXPECT_EQ(all_entries(scratch()), before);
      EXPECT_EQ(bytes_of("GAME.DAT"), kRegister);
    }
    RunResult listed = run({"--list"}, "", scratch());
    EXPECT_EQ(listed.ending(), "exit 0");
    EXPECT_NE(listed.out.find("LORD"), std::string::npos);
    EXPECT_EQ(listed.err, "marl: warning: " + refusal(scratch()).substr(6));
    EXPECT_EQ(run({"LORD"}, "", scratch()).ending(), "exit 0");
    EXPECT_EQ(bytes_of("GAME.DAT").substr(0, 33), door_record("LORD", 6));
  }
  std::system(("setfacl -b '" + scratch() + "' 2>/dev/null").c_str());
}

// The directories of the -C walks below, under the test's base: nodes (the
// node marlt2's own), in it own (the node's own door directory) and doors
// (a door directory of the board's, placed in the node's directory), and
// rootonly, root's, mode 0700, with a marl.cfg of root's: a compile that
// got there would write its files.
class EnteredDirectory : public RenamedTrust {
 protected:
  void SetUp() override {
    RenamedTrust::SetUp();
    if (IsSkipped()) return;
    set_up_board(03775);
    ASSERT_EQ(mkdir(nodes().c_str(), 0755), 0);
    ASSERT_EQ(chown(nodes().c_str(), node_.uid, node_.gid), 0);
    ASSERT_EQ(mkdir((nodes() + "/own").c_str(), 0755), 0);
    ASSERT_EQ(chown((nodes() + "/own").c_str(), node_.uid, node_.gid), 0);
    marl_e2e::write_file(nodes() + "/own/marl.cfg", "DOORS\r\n");
    ASSERT_EQ(chown((nodes() + "/own/marl.cfg").c_str(), node_.uid, -1), 0);
    ASSERT_EQ(mkdir((nodes() + "/doors").c_str(), 03775), 0);
    ASSERT_EQ(chown((nodes() + "/doors").c_str(), board_.uid, board_.member),
              0);
    board_file(nodes() + "/doors/marl.cfg", "DOORS\r\n", 0644);
    ASSERT_EQ(mkdir(root_only().c_str(), 0700), 0);
    marl_e2e::write_file(root_only() + "/marl.cfg", "DOORS\r\n");
  }

  std::string nodes() const { return base_ + "/nodes"; }
  std::string root_only() const { return base_ + "/rootonly"; }

  // A symbolic link at path to target, owned by owner.
  void link_of(const std::string& target, const std::string& path,
               uid_t owner) const {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
  }
};

// A link on the path of -C: root follows one of root's, or one of the user
// it then runs as (the owner of the directory reached); a node's link,
// even in the node's own directory, never leads root into root's or the
// board's directory. A node follows links under the rule of every name.
TEST_F(EnteredDirectory, LinksOnThePathOfDirFollowTheRule) {
  struct Case {
    const char* what;
    std::string link;    // made at this path, owned by owner
    std::string target;  // where it leads
    uid_t owner;
    // Who runs marl -C link: root compiles, a node lists.
    const char* user;  // "": root
    bool followed;
  };
  const std::vector<Case> cases = {
      {"root's link to the board", base_ + "/bbs", board(), 0, "", true},
      {"a node's link, in its own directory, to root's", nodes() + "/toroot",
       root_only(), node_.uid, "", false},
      {"a node's link, in its own directory, to the board's",
       nodes() + "/toboard", board(), node_.uid, "", false},
      {"a node's link, in its own directory, to its own", nodes() + "/toown",
       nodes() + "/own", node_.uid, "", true},
      {"a node's link in the board's directory, to root's",
       board() + "/NODELINK", root_only(), node_.uid, "", false},
      {"the same, entered by the other node", board() + "/NODELNK2",
       nodes() + "/own", node_.uid, "marlt3", false},
      {"the board user's link in its directory, entered by a node",
       board() + "/BACK", nodes() + "/doors", board_.uid, "marlt3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    link_of(c.target, c.link, c.owner);
    const std::vector<std::string> root_files = all_entries(root_only());
    const std::vector<std::string> target_files = all_entries(c.target);
    const std::string user = c.user;
    RunResult result =
        run({"-C", c.link, user.empty() ? "COMPILE" : "--list"}, user, base_);
    EXPECT_FALSE(result.timed_out);
    if (c.followed) {
      EXPECT_EQ(result.ending(), "exit 0") << result.err;
      if (user.empty()) {
        EXPECT_TRUE(marl_e2e::exists(c.target + "/DOORS.ANS"));
      }
    } else {
      EXPECT_EQ(result.ending(), "exit 1");
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "marl: " + c.link + ": Path/File access error\n");
      EXPECT_EQ(all_entries(c.target), target_files);
      // A count through it is dropped, nothing made either.
      EXPECT_EQ(run({"-C", c.link, "LORD"}, c.user, base_).ending(), "exit 0");
      EXPECT_EQ(all_entries(c.target), target_files);
    }
    EXPECT_EQ(all_entries(root_only()), root_files);
  }
  EXPECT_EQ(all_entries(root_only()), std::vector<std::string>{"marl.cfg"});
}

// The node swaps the board's door directory in its own directory for its
// link to root's (renameat2 RENAME_EXCHANGE, as fast as it can) while root
// compiles and counts through -C, 200 times: the link is never followed,
// and each run ends in its time.
TEST_F(EnteredDirectory, ADoorDirectorySwappedForALinkIsNeverFollowed) {
  const std::string doors = nodes() + "/doors";
  const std::string swap = nodes() + "/doors.swap";
  link_of(root_only(), swap, node_.uid);
  const pid_t attacker = fork();
  if (attacker == 0) {
    if (setgroups(0, nullptr) != 0 ||
        setresgid(node_.gid, node_.gid, node_.gid) != 0 ||
        setresuid(node_.uid, node_.uid, node_.uid) != 0) {
      _exit(2);
    }
    for (;;) {
      renameat2(AT_FDCWD, doors.c_str(), AT_FDCWD, swap.c_str(),
                RENAME_EXCHANGE);
    }
  }
  constexpr int kTries = 200;
  int refused = 0;
  for (int i = 0; i < kTries; ++i) {
    RunResult compiled = run({"-C", doors, "COMPILE"}, "", base_);
    EXPECT_FALSE(compiled.timed_out);
    if (compiled.ending() != "exit 0") {
      ++refused;
      EXPECT_EQ(compiled.err, "marl: " + doors + ": Path/File access error\n");
    }
    EXPECT_EQ(run({"-C", doors, "LORD"}, "", base_).ending(), "exit 0");
  }
  kill(attacker, SIGKILL);
  waitpid(attacker, nullptr, 0);
  std::cout << "[ figures  ] " << refused << " of " << kTries
            << " compile runs refused the swapped -C directory\n";
  EXPECT_EQ(all_entries(root_only()), std::vector<std::string>{"marl.cfg"});
  // The real one, wherever the swaps left it, holds what the runs that went
  // there made, and nothing else.
  const std::string real = S_ISLNK(status_of(doors).st_mode) ? swap : doors;
  for (const std::string& name : all_entries(real)) {
    EXPECT_TRUE(name == "marl.cfg" || name == "GAME.DAT" ||
                name == "GAME.LCK" || name == "DOORS.ANS" ||
                name == "DOORS.ASC")
        << name;
  }
}

}  // namespace
}  // namespace marl_reliability
