// The shared door directory, run against the built marl as a sysop's root
// cron job and the nodes' door scripts run it:
//
// - Root in a directory another user owns works as that user: every file it
//   makes is that user's, a command it runs runs as that user, and what that
//   user may not read it does not read. When the identity cannot be taken,
//   nothing is done: COMPILE and --list fail, a count is dropped.
// - A count that is dropped writes one line to the system log and nothing
//   anywhere the caller sees; the line carries no control byte.
//
// The system log is the real syslog(3) traffic: in a mount namespace of its
// own, /dev/log is a datagram socket of the test's.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/reliability/users.h"

namespace marl_reliability {
namespace {

using marl_e2e::Command;
using marl_e2e::RunResult;

const std::string kRegister = marl_e2e::record("LORD", marl_e2e::kTwo) +
                              marl_e2e::record("BRE", marl_e2e::kOne);

std::string owner_of(const std::string& path) {
  struct stat status = status_of(path);
  return std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid);
}

// --- The system log ----------------------------------------------------------

// A run of marl with what it sent to /dev/log meanwhile.
struct LoggedRun {
  bool set_up = false;   // the namespace and the socket could be made
  bool refused = false;  // the system gave no mount namespace
  RunResult run;
  std::vector<std::string> messages;
};

void put_piece(std::string& out, const std::string& piece) {
  uint32_t size = static_cast<uint32_t>(piece.size());
  out.append(reinterpret_cast<const char*>(&size), sizeof size);
  out += piece;
}

bool take_piece(const std::string& in, std::size_t& at, std::string& piece) {
  uint32_t size = 0;
  if (at + sizeof size > in.size()) return false;
  std::memcpy(&size, in.data() + at, sizeof size);
  at += sizeof size;
  if (at + size > in.size()) return false;
  piece = in.substr(at, size);
  at += size;
  return true;
}

// In a child with a mount namespace of its own: a fresh /dev (with
// /dev/null) in which /dev/log is a datagram socket bound by the child, marl
// run there, and every datagram it left on the socket.
LoggedRun run_with_log(const Command& command) {
  LoggedRun logged;
  char devices[] = "/tmp/marl-dev-XXXXXX";
  if (mkdtemp(devices) == nullptr) return logged;
  int report[2];
  if (pipe(report) != 0) return logged;
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    auto fail = [] { _exit(4); };
    if (unshare(CLONE_NEWNS) != 0) _exit(3);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      fail();
    }
    const std::string old_dev = devices;
    if (mount("/dev", old_dev.c_str(), nullptr, MS_BIND | MS_REC, nullptr) !=
        0) {
      fail();
    }
    if (mount("marl-dev", "/dev", "tmpfs", 0, "mode=0755") != 0) fail();
    int null = open("/dev/null", O_CREAT | O_WRONLY, 0666);
    if (null < 0) fail();
    close(null);
    if (mount((old_dev + "/null").c_str(), "/dev/null", nullptr, MS_BIND,
              nullptr) != 0) {
      fail();
    }
    int sink = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (sink < 0 ||
        bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
            0 ||
        chmod("/dev/log", 0666) != 0) {
      fail();
    }
    RunResult run = marl_e2e::run_program(command);
    std::string out;
    put_piece(out, run.ending());
    put_piece(out, run.out);
    put_piece(out, run.err);
    char buffer[65536];
    for (;;) {
      ssize_t got = recv(sink, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0) break;
      put_piece(out, std::string(buffer, static_cast<std::size_t>(got)));
    }
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t wrote = write(report[1], out.data() + done, out.size() - done);
      if (wrote <= 0) _exit(4);
      done += static_cast<std::size_t>(wrote);
    }
    _exit(0);
  }
  close(report[1]);
  std::string in;
  char buffer[4096];
  for (;;) {
    ssize_t got = read(report[0], buffer, sizeof buffer);
    if (got <= 0) break;
    in.append(buffer, static_cast<std::size_t>(got));
  }
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  rmdir(devices);
  logged.refused = WIFEXITED(status) && WEXITSTATUS(status) == 3;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return logged;
  std::size_t at = 0;
  std::string ending;
  if (!take_piece(in, at, ending) || !take_piece(in, at, logged.run.out) ||
      !take_piece(in, at, logged.run.err)) {
    return logged;
  }
  logged.run.exited = ending.starts_with("exit ");
  logged.run.exit_status = logged.run.exited ? std::stoi(ending.substr(5)) : -1;
  std::string message;
  while (take_piece(in, at, message)) logged.messages.push_back(message);
  logged.set_up = true;
  return logged;
}

// The text of a syslog datagram after "<priority>timestamp marl[pid]: ";
// empty when it is not marl's at LOG_USER.
std::string logged_text(const std::string& message, int& priority) {
  priority = -1;
  if (!message.starts_with("<")) return "";
  priority = std::stoi(message.substr(1));
  std::size_t tag = message.find(" marl[");
  if (tag == std::string::npos) return "";
  std::size_t text = message.find("]: ", tag);
  if (text == std::string::npos) return "";
  return message.substr(text + 3);
}

bool printable_ascii(const std::string& text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

class OwnerAndLog : public marl_e2e::MarlTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    MarlTest::SetUp();
  }

  // A command the compile runs (as COMSPEC) that notes who it runs as: its
  // uid, its gid and its groups, a line each, added to ids.txt.
  void put_ids_script() const {
    put_file("ids.sh",
             "#!/bin/sh\n{ id -u; id -g; id -G; } >> \"$MARL_IDS\"\n");
    ASSERT_EQ(chmod(path("ids.sh").c_str(), 0755), 0);
  }

  // A run as root in the scratch directory with the script of
  // put_ids_script as the command the compile runs.
  Command as_root(std::vector<std::string> arguments) const {
    Command command = marl_command(std::move(arguments));
    command.unset_environment.clear();
    command.set_environment = {{"COMSPEC", path("ids.sh")},
                               {"MARL_IDS", path("ids.txt")}};
    return command;
  }
};

// --- A dropped count
// ----------------------------------------------------------

// Each count below fails; the caller's side shows nothing but the
// "Incrementing" line, the exit status is 0, and the system log has one
// line naming the door and the reason, at LOG_USER, without a byte that a
// terminal showing the log would act on.
TEST_F(OwnerAndLog, ADroppedCountLeavesOneLineInTheSystemLog) {
  struct Case {
    const char* what;
    std::string argument;
    std::string shown;
    std::string door;    // as the log line spells it
    std::string reason;  // the end of the log line
  };
  const std::string long_name(40000, 'a');
  const std::vector<Case> cases = {
      {"a plain name", "lord", "Incrementing LORD\r\n", "LORD",
       "Path/File access error"},
      {"a name with a title sequence and a bell", "\x1b]2;owned\x07 ",
       "Incrementing \x1b]2;OWNED\x07 \r\n", "\\x1B]2;OWNED\\x07",
       "Path/File access error"},
      {"a name in code page 437", "caf\x82", "Incrementing CAF\x82\r\n",
       "CAF\\x82", "Path/File access error"},
      {"a name too long for a text", long_name, "",
       std::string(100, 'A') + "...", "Illegal function call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A register that cannot be opened: a directory in its place.
    ASSERT_EQ(mkdir(path("GAME.DAT").c_str(), 0755), 0);
    LoggedRun logged = run_with_log(marl_command({c.argument}));
    if (logged.refused) GTEST_SKIP() << "needs a mount namespace";
    ASSERT_TRUE(logged.set_up) << "no socket for the system log";
    EXPECT_EQ(logged.run.ending(), "exit 0");
    EXPECT_EQ(logged.run.out, c.shown);
    EXPECT_EQ(logged.run.err, "");
    ASSERT_EQ(logged.messages.size(), 1u);
    int priority = 0;
    const std::string text = logged_text(logged.messages[0], priority);
    EXPECT_EQ(priority & ~7, 8) << "facility LOG_USER";
    EXPECT_TRUE(text.starts_with("door " + c.door + " not counted: ")) << text;
    EXPECT_TRUE(text.ends_with(c.reason)) << text;
    EXPECT_TRUE(printable_ascii(logged.messages[0])) << logged.messages[0];
    ASSERT_EQ(rmdir(path("GAME.DAT").c_str()), 0);
  }
}

// A node that may write the register but not open GAME.LCK (one of
// root's, 0600) counts nothing, never without the lock: its line in the log
// names the lock file and what the sysop can do.
TEST_F(OwnerAndLog, ACountWithoutTheLockIsDroppedNamingGameLck) {
  if (!marl_e2e::nobody_available()) GTEST_SKIP() << "needs user nobody";
  put_file("GAME.DAT", kRegister);
  ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0666), 0);
  put_file("GAME.LCK", "");
  ASSERT_EQ(chmod(path("GAME.LCK").c_str(), 0600), 0);
  Command command = marl_command({"LORD"});
  command.as_nobody = true;
  LoggedRun logged = run_with_log(command);
  if (logged.refused) GTEST_SKIP() << "needs a mount namespace";
  ASSERT_TRUE(logged.set_up) << "no socket for the system log";
  EXPECT_EQ(logged.run.ending(), "exit 0");
  EXPECT_EQ(logged.run.out, "Incrementing LORD\r\n");
  ASSERT_EQ(logged.messages.size(), 1u);
  int priority = 0;
  EXPECT_EQ(logged_text(logged.messages[0], priority),
            "door LORD not counted: GAME.LCK: Path/File access error (give it "
            "GAME.DAT's group, mode and ACL, or remove it while no node "
            "counts)");
  EXPECT_EQ(bytes_of("GAME.DAT"), kRegister);
}

// Only a dropped count writes to the log: a count that is made, and a
// compile that fails (it says so on standard error), write nothing there.
TEST_F(OwnerAndLog, NothingElseWritesToTheSystemLog) {
  put_file("GAME.DAT", kRegister);
  LoggedRun counted = run_with_log(marl_command({"LORD"}));
  if (counted.refused) GTEST_SKIP() << "needs a mount namespace";
  ASSERT_TRUE(counted.set_up);
  EXPECT_EQ(counted.run.ending(), "exit 0");
  EXPECT_EQ(counted.messages.size(), 0u);
  EXPECT_EQ(bytes_of("GAME.DAT"), marl_e2e::record("LORD", marl_e2e::kThree) +
                                      marl_e2e::record("BRE", marl_e2e::kOne));

  LoggedRun compiled = run_with_log(marl_command({"COMPILE"}));  // no marl.cfg
  ASSERT_TRUE(compiled.set_up);
  EXPECT_EQ(compiled.run.ending(), "exit 1");
  EXPECT_TRUE(compiled.run.err.ends_with("File not found\n"))
      << compiled.run.err;
  EXPECT_EQ(compiled.messages.size(), 0u);
}

// --- Root in a directory another user owns
// -------------------------------------

// --- A register with holes
// ---------------------------------------------------------

// A register truncated to a larger size (`truncate -s`) holds a hole: a few
// bytes on disk standing for millions of zero records. Every mode refuses
// it with nothing written: the sysop's commands with one line on standard
// error and exit status 1, a count quietly with its line in the system log;
// the register stays as it was. Tried on the scratch directory's file
// system and on a tmpfs, each where it reports holes.
TEST_F(OwnerAndLog, ARegisterWithHolesIsRefused) {
  const std::string refused =
      "marl: GAME.DAT: has holes (damaged or truncated to a larger size); "
      "nothing was written\n";
  const std::string disk = path("disk");
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  const bool on_tmpfs = geteuid() == 0 && mount("tmpfs", disk.c_str(), "tmpfs",
                                                0, "size=16m,mode=0755") == 0;
  struct Place {
    const char* what;
    std::string directory;
  };
  std::vector<Place> places = {{"the scratch directory", scratch() + "/board"}};
  if (on_tmpfs) places.push_back({"a tmpfs", disk});
  ASSERT_EQ(mkdir(places[0].directory.c_str(), 0755), 0);
  int tried = 0;
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    const std::string register_path = place.directory + "/GAME.DAT";
    marl_e2e::write_file(place.directory + "/MARL.CFG", "BULL\r\n");
    marl_e2e::write_file(register_path,
                         marl_e2e::record("LORD", marl_e2e::kOne));
    const auto run_here = [&](std::vector<std::string> arguments,
                              const std::string& typed = "") {
      Command command = marl_command(std::move(arguments));
      command.directory = place.directory;
      command.standard_input = typed;
      return command;
    };
    // A count first makes the lock file, as on a board.
    ASSERT_EQ(run_program(run_here({"LORD"})).ending(), "exit 0");
    ASSERT_EQ(truncate(register_path.c_str(), 33 * 100000), 0);
    const std::string damaged = marl_e2e::read_file(register_path);
    const int descriptor = open(register_path.c_str(), O_RDONLY);
    ASSERT_GE(descriptor, 0);
    const off_t hole = lseek(descriptor, 0, SEEK_HOLE);
    close(descriptor);
    if (hole < 0 || hole >= 33 * 100000) {
      std::cout << place.what << " reports no holes: not tried there\n";
      continue;
    }
    ++tried;
    const std::vector<std::string> before = marl_e2e::entries(place.directory);
    struct Case {
      std::vector<std::string> arguments;
      std::string typed;
    };
    const Case cases[] = {
        {{"COMPILE"}, ""},
        {{"DELETE"}, "LORD\r"},
        {{"--list"}, ""},
        {{"--json"}, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.arguments[0]);
      RunResult result = run_program(run_here(c.arguments, c.typed));
      EXPECT_EQ(result.ending(), "exit 1");
      EXPECT_EQ(result.err, refused);
      if (c.arguments[0].starts_with("--")) {
        EXPECT_EQ(result.out, "");
      }
      EXPECT_EQ(marl_e2e::entries(place.directory), before);
      EXPECT_EQ(marl_e2e::read_file(register_path), damaged);
    }
    LoggedRun logged = run_with_log(run_here({"LORD"}));
    if (logged.refused) GTEST_SKIP() << "needs a mount namespace";
    ASSERT_TRUE(logged.set_up);
    EXPECT_EQ(logged.run.ending(), "exit 0");
    EXPECT_EQ(logged.run.out, "Incrementing LORD\r\n");
    EXPECT_EQ(logged.run.err, "");
    ASSERT_EQ(logged.messages.size(), 1u);
    int priority = 0;
    EXPECT_EQ(
        logged_text(logged.messages[0], priority),
        "door LORD not counted: " + refused.substr(6, refused.size() - 7));
    EXPECT_EQ(marl_e2e::entries(place.directory), before);
    EXPECT_EQ(marl_e2e::read_file(register_path), damaged);
  }
  if (on_tmpfs) umount2(disk.c_str(), MNT_DETACH);
  if (tried == 0) GTEST_SKIP() << "no file system here reports holes";
}

class RootInUsersDirectory : public OwnerAndLog {
 protected:
  void SetUp() override {
    OwnerAndLog::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(
        ensure_user("marlb1", "marlbg1", InGroup::kAsFurther, &account_));
    ASSERT_EQ(chown(scratch().c_str(), account_.uid, account_.gid), 0);
    // A command the compile runs notes who it runs as.
    ASSERT_NO_FATAL_FAILURE(put_ids_script());
  }

  // A file of the board's, as its owner keeps it.
  void put_owned(const std::string& name, const std::string& bytes) const {
    put_file(name, bytes);
    ASSERT_EQ(chown(path(name).c_str(), account_.uid, account_.gid), 0);
  }

  Account account_;
};

TEST_F(RootInUsersDirectory, EveryFileItMakesIsTheOwners) {
  const std::string owner =
      std::to_string(account_.uid) + ":" + std::to_string(account_.gid);

  // A count where there is no register makes it as the owner.
  EXPECT_EQ(run_program(as_root({"LORD"})).ending(), "exit 0");
  EXPECT_EQ(owner_of(path("GAME.DAT")), owner);
  EXPECT_EQ(bytes_of("GAME.DAT"), marl_e2e::record("LORD", marl_e2e::kOne));

  // The compile's bulletins, and the command it runs.
  put_owned("GAME.DAT", kRegister);
  put_owned("MARL.CFG", "BULL\r\n");
  RunResult compiled = run_program(as_root({"COMPILE"}));
  EXPECT_EQ(compiled.ending(), "exit 0") << compiled.err;
  EXPECT_EQ(owner_of(path("BULL.ANS")), owner);
  EXPECT_EQ(owner_of(path("BULL.ASC")), owner);
  const std::string ids = bytes_of("ids.txt");
  const std::string expected_ids =
      std::to_string(account_.uid) + "\n" + std::to_string(account_.gid) + "\n";
  EXPECT_TRUE(ids.starts_with(expected_ids)) << ids;
  // id -G: the primary group and the further one, none of root's.
  const std::string groups =
      ids.substr(expected_ids.size(),
                 ids.find('\n', expected_ids.size()) - expected_ids.size());
  EXPECT_NE(
      (" " + groups + " ").find(" " + std::to_string(account_.member) + " "),
      std::string::npos)
      << groups;
  EXPECT_EQ((" " + groups + " ").find(" 0 "), std::string::npos) << groups;

  // The removal's new register.
  Command removal = as_root({"DELETE"});
  removal.standard_input = "bre\r";
  EXPECT_EQ(run_program(removal).ending(), "exit 0");
  EXPECT_EQ(owner_of(path("GAME.DAT")), owner);
  EXPECT_EQ(bytes_of("GAME.DAT"), marl_e2e::record("LORD", marl_e2e::kTwo));

  // --list reads as the owner.
  RunResult listed = run_program(as_root({"--list"}));
  EXPECT_EQ(listed.ending(), "exit 0") << listed.err;
  EXPECT_EQ(listed.out, "1  2  LORD\n");

  // A compile where there is no register makes the empty one as the owner.
  ASSERT_EQ(unlink(path("GAME.DAT").c_str()), 0);
  run_program(as_root({"COMPILE"}));
  ASSERT_TRUE(marl_e2e::exists(path("GAME.DAT")));
  EXPECT_EQ(status_of(path("GAME.DAT")).st_size, 0);
  EXPECT_EQ(owner_of(path("GAME.DAT")), owner);

  // Whatever else the runs made (the lists the command left, a lock file)
  // is the owner's too; only the test's own script is root's.
  for (const std::string& name : marl_e2e::entries(scratch())) {
    if (name == "ids.sh") continue;
    EXPECT_EQ(owner_of(path(name)), owner) << name;
  }
}

// What the owner may not read, root's run in the owner's directory does not
// read either: a register only root may read is refused to --list and
// --json, and the compile publishes nothing of it.
TEST_F(RootInUsersDirectory, ReadsOnlyWhatTheOwnerMayRead) {
  put_file("GAME.DAT", kRegister);
  put_file("MARL.CFG", "BULL\r\n");
  ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0600), 0);  // root's, 0600
  for (const char* option : {"--list", "--json"}) {
    SCOPED_TRACE(option);
    RunResult listed = run_program(as_root({option}));
    EXPECT_EQ(listed.ending(), "exit 1");
    EXPECT_EQ(listed.out, "");
    EXPECT_TRUE(listed.err.starts_with("marl: ")) << listed.err;
  }
  RunResult compiled = run_program(as_root({"COMPILE"}));
  EXPECT_EQ(compiled.ending(), "exit 1");
  EXPECT_FALSE(marl_e2e::exists(path("BULL.ANS")));
  EXPECT_FALSE(marl_e2e::exists(path("BULL.ASC")));
  EXPECT_EQ(bytes_of("GAME.DAT"), kRegister);
}

// An owner the user database does not know: its uid, the directory's group,
// no supplementary groups.
TEST_F(OwnerAndLog, AnOwnerWithoutAPasswdEntry) {
  const uid_t uid = 47113;
  const gid_t gid = 47114;
  if (getpwuid(uid) != nullptr) GTEST_SKIP() << "uid 47113 is in use here";
  ASSERT_EQ(chown(scratch().c_str(), uid, gid), 0);
  ASSERT_NO_FATAL_FAILURE(put_ids_script());
  put_file("MARL.CFG", "BULL\r\n");
  put_file("GAME.DAT", kRegister);
  ASSERT_EQ(chown(path("GAME.DAT").c_str(), uid, gid), 0);
  RunResult compiled = run_program(as_root({"COMPILE"}));
  EXPECT_EQ(compiled.ending(), "exit 0") << compiled.err;
  const std::string one = std::to_string(uid) + "\n" + std::to_string(gid) +
                          "\n" + std::to_string(gid) + "\n";
  EXPECT_EQ(bytes_of("ids.txt"), one + one);  // both lists' deletions
  EXPECT_EQ(owner_of(path("BULL.ANS")),
            std::to_string(uid) + ":" + std::to_string(gid));
}

// Root that may not change its identity (no CAP_SETUID, CAP_SETGID): nothing
// is opened as root instead. COMPILE and --list fail with exit status 1 and
// one line on standard error; a count is dropped, logged, exit 0; no file is
// made.
TEST_F(OwnerAndLog, AnIdentityThatCannotBeTakenDoesNothing) {
  Account account;
  ASSERT_TRUE(ensure_user("marlb1", "marlbg1", InGroup::kAsFurther, &account));
  ASSERT_EQ(chown(scratch().c_str(), account.uid, account.gid), 0);
  const std::string setpriv = marl_e2e::find_program("setpriv");
  if (setpriv.empty()) GTEST_SKIP() << "needs setpriv";
  put_file("MARL.CFG", "BULL\r\n");
  auto without_caps = [&](std::vector<std::string> arguments) {
    Command command = marl_command({});
    command.program = setpriv;
    command.arguments = {"--bounding-set=-setuid,-setgid", MARL_BINARY};
    command.arguments.insert(command.arguments.end(), arguments.begin(),
                             arguments.end());
    return command;
  };
  for (const char* mode : {"COMPILE", "--list", "--json", "DELETE"}) {
    SCOPED_TRACE(mode);
    RunResult refused = run_program(without_caps({mode}));
    EXPECT_EQ(refused.ending(), "exit 1");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "marl: .: Permission denied\n");
  }
  LoggedRun count = run_with_log(without_caps({"LORD"}));
  if (count.refused) GTEST_SKIP() << "needs a mount namespace";
  ASSERT_TRUE(count.set_up);
  EXPECT_EQ(count.run.ending(), "exit 0");
  EXPECT_EQ(count.run.out, "");
  EXPECT_EQ(count.run.err, "");
  ASSERT_EQ(count.messages.size(), 1u);
  int priority = 0;
  EXPECT_EQ(logged_text(count.messages[0], priority),
            "door LORD not counted: .: Permission denied");
  EXPECT_EQ(marl_e2e::entries(scratch()), std::vector<std::string>{"MARL.CFG"});
}

// A count dropped for a setup fault says in the log what the sysop's
// command would say on standard error: the directory, why, and the fix.
// Here nobody counts where it may not make the register (its lock file is
// there for everyone), in a directory of a group it is not in.
TEST_F(OwnerAndLog, ADroppedCountsLineNamesTheFix) {
  if (!marl_e2e::nobody_available()) GTEST_SKIP() << "needs user nobody";
  ASSERT_EQ(chmod(scratch().c_str(), 0775), 0);
  put_file("GAME.LCK", "");
  ASSERT_EQ(chmod(path("GAME.LCK").c_str(), 0666), 0);
  Command command = marl_command({"lord"});
  command.as_nobody = true;
  LoggedRun count = run_with_log(command);
  if (count.refused) GTEST_SKIP() << "needs a mount namespace";
  ASSERT_TRUE(count.set_up);
  EXPECT_EQ(count.run.ending(), "exit 0");
  EXPECT_EQ(count.run.err, "");
  ASSERT_EQ(count.messages.size(), 1u);
  const group* root_group = getgrgid(0);
  ASSERT_NE(root_group, nullptr);
  int priority = 0;
  EXPECT_EQ(logged_text(count.messages[0], priority),
            std::string("door LORD not counted: .: not writable by nobody (add "
                        "nobody to group ") +
                root_group->gr_name + ")");
  EXPECT_EQ(marl_e2e::entries(scratch()), std::vector<std::string>{});
}

}  // namespace
}  // namespace marl_reliability
