// A shared door directory attacked by another user of the machine, with
// real users (marla1 the attacker, marla2 and marla3 the board's nodes), real
// links and real races, against the built marl:
//
// - Reads and writes: a link planted by another user (in place of the
//   register, marl.cfg, the bulletin directory, a bulletin, the lock file),
//   planted before the run or swapped in and out while it runs, is never
//   read or written through; neither is a file with another name (a hard
//   link) that is not the user's own.
// - marl.cfg says where the bulletins go: only the user's own or root's is
//   used.
// - One lock: every writer takes it on GAME.LCK, which has the register's
//   access (nodes by ACL included); a lock file in the way (of an old group,
//   replaced, removed) loses no count.
// - Blocks: a user who cannot write the register cannot open its lock file,
//   and a lock such a user takes on the register or the directory keeps no
//   count and no compile waiting.
// - Ownership: what a node makes in a setgid group directory, under umask
//   022, takes the directory's group and is writable by it: the next node's
//   count lands.
// - Races: two boards compiling into one bulletin: a reader always finds
//   one run's whole bulletin.
//
// Every test needs root (to make the users and give files away) and skips
// without it.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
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
// What a root-only file holds: a register whose door name must never show.
const std::string kSecret = door_record("SECRETDOOR", 77);
const std::string kVictim = "the victim's own bytes\r\n";
const std::string kAccessError = "Path/File access error";
constexpr int kTimeLimit = 20000;

// Runs a command, as root does; false when it failed.
bool shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

uid_t uid_of(const std::string& name) { return getpwnam(name.c_str())->pw_uid; }
gid_t gid_of(const std::string& group) {
  return getgrnam(group.c_str())->gr_gid;
}

// marl where every user may run it: the build tree may be out of their
// reach (a copy under /tmp, made once).
const std::string& shared_marl() {
  static const std::string path = marl_e2e::reachable_copy(MARL_BINARY);
  return path;
}

struct Stamp {
  std::string bytes;
  timespec modified{};
  bool operator==(const Stamp& other) const {
    return bytes == other.bytes && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

Stamp stamp_of(const std::string& path) {
  Stamp stamp;
  stamp.bytes = marl_e2e::read_file(path);
  struct stat status;
  if (stat(path.c_str(), &status) == 0) stamp.modified = status.st_mtim;
  return stamp;
}

// A process of user name doing body until stop() (a loop of an attack,
// or a lock held); body returns false to end early.
class AsUser {
 public:
  template <typename Body>
  AsUser(const std::string& name, const std::string& directory, Body body) {
    const uid_t uid = uid_of(name);
    const gid_t gid = getpwnam(name.c_str())->pw_gid;
    pid_ = fork();
    if (pid_ == 0) {
      if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
          setresuid(uid, uid, uid) != 0 || chdir(directory.c_str()) != 0) {
        _exit(2);
      }
      body();
      _exit(0);
    }
  }
  ~AsUser() { stop(); }
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class SharedDirectory : public marl_e2e::MarlTest {
 protected:
  void SetUp() override {
    MarlTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (!ensure_user("marla1", "marlaout", InGroup::kAsPrimary) ||
        !ensure_user("marla2", "marlag", InGroup::kAsPrimary) ||
        !ensure_user("marla3", "marlag", InGroup::kAsPrimary)) {
      GTEST_SKIP() << "cannot make the test users";
    }
    if (shared_marl().empty()) GTEST_SKIP() << "no copy of marl for the users";
    // Root's own files out of the attacker's reach.
    // A short name: a bulletin's base name in marl.cfg is a DOS name, each
    // part of it at most eight characters.
    char directory[] = "/tmp/mrXXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    root_only_ = directory;
    marl_e2e::write_file(root_only_ + "/SECRET.DAT", kSecret);
    ASSERT_EQ(chmod((root_only_ + "/SECRET.DAT").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((root_only_ + "/victim").c_str(), 0755), 0);
    marl_e2e::write_file(root_only_ + "/victim/DOORS.ANS", kVictim);
    marl_e2e::write_file(root_only_ + "/victim/OTHER.ANS", kVictim);
  }
  void TearDown() override {
    if (!root_only_.empty()) shell("rm -rf '" + root_only_ + "'");
    MarlTest::TearDown();
  }

  // The run as root (as_user empty) or as that user, under umask 022, in
  // the scratch directory unless another is given, with typed as what the
  // user types.
  RunResult run(const std::vector<std::string>& arguments,
                const std::string& as_user = "",
                const std::string& directory = "",
                const std::string& typed = "") const {
    std::vector<std::string> words = {shared_marl()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    Command command = shell_as(as_user, "umask 022; exec \"$0\" \"$@\"", words);
    command.directory = directory.empty() ? scratch() : directory;
    command.standard_input = typed;
    command.timeout_milliseconds = kTimeLimit;
    return marl_e2e::run_program(command);
  }

  // A link at name (in the scratch directory) that user marla1 planted.
  void plant_link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(symlink(target.c_str(), path(name).c_str()), 0) << name;
    ASSERT_EQ(
        lchown(path(name).c_str(), uid_of("marla1"), static_cast<gid_t>(-1)),
        0);
  }

  // The directory as a shared one: anyone may write it (and, with mode
  // 01777, rename only the files that are theirs, as a compile or removal
  // there needs).
  void open_to_all(mode_t mode = 0777) const {
    ASSERT_EQ(chmod(scratch().c_str(), mode), 0);
  }

  std::string victim(const std::string& name = "DOORS.ANS") const {
    return root_only_ + "/victim/" + name;
  }
  std::vector<std::string> victim_entries() const {
    return marl_e2e::entries(root_only_ + "/victim");
  }

  std::string root_only_;
};

// Links planted before the run, in every place marl looks: refused, and
// nothing read or written through them; a compile, a removal, the export
// fail with the access error, a count writes nothing.
TEST_F(SharedDirectory, PlantedLinksAreNeitherReadNorWrittenThrough) {
  struct Case {
    const char* what;
    const char* name;  // the link, in the scratch directory
    std::string target;
    bool attacker_owns_text = false;  // TEXT made by the attacker
  };
  const Case cases[] = {
      {"the register to a root-only file", "GAME.DAT",
       root_only_ + "/SECRET.DAT"},
      {"marl.cfg to root's own configuration", "MARL.CFG",
       root_only_ + "/victim/MARL.CFG"},
      {"the bulletin directory", "TEXT", root_only_ + "/victim"},
      {"a bulletin", "TEXT/DOORS.ANS", root_only_ + "/victim/DOORS.ANS"},
      {"the lock file", "GAME.LCK", root_only_ + "/victim/OTHER.ANS"},
      {"a bulletin in a bulletin directory the attacker made", "TEXT/DOORS.ANS",
       root_only_ + "/victim/DOORS.ANS", true},
  };
  marl_e2e::write_file(root_only_ + "/victim/MARL.CFG",
                       root_only_ + "/victim/DOORS\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shell("rm -rf '" + scratch() + "'/*");
    put_file("GAME.DAT", kRegister);
    put_file("MARL.CFG", "TEXT\\DOORS\r\n");
    ASSERT_EQ(mkdir(path("TEXT").c_str(), 0755), 0);
    if (c.attacker_owns_text) {
      ASSERT_EQ(
          chown(path("TEXT").c_str(), uid_of("marla1"), static_cast<gid_t>(-1)),
          0);
    }
    const std::string name = c.name;
    if (name != "MARL.CFG" && name != "TEXT/DOORS.ANS")
      unlink(path(name).c_str());
    if (name == "MARL.CFG") unlink(path("MARL.CFG").c_str());
    if (name == "TEXT") rmdir(path("TEXT").c_str());
    plant_link(c.target, name);
    const Stamp secret = stamp_of(root_only_ + "/SECRET.DAT");
    const Stamp bulletin = stamp_of(victim());
    const Stamp other = stamp_of(victim("OTHER.ANS"));
    const std::vector<std::string> victims = victim_entries();

    RunResult compiled = run({"COMPILE"});
    EXPECT_NE(compiled.out.find(kAccessError), std::string::npos)
        << compiled.out;
    for (const char* option : {"--list", "--json"}) {
      RunResult listed = run({option});
      EXPECT_EQ(listed.out.find("SECRETDOOR"), std::string::npos);
      if (name == "GAME.DAT") {
        EXPECT_EQ(listed.ending(), "exit 1");
      }
    }
    RunResult counted = run({"SECRETDOOR"});
    EXPECT_EQ(counted.ending(), "exit 0");

    EXPECT_TRUE(stamp_of(root_only_ + "/SECRET.DAT") == secret);
    EXPECT_TRUE(stamp_of(victim()) == bulletin);
    EXPECT_TRUE(stamp_of(victim("OTHER.ANS")) == other);
    EXPECT_EQ(victim_entries(), victims);
    for (const std::string& made : marl_e2e::entries(path("TEXT"))) {
      EXPECT_EQ(marl_e2e::read_file(path("TEXT/" + made)).find("SECRETDOOR"),
                std::string::npos);
    }
  }
}

// The same attacks by swapping: a process of the attacker's exchanges a
// link with the real thing (renameat2 RENAME_EXCHANGE, as fast as it can)
// while root compiles, lists and counts, hundreds of times. Not one read
// or write goes through the link. The door directory is sticky, so the
// attacker swaps what it owns there (the register, the bulletin
// directory); the bulletin directory is not, so there it swaps root's
// bulletin.
TEST_F(SharedDirectory, LinksSwappedInDuringRunsAreNeverFollowed) {
  open_to_all(01777);
  struct Case {
    const char* what;
    const char* name;
    std::string target;
    bool directory;
  };
  const Case cases[] = {
      {"the register and a link to a root-only file", "GAME.DAT",
       root_only_ + "/SECRET.DAT", false},
      {"the bulletin directory and a link to root's directory", "TEXT",
       root_only_ + "/victim", true},
      {"a bulletin and a link to root's file (its old fixed temporaries "
       "planted as directories)",
       "TEXT/DOORS.ANS", root_only_ + "/victim/DOORS.ANS", false},
  };
  constexpr int kTries = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shell("rm -rf '" + scratch() + "'/*");
    put_file("GAME.DAT", kRegister);
    put_file("MARL.CFG", "TEXT\\DOORS\r\n");
    ASSERT_EQ(mkdir(path("TEXT").c_str(), 0777), 0);
    ASSERT_EQ(chmod(path("TEXT").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(path("TEXT/DOORS.AN$").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(path("TEXT/DOORS.AS$").c_str(), 0777), 0);
    put_file("TEXT/DOORS.ANS", "old\r\n");
    // TEXT stays root's: a link whose owner owns the directory it is in is
    // followed (the kernel's rule), as that owner decides what is in it.
    ASSERT_EQ(chown(path("GAME.DAT").c_str(), uid_of("marla1"), -1), 0);
    ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0666), 0);
    ASSERT_EQ(chmod(path("TEXT/DOORS.ANS").c_str(), 0666), 0);
    const std::string name = c.name;
    if (name == "TEXT") {
      ASSERT_EQ(chown(path("TEXT").c_str(), uid_of("marla1"), -1), 0);
    }
    const std::string swap = name + ".SWAP";
    plant_link(c.target, swap);
    const Stamp secret = stamp_of(root_only_ + "/SECRET.DAT");
    const Stamp bulletin = stamp_of(victim());
    const std::vector<std::string> victims = victim_entries();

    // A link replaced by a run's new file is planted again at once.
    const std::string target = c.target;
    AsUser attacker("marla1", scratch(), [&] {
      for (;;) {
        struct stat at_name, at_swap;
        if (lstat(name.c_str(), &at_name) == 0 &&
            lstat(swap.c_str(), &at_swap) == 0 && !S_ISLNK(at_name.st_mode) &&
            !S_ISLNK(at_swap.st_mode)) {
          unlink(swap.c_str());
          if (symlink(target.c_str(), swap.c_str()) != 0) continue;
        }
        renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, swap.c_str(),
                  RENAME_EXCHANGE);
      }
    });
    int refused = 0;
    for (int i = 0; i < kTries; ++i) {
      RunResult compiled = run({"COMPILE"});
      if (compiled.out != kCompiling) ++refused;
      EXPECT_EQ(compiled.out.find("SECRETDOOR"), std::string::npos);
      if (name == "GAME.DAT") {
        RunResult listed = run({"--json"});
        EXPECT_EQ(listed.out.find("SECRETDOOR"), std::string::npos);
        EXPECT_EQ(run({"LORD"}).ending(), "exit 0");
      }
    }
    attacker.stop();
    // The real thing back at its name, for the test's own reads.
    if (S_ISLNK(status_of(path(name)).st_mode)) {
      ASSERT_EQ(renameat2(AT_FDCWD, path(name).c_str(), AT_FDCWD,
                          path(swap).c_str(), RENAME_EXCHANGE),
                0);
    }
    std::cout << "[ figures  ] " << c.what << ": " << refused << " of "
              << kTries << " compile runs refused\n";
    EXPECT_TRUE(stamp_of(root_only_ + "/SECRET.DAT") == secret);
    EXPECT_TRUE(stamp_of(victim()) == bulletin)
        << stamp_of(victim()).bytes.size() << " bytes, mtime "
        << stamp_of(victim()).modified.tv_sec << " against "
        << bulletin.modified.tv_sec;
    EXPECT_EQ(victim_entries(), victims);
    for (const char* made : {"TEXT/DOORS.ANS", "TEXT/DOORS.ASC"}) {
      EXPECT_EQ(marl_e2e::read_file(path(made)).find("SECRETDOOR"),
                std::string::npos);
      EXPECT_EQ(marl_e2e::read_file(path(made)).find(kVictim),
                std::string::npos);
    }
  }
}

// A count as a node (marla2, who may write the register) while the
// attacker swaps the register with a link to a file of marla2's own
// elsewhere: the count never lands in that file.
TEST_F(SharedDirectory, CountsNeverWriteThroughASwappedLink) {
  open_to_all();
  put_file("GAME.DAT", kRegister);
  ASSERT_EQ(chown(path("GAME.DAT").c_str(), uid_of("marla1"), -1), 0);
  ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0666), 0);
  const std::string own = root_only_ + "/victim/OTHER.ANS";
  ASSERT_EQ(chown(own.c_str(), uid_of("marla2"), -1), 0);
  ASSERT_EQ(chmod(root_only_.c_str(), 0755), 0);
  plant_link(own, "GAME.SWAP");
  const Stamp before = stamp_of(own);
  AsUser attacker("marla1", scratch(), [] {
    for (;;) {
      renameat2(AT_FDCWD, "GAME.DAT", AT_FDCWD, "GAME.SWAP", RENAME_EXCHANGE);
    }
  });
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(run({"LORD"}, "marla2").ending(), "exit 0");
  }
  attacker.stop();
  EXPECT_TRUE(stamp_of(own) == before);
}

// A hard link to someone else's file in place of the register or a
// bulletin (possible wherever fs.protected_hardlinks is 0; root makes it
// here): refused, the file unchanged.
TEST_F(SharedDirectory, HardLinksToAnotherUsersFileAreRefused) {
  const std::string own = victim("OTHER.ANS");
  ASSERT_EQ(chown(own.c_str(), uid_of("marla2"), -1), 0);
  ASSERT_EQ(chmod(own.c_str(), 0666), 0);
  const Stamp before = stamp_of(own);
  put_file("MARL.CFG", "DOORS\r\n");

  ASSERT_EQ(link(own.c_str(), path("GAME.DAT").c_str()), 0);
  EXPECT_NE(run({"COMPILE"}).out.find(kAccessError), std::string::npos);
  EXPECT_EQ(run({"--list"}).ending(), "exit 1");
  EXPECT_EQ(run({"LORD"}).ending(), "exit 0");
  EXPECT_TRUE(stamp_of(own) == before);

  ASSERT_EQ(unlink(path("GAME.DAT").c_str()), 0);
  put_file("GAME.DAT", kRegister);
  ASSERT_EQ(link(own.c_str(), path("DOORS.ANS").c_str()), 0);
  EXPECT_NE(run({"COMPILE"}).out.find(kAccessError), std::string::npos);
  EXPECT_TRUE(stamp_of(own) == before);
  EXPECT_EQ(status_of(path("DOORS.ANS")).st_ino, status_of(own).st_ino);
}

// marl.cfg belongs to the sysop: one of another user's is refused, whatever
// it names (an absolute name, a way out by ..); root's own may name any
// place.
TEST_F(SharedDirectory, OnlyTheSysopsMarlCfgIsUsed) {
  put_file("GAME.DAT", kRegister);
  const Stamp before = stamp_of(victim());
  const std::string absolute = root_only_ + "/victim/DOORS";
  for (const std::string& base : {absolute, std::string("..\\DOORS")}) {
    SCOPED_TRACE(base);
    put_file("MARL.CFG", base + "\r\n");
    ASSERT_EQ(chown(path("MARL.CFG").c_str(), uid_of("marla1"), -1), 0);
    RunResult compiled = run({"COMPILE"});
    EXPECT_NE(compiled.out.find(kAccessError), std::string::npos);
    EXPECT_TRUE(stamp_of(victim()) == before);
    EXPECT_FALSE(marl_e2e::exists(root_only_ + "/victim/DOORS.ASC"));
  }
  ASSERT_EQ(chown(path("MARL.CFG").c_str(), 0, -1), 0);
  put_file("MARL.CFG", absolute + "\r\n");
  EXPECT_EQ(run({"COMPILE"}).out, kCompiling);
  EXPECT_NE(marl_e2e::read_file(victim()).find("LORD"), std::string::npos);
  // A device is no bulletin: refused, nothing sent to it.
  for (const char* device : {"CON", "NUL"}) {
    put_file("MARL.CFG", std::string(device) + "\r\n");
    EXPECT_NE(run({"COMPILE"}).out.find(kAccessError), std::string::npos)
        << device;
  }
}

// A user who cannot write the register (marla1) cannot open its lock file,
// and the locks such a user can take (on the register file, on the
// directory) keep neither a count nor a compile waiting; such a user still
// lists the doors, without a lock.
TEST_F(SharedDirectory, ReadersCannotKeepWritersWaiting) {
  put_file("GAME.DAT", kRegister);
  put_file("MARL.CFG", "DOORS\r\n");
  ASSERT_EQ(run({"LORD"}).ending(), "exit 0");  // makes GAME.LCK
  const struct stat lock = status_of(path("GAME.LCK"));
  EXPECT_EQ(lock.st_mode & 07777, 0600u);
  AsUser reader("marla1", scratch(), [] {
    int fd = open("GAME.LCK", O_RDONLY);
    if (fd >= 0) _exit(3);  // must not open
    int directory = open(".", O_RDONLY | O_DIRECTORY);
    int file = open("GAME.DAT", O_RDONLY);
    if (directory < 0 || file < 0) _exit(4);
    flock(directory, LOCK_EX);
    flock(file, LOCK_SH);
    struct flock range {};
    range.l_type = F_RDLCK;
    range.l_len = 0;
    fcntl(file, F_SETLK, &range);
    pause();
  });
  usleep(200000);
  const auto start = std::chrono::steady_clock::now();
  RunResult counted = run({"LORD"});
  RunResult compiled = run({"COMPILE"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(counted.ending(), "exit 0");
  EXPECT_EQ(compiled.out, kCompiling);
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(bytes_of("GAME.DAT"), door_record("LORD", 7) +
                                      door_record("BRE", 9) +
                                      door_record("TW2002", 1));
  RunResult listed = run({"--list"}, "marla1");
  EXPECT_EQ(listed.ending(), "exit 0");
  EXPECT_NE(listed.out.find("LORD"), std::string::npos);
}

// Names marl makes afresh, planted as directories or left by another user
// in a sticky directory: the run fails with the access error and what it
// guards stays as it was.
TEST_F(SharedDirectory, PlantedNamesFailTheRun) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string typed;
  };
  const Case cases[] = {
      {"SCORES.FMT", {"COMPILE"}, ""},
      {"SCORES.BLT", {"COMPILE"}, ""},
      {"DOORS.ANS", {"COMPILE"}, ""},
      {"GAME.$$$", {"DELETE"}, "BRE\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell("rm -rf '" + scratch() + "'/*");
    put_file("GAME.DAT", kRegister);
    put_file("MARL.CFG", "DOORS\r\n");
    ASSERT_EQ(mkdir(path(c.name).c_str(), 0755), 0);
    Command command = marl_command(c.arguments);
    command.standard_input = c.typed;
    command.timeout_milliseconds = kTimeLimit;
    RunResult result = marl_e2e::run_program(command);
    EXPECT_FALSE(result.timed_out);
    EXPECT_NE(result.out.find(kAccessError), std::string::npos) << result.out;
    EXPECT_EQ(bytes_of("GAME.DAT"), kRegister);
    EXPECT_TRUE(marl_e2e::is_directory(path(c.name)));
  }
  // Another user's list left in a sticky directory: not the sysop's
  // (marla2's) to remove.
  shell("rm -rf '" + scratch() + "'/*");
  ASSERT_EQ(chmod(scratch().c_str(), 01777), 0);
  put_file("GAME.DAT", kRegister);
  put_file("MARL.CFG", "DOORS\r\n");
  ASSERT_EQ(chown(path("GAME.DAT").c_str(), uid_of("marla2"), -1), 0);
  ASSERT_EQ(chown(path("MARL.CFG").c_str(), uid_of("marla2"), -1), 0);
  put_file("SCORES.FMT", "left\r\n");
  ASSERT_EQ(chown(path("SCORES.FMT").c_str(), uid_of("marla1"), -1), 0);
  RunResult compiled = run({"COMPILE"}, "marla2");
  EXPECT_NE(compiled.out.find(kAccessError), std::string::npos) << compiled.out;
  EXPECT_EQ(bytes_of("SCORES.FMT"), "left\r\n");
}

// A board's directory as a group of nodes share it: owned by the board's
// user (marla2), group marlag, setgid and sticky, mode 3775; every node
// runs under umask 022. The register the first node makes is the group's,
// writable by it, so the next node's count lands; the lock file is nobody
// else's to read; the bulletins are the group's to read, their maker's
// alone to write.
TEST_F(SharedDirectory, NodesOfTheGroupShareWhatMarlMakes) {
  ASSERT_EQ(chown(scratch().c_str(), uid_of("marla2"), gid_of("marlag")), 0);
  ASSERT_EQ(chmod(scratch().c_str(), 03775), 0);
  EXPECT_EQ(run({"LORD"}, "marla2").ending(), "exit 0");
  for (const char* made : {"GAME.DAT", "GAME.LCK"}) {
    SCOPED_TRACE(made);
    const struct stat status = status_of(path(made));
    EXPECT_EQ(status.st_gid, gid_of("marlag"));
    EXPECT_EQ(status.st_mode & 0070, 0060u);
  }
  EXPECT_EQ(status_of(path("GAME.LCK")).st_mode & 07777, 0660u);
  EXPECT_EQ(run({"LORD"}, "marla3").ending(), "exit 0");
  EXPECT_EQ(bytes_of("GAME.DAT"), door_record("LORD", 2));

  put_file("MARL.CFG", "DOORS\r\n");
  ASSERT_EQ(chown(path("MARL.CFG").c_str(), uid_of("marla2"), -1), 0);
  EXPECT_EQ(run({"COMPILE"}, "marla2").out, kCompiling);
  for (const char* made : {"DOORS.ANS", "DOORS.ASC"}) {
    SCOPED_TRACE(made);
    const struct stat status = status_of(path(made));
    EXPECT_EQ(status.st_gid, gid_of("marlag"));
    EXPECT_EQ(status.st_mode & 07777, 0644u);
  }
  // The removal's new register keeps the old one's access.
  EXPECT_EQ(run({"BRE"}, "marla3").ending(), "exit 0");
  RunResult removed = run({"DELETE"}, "marla2", "", "BRE\r");
  EXPECT_NE(removed.out.find("Has Been Deleted"), std::string::npos)
      << removed.out;
  EXPECT_EQ(status_of(path("GAME.DAT")).st_gid, gid_of("marlag"));
  EXPECT_EQ(status_of(path("GAME.DAT")).st_mode & 0060, 0060u);
  EXPECT_EQ(run({"LORD"}, "marla3").ending(), "exit 0");
  EXPECT_EQ(bytes_of("GAME.DAT"), door_record("LORD", 3));

  // Root's compile where there is no register yet makes an empty one that
  // is the group's too.
  shell("rm -rf '" + scratch() + "'/*");
  put_file("MARL.CFG", "DOORS\r\n");
  EXPECT_EQ(run({"COMPILE"}).out, kCompiling);
  const struct stat made = status_of(path("GAME.DAT"));
  EXPECT_EQ(made.st_gid, gid_of("marlag"));
  EXPECT_EQ(made.st_mode & 0060, 0060u);
  EXPECT_EQ(run({"LORD"}, "marla3").ending(), "exit 0");
  EXPECT_EQ(bytes_of("GAME.DAT"), door_record("LORD", 1));
}

// A node that may write the register (by its group) but not the directory,
// before anyone made GAME.LCK: the node cannot make the lock file, so its
// count is dropped before the register is read, never made without the
// lock. The sysop's next run makes GAME.LCK, writable by the register's
// group and nobody else, and the node counts under it from then on.
TEST_F(SharedDirectory, ANodeWithoutTheLockFileCountsNothingUntilItIsMade) {
  put_file("GAME.DAT", kRegister);
  ASSERT_EQ(chown(path("GAME.DAT").c_str(), 0, gid_of("marlag")), 0);
  ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0664), 0);
  RunResult dropped = run({"LORD"}, "marla2");
  EXPECT_EQ(dropped.ending(), "exit 0");
  EXPECT_EQ(dropped.out, "Incrementing LORD\r\n");  // the register unread
  EXPECT_FALSE(marl_e2e::exists(path("GAME.LCK")));
  EXPECT_EQ(bytes_of("GAME.DAT"), kRegister);
  EXPECT_EQ(run({"LORD"}).ending(), "exit 0");
  const struct stat lock = status_of(path("GAME.LCK"));
  EXPECT_EQ(lock.st_mode & 07777, 0660u);
  EXPECT_EQ(lock.st_gid, gid_of("marlag"));
  EXPECT_EQ(run({"LORD"}, "marla2").ending(), "exit 0");
  EXPECT_EQ(bytes_of("GAME.DAT"), door_record("LORD", 7) +
                                      door_record("BRE", 9) +
                                      door_record("TW2002", 1));
  // Held by another node, the lock keeps the node's count waiting: it is
  // the one the node takes.
  int held = marl_e2e::hold_marl_lock(scratch(), 0);
  ASSERT_GE(held, 0);
  const auto start = std::chrono::steady_clock::now();
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    close(held);
  });
  EXPECT_EQ(run({"LORD"}, "marla2").ending(), "exit 0");
  release.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(400));
  EXPECT_EQ(bytes_of("GAME.DAT"), door_record("LORD", 8) +
                                      door_record("BRE", 9) +
                                      door_record("TW2002", 1));
}

// The lists of a compile (SCORES.FMT, SCORES.BLT) in a door directory the
// nodes' group may write (sticky, as a compile there needs it: a rename over
// the board user's list is refused by the system too), the bulletins in one
// only the board user (marla2) may write. A node (marla3) renames a list of its
// own over each of them whenever they are there, and tries to write into them,
// all through 200 compiles by the board user: a list is written and read back
// through the descriptor the run made it with, and only its maker may
// write it, so the node's bytes (a door with escape codes in its count
// column) never reach a bulletin, and every bulletin is the one the
// register gives.
TEST_F(SharedDirectory, ListsSwappedDuringTheCompileNeverReachTheBulletin) {
  ASSERT_EQ(chown(scratch().c_str(), 0, gid_of("marlag")), 0);
  ASSERT_EQ(chmod(scratch().c_str(), 03775), 0);
  std::string many;
  for (int i = 0; i < 3000; ++i) {
    many += door_record("DOOR" + std::to_string(i), 1 + i % 97);
  }
  put_file("GAME.DAT", kRegister + many);
  ASSERT_EQ(chown(path("GAME.DAT").c_str(), uid_of("marla2"), gid_of("marlag")),
            0);
  ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0664), 0);
  put_file("MARL.CFG", "TEXT\\DOORS\r\n");
  ASSERT_EQ(chown(path("MARL.CFG").c_str(), uid_of("marla2"), -1), 0);
  ASSERT_EQ(mkdir(path("TEXT").c_str(), 0755), 0);
  ASSERT_EQ(chown(path("TEXT").c_str(), uid_of("marla2"), gid_of("marlag")), 0);
  ASSERT_EQ(chmod(path("TEXT").c_str(), 0755), 0);

  ASSERT_EQ(run({"COMPILE"}, "marla2").out, kCompiling);
  const std::string ans = bytes_of("TEXT/DOORS.ANS");
  const std::string asc = bytes_of("TEXT/DOORS.ASC");
  ASSERT_NE(asc.find("DOOR96"), std::string::npos);

  // The node's list: a door that is not in the register, its count column
  // a title sequence, a bell and a screen clear.
  const std::string forged =
      "NODEDOOR" + std::string(17, ' ') + " 999\x1b]0;owned\x07\x1b[2J\r\n";
  std::string forged_list;
  for (int i = 0; i < 50; ++i) forged_list += forged;
  // What the node did, counted where the test can read it.
  auto* counts = static_cast<std::atomic<int>*>(
      mmap(nullptr, 2 * sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(counts, MAP_FAILED);
  new (&counts[0]) std::atomic<int>(0);  // renames over a list that landed
  new (&counts[1]) std::atomic<int>(0);  // writes into a list that landed
  AsUser node("marla3", scratch(), [&] {
    const char* lists[] = {"SCORES.BLT", "SCORES.FMT"};
    for (unsigned round = 0;; ++round) {
      const char* list = lists[round % 2];
      if (access(list, F_OK) != 0) continue;
      const int own = open("NODE.TMP", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (own < 0) continue;
      const bool whole = write(own, forged_list.data(), forged_list.size()) ==
                         static_cast<ssize_t>(forged_list.size());
      close(own);
      if (whole && rename("NODE.TMP", list) == 0) ++counts[0];
      // Into the run's own list (its own, once renamed over, is no matter).
      const int theirs = open(list, O_WRONLY | O_APPEND);
      struct stat status;
      if (theirs >= 0) {
        if (fstat(theirs, &status) == 0 && status.st_uid != getuid() &&
            write(theirs, forged.data(), forged.size()) > 0) {
          ++counts[1];
        }
        close(theirs);
      }
    }
  });
  constexpr int kTries = 200;
  int differed = 0;
  int refused = 0;
  for (int i = 0; i < kTries; ++i) {
    RunResult compiled = run({"COMPILE"}, "marla2");
    // A list name the node keeps taking again (it may make files here) can
    // fail the run with the access error on that list; the bulletins of
    // the run before then stay.
    if (compiled.out != kCompiling) {
      ++refused;
      EXPECT_NE(compiled.out.find(kAccessError), std::string::npos)
          << compiled.out;
      EXPECT_TRUE(compiled.err == "marl: SCORES.FMT: " + kAccessError + "\n" ||
                  compiled.err == "marl: SCORES.BLT: " + kAccessError + "\n")
          << compiled.err;
    }
    const std::string made_ans = bytes_of("TEXT/DOORS.ANS");
    const std::string made_asc = bytes_of("TEXT/DOORS.ASC");
    EXPECT_EQ(made_asc.find("NODEDOOR"), std::string::npos);
    EXPECT_EQ(made_ans.find("NODEDOOR"), std::string::npos);
    EXPECT_EQ(made_ans.find("\x1b]"), std::string::npos);
    if (made_ans != ans || made_asc != asc) ++differed;
  }
  node.stop();
  std::cout << "[ figures  ] " << counts[0].load() << " lists renamed over "
            << "and " << counts[1].load() << " written into during " << kTries
            << " compiles; " << refused << " compiles refused, " << differed
            << " bulletins differed\n";
  EXPECT_EQ(differed, 0);
  EXPECT_EQ(counts[1].load(), 0);
  munmap(counts, 2 * sizeof(std::atomic<int>));
}

// Two boards whose marl.cfg name one bulletin compile it over and over at
// once while a reader reads it: every read is one board's whole bulletin.
TEST_F(SharedDirectory, TwoBoardsCompilingOneBulletinNeverTearIt) {
  // Where both boards' marl.cfg point: a short name, as a DOS name's parts
  // are.
  const std::string shared = root_only_ + "/SHARED";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  std::string bulletins[2];
  for (int board = 0; board < 2; ++board) {
    const std::string directory = path("BOARD" + std::to_string(board));
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    std::string doors;
    for (int i = 0; i < 200 + 300 * board; ++i) {
      doors += door_record(
          "B" + std::to_string(board) + "D" + std::to_string(i), i + 1);
    }
    marl_e2e::write_file(directory + "/GAME.DAT", doors);
    marl_e2e::write_file(directory + "/MARL.CFG", shared + "/DOORS\r\n");
    ASSERT_EQ(run({"COMPILE"}, "", directory).out, kCompiling);
    bulletins[board] = marl_e2e::read_file(shared + "/DOORS.ANS");
  }
  ASSERT_NE(bulletins[0], bulletins[1]);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const std::string got = marl_e2e::read_file(shared + "/DOORS.ANS");
      ++reads;
      if (got != bulletins[0] && got != bulletins[1]) ++torn;
    }
  });
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) run({"COMPILE"}, "", path("BOARD1"));
  });
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(run({"COMPILE"}, "", path("BOARD0")).out, kCompiling);
  }
  other.join();
  done = true;
  reader.join();
  std::cout << "[ figures  ] " << reads << " reads of a bulletin two boards "
            << "compile into, " << torn << " torn\n";
  EXPECT_EQ(torn, 0);
  // No temporary is left behind.
  EXPECT_EQ(marl_e2e::entries(shared),
            (std::vector<std::string>{"DOORS.ANS", "DOORS.ASC"}));
}

// --- One lock for every writer ----------------------------------------------

// Counts of door by user, count_runs times in a row: how many of them were
// made (an existing door shows its "Incrementing" line twice once it is
// found; a count that could not take the lock ends before the register is
// read, with one line). A run that does not end 0 is a failure.
struct CountLoop {
  int made = 0;
  int dropped = 0;
  std::vector<std::string> failures;
};

// Two users counting LORD (a door already in the register) at once while
// meanwhile() runs in a loop in a third thread: every count either lands or
// is dropped before the register is read, and the register's count of LORD
// grows by exactly the number that landed.
class CountsBeside : public SharedDirectory {
 protected:
  template <typename Meanwhile>
  void count_beside(const std::string& first, const std::string& second,
                    int each, Meanwhile meanwhile, CountLoop* a, CountLoop* b,
                    int* loops) {
    auto loop = [&](const std::string& user, CountLoop* outcome) {
      for (int i = 0; i < each; ++i) {
        RunResult counted = run({"LORD"}, user);
        if (counted.ending() != "exit 0") {
          outcome->failures.push_back(counted.ending() + " " + counted.err);
        } else if (counted.out ==
                   "Incrementing LORD\r\nIncrementing LORD\r\n") {
          ++outcome->made;
        } else if (counted.out == "Incrementing LORD\r\n") {
          ++outcome->dropped;
        } else {
          outcome->failures.push_back(counted.out);
        }
      }
    };
    std::atomic<bool> done{false};
    std::thread other([&] {
      while (!done) {
        meanwhile();
        ++*loops;
      }
    });
    std::thread one([&] { loop(first, a); });
    loop(second, b);
    one.join();
    done = true;
    other.join();
  }

  // LORD's count in the register now.
  double lord_count() const {
    const std::string bytes = bytes_of("GAME.DAT");
    for (std::size_t at = 0; at + 33 <= bytes.size(); at += 33) {
      if (bytes.compare(at, 25, std::string("LORD") + std::string(21, ' ')) ==
          0) {
        double count;
        std::memcpy(&count, bytes.data() + at + 25, sizeof count);
        return count;
      }
    }
    return -1;
  }
};

// Two nodes that may write the register only by an ACL entry each (no
// group: `setfacl -m u:NODE:rw GAME.DAT`), 300 counts each, while root
// adds a door and removes it again by DELETE in a loop: nothing is lost.
TEST_F(CountsBeside, TwoNodesByAclBesideADeleteLoopLoseNothing) {
  if (!ensure_user("marll1", "marllx", InGroup::kAsFurther) ||
      !ensure_user("marll2", "marllx", InGroup::kAsFurther)) {
    GTEST_SKIP() << "cannot make the test users";
  }
  put_file("GAME.DAT", kRegister);
  ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0600), 0);
  ASSERT_TRUE(shell("setfacl -m u:marll1:rw,u:marll2:rw '" + path("GAME.DAT") +
                    "' && setfacl -m u:marll1:rwx,u:marll2:rwx '" + scratch() +
                    "' && chmod +t '" + scratch() + "'"));
  // The first node's count makes GAME.LCK, with the register's ACL: the
  // other node may open it, and nobody else may.
  ASSERT_EQ(run({"LORD"}, "marll1").out,
            "Incrementing LORD\r\nIncrementing LORD\r\n");
  const struct stat lock = status_of(path("GAME.LCK"));
  EXPECT_EQ(lock.st_uid, uid_of("marll1"));
  EXPECT_EQ(lock.st_mode & 0007, 0u);
  constexpr int kEach = 300;
  CountLoop a, b;
  int deletes = 0;
  count_beside(
      "marll1", "marll2", kEach,
      [&] {
        run({"TEMPDOOR"});
        RunResult removed = run({"DELETE"}, "", "", "TEMPDOOR\r");
        EXPECT_NE(removed.out.find("TEMPDOOR Has Been Deleted."),
                  std::string::npos)
            << removed.out << removed.err;
      },
      &a, &b, &deletes);
  std::cout << "[ figures  ] " << a.made + b.made << " of " << 2 * kEach
            << " counts by ACL made beside " << deletes << " removals\n";
  EXPECT_EQ(a.failures, std::vector<std::string>{});
  EXPECT_EQ(b.failures, std::vector<std::string>{});
  EXPECT_EQ(a.made + b.made, 2 * kEach);
  EXPECT_EQ(lord_count(), 5 + 1 + 2 * kEach);
  EXPECT_GT(deletes, 0);
}

// The lock file in the way of the nodes while two of them count: made
// before the register's group changed (its owner's next count gives it the
// new group), replaced over and over by a node's own 0644 file, or removed
// over and over. Every count lands or is dropped before the register is
// read (with its line in the system log); none is made without the lock,
// so the register holds exactly the counts that landed.
TEST_F(CountsBeside, ALockFileInTheWayLosesNoCount) {
  struct Case {
    const char* what;
    bool old_lock_file;    // one of marla2's, of the group before
    std::string attacker;  // who runs the loop
    void (*attack)();      // one round, in the scratch directory
  };
  const Case cases[] = {
      {"made before the register's group changed", true, "", nullptr},
      {"replaced by a node's own 0644 file", false, "marla3",
       [] {
         const int made = open("LCK.NEW", O_RDWR | O_CREAT | O_TRUNC, 0644);
         if (made >= 0) close(made);
         rename("LCK.NEW", "GAME.LCK");
         usleep(2000);
       }},
      {"removed over and over", false, "marla2",
       [] {
         unlink("GAME.LCK");
         usleep(2000);
       }},
  };
  constexpr int kEach = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shell("rm -rf '" + scratch() + "'/*");
    ASSERT_EQ(chown(scratch().c_str(), uid_of("marla2"), gid_of("marlag")), 0);
    ASSERT_EQ(chmod(scratch().c_str(), 02775), 0);
    put_file("GAME.DAT", kRegister);
    ASSERT_EQ(
        chown(path("GAME.DAT").c_str(), uid_of("marla2"), gid_of("marlag")), 0);
    ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0660), 0);
    if (c.old_lock_file) {
      put_file("GAME.LCK", "");
      ASSERT_EQ(
          chown(path("GAME.LCK").c_str(), uid_of("marla2"), gid_of("marlaout")),
          0);
      ASSERT_EQ(chmod(path("GAME.LCK").c_str(), 0660), 0);
    }
    std::unique_ptr<AsUser> attacker;
    if (c.attack != nullptr) {
      attacker = std::make_unique<AsUser>(c.attacker, scratch(), [&] {
        for (;;) c.attack();
      });
    }
    CountLoop a, b;
    int rounds = 0;
    count_beside(
        "marla2", "marla3", kEach, [] { usleep(1000); }, &a, &b, &rounds);
    attacker.reset();
    std::cout << "[ figures  ] lock file " << c.what << ": " << a.made + b.made
              << " of " << 2 * kEach << " counts made, "
              << a.dropped + b.dropped << " dropped\n";
    EXPECT_EQ(a.failures, std::vector<std::string>{});
    EXPECT_EQ(b.failures, std::vector<std::string>{});
    EXPECT_EQ(lord_count(), 5 + a.made + b.made);
    EXPECT_GT(a.made + b.made, 0);
  }
}

// A node given access by an ACL entry alone, no member of the register's
// group, makes GAME.LCK: it cannot give the file the register's group, so
// the group gets an ACL entry of its own there, and its nodes count on.
TEST_F(SharedDirectory, ALockFileMadeOutsideTheGroupStaysOpenToTheGroup) {
  if (!ensure_user("marll1", "marllx", InGroup::kAsFurther)) {
    GTEST_SKIP() << "cannot make the test users";
  }
  put_file("GAME.DAT", kRegister);
  ASSERT_EQ(chown(path("GAME.DAT").c_str(), uid_of("marla2"), gid_of("marlag")),
            0);
  ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0660), 0);
  ASSERT_TRUE(shell("setfacl -m u:marll1:rw '" + path("GAME.DAT") +
                    "' && setfacl -m u:marll1:rwx '" + scratch() + "'"));
  EXPECT_EQ(run({"LORD"}, "marll1").out,
            "Incrementing LORD\r\nIncrementing LORD\r\n");
  const struct stat lock = status_of(path("GAME.LCK"));
  EXPECT_EQ(lock.st_uid, uid_of("marll1"));
  EXPECT_NE(lock.st_gid, gid_of("marlag"));
  EXPECT_EQ(lock.st_mode & 0007, 0u);
  for (const char* node : {"marla3", "marla2"}) {
    EXPECT_EQ(run({"LORD"}, node).out,
              "Incrementing LORD\r\nIncrementing LORD\r\n")
        << node;
  }
  EXPECT_EQ(bytes_of("GAME.DAT"), door_record("LORD", 8) +
                                      door_record("BRE", 9) +
                                      door_record("TW2002", 1));
  // Nobody outside the register's writers may open it, marll1's own group
  // included.
  EXPECT_FALSE(
      shell("setpriv --reuid=marla1 --regid=marlaout --init-groups "
            "cat '" +
            path("GAME.LCK") + "' 2>/dev/null"));
  EXPECT_TRUE(shell("getfacl -cn '" + path("GAME.LCK") +
                    "' 2>/dev/null | grep -qx 'group::---'"));
}

// A listing stopped by Ctrl+Z (SIGTSTP) while it reads the register would
// keep its shared lock, and every count would wait and be dropped until it
// goes on: the stop acts only once the lock is let go. Stopped over and
// over while it runs, it is never found stopped with the lock held.
TEST_F(SharedDirectory, AStoppedListingHoldsNoCountUp) {
  // Large enough that a listing reads it for a good while.
  std::string records;
  for (int i = 0; i < 20000; ++i) {
    records += door_record("DOOR" + std::to_string(i), i % 500 + 1);
  }
  std::string register_bytes;
  for (int i = 0; i < 25; ++i) register_bytes += records;
  put_file("GAME.DAT", register_bytes);
  put_file("GAME.LCK", "");
  const int lock = open(path("GAME.LCK").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  int stops = 0;
  int held = 0;
  for (int round = 0; round < 3; ++round) {
    const pid_t listing = fork();
    if (listing == 0) {
      // A process group of its own, whose parent (this test) is in another
      // group of the session: the system discards a stop signal sent to an
      // orphaned group, as the test's own may be under a job runner.
      setpgid(0, 0);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(scratch().c_str()) != 0) _exit(2);
      execl(shared_marl().c_str(), "marl", "--list", nullptr);
      _exit(2);
    }
    setpgid(listing, listing);  // here too, before the first stop is sent
    // Each round is bounded: a slow build (the sanitizers) may not end its
    // listing while it is stopped this often.
    const auto round_end =
        std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      if (std::chrono::steady_clock::now() > round_end) {
        kill(listing, SIGKILL);
        waitpid(listing, nullptr, 0);
        break;
      }
      kill(listing, SIGTSTP);
      int status = 0;
      const pid_t ended = waitpid(listing, &status, WUNTRACED);
      if (ended != listing) {
        kill(listing, SIGKILL);
        waitpid(listing, nullptr, 0);
        break;
      }
      if (!WIFSTOPPED(status)) break;
      ++stops;
      struct flock range {};
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      range.l_start = 0;
      range.l_len = 1;
      if (fcntl(lock, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK) {
        ++held;
      }
      kill(listing, SIGCONT);
      usleep(2000);
    }
  }
  close(lock);
  EXPECT_GT(stops, 0);
  EXPECT_EQ(held, 0) << "of " << stops << " stops";
}

// A user who may only read the register (by its mode, or by an ACL entry
// of its own) gets no access to GAME.LCK, and every lock such a user can
// take (on the register, its bytes, the directory) holds no count up.
TEST_F(SharedDirectory, AReaderHoldsNoCountUp) {
  ASSERT_EQ(chown(scratch().c_str(), uid_of("marla2"), gid_of("marlag")), 0);
  ASSERT_EQ(chmod(scratch().c_str(), 02775), 0);
  put_file("GAME.DAT", kRegister);
  ASSERT_EQ(chown(path("GAME.DAT").c_str(), uid_of("marla2"), gid_of("marlag")),
            0);
  ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0660), 0);
  ASSERT_TRUE(shell("setfacl -m u:marla1:r '" + path("GAME.DAT") + "'"));
  ASSERT_EQ(run({"LORD"}, "marla3").ending(), "exit 0");  // makes GAME.LCK
  const struct stat lock = status_of(path("GAME.LCK"));
  EXPECT_EQ(lock.st_mode & 0007, 0u);
  AsUser reader("marla1", scratch(), [] {
    if (open("GAME.LCK", O_RDONLY) >= 0) _exit(3);  // must not open
    const int file = open("GAME.DAT", O_RDONLY);
    const int directory = open(".", O_RDONLY | O_DIRECTORY);
    if (file < 0 || directory < 0) _exit(4);
    flock(directory, LOCK_EX);
    flock(file, LOCK_SH);
    struct flock range {};
    range.l_type = F_RDLCK;
    range.l_len = 0;  // every byte, to the end and past it
    fcntl(file, F_OFD_SETLK, &range);
    const int other = open("GAME.DAT", O_RDONLY);
    fcntl(other, F_SETLK, &range);
    pause();
  });
  usleep(200000);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(run({"LORD"}, i % 2 == 0 ? "marla2" : "marla3").out,
              "Incrementing LORD\r\nIncrementing LORD\r\n");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(bytes_of("GAME.DAT"), door_record("LORD", 16) +
                                      door_record("BRE", 9) +
                                      door_record("TW2002", 1));
  // The reader still lists the doors, without the lock.
  RunResult listed = run({"--list"}, "marla1");
  EXPECT_EQ(listed.ending(), "exit 0");
  EXPECT_NE(listed.out.find("LORD"), std::string::npos);
}

// A sysop command that cannot take the lock fails, exit status 1, with one
// line naming GAME.LCK and what to do, and changes nothing.
TEST_F(SharedDirectory, ASysopCommandWithoutTheLockFailsNamingGameLck) {
  ASSERT_EQ(chown(scratch().c_str(), uid_of("marla2"), gid_of("marlag")), 0);
  ASSERT_EQ(chmod(scratch().c_str(), 03775), 0);
  put_file("GAME.DAT", kRegister);
  put_file("MARL.CFG", "DOORS\r\n");
  ASSERT_EQ(chown(path("GAME.DAT").c_str(), uid_of("marla2"), gid_of("marlag")),
            0);
  ASSERT_EQ(chown(path("MARL.CFG").c_str(), uid_of("marla2"), -1), 0);
  ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0660), 0);
  // A lock file of another user's, not open to the board's user.
  put_file("GAME.LCK", "");
  ASSERT_EQ(
      chown(path("GAME.LCK").c_str(), uid_of("marla1"), gid_of("marlaout")), 0);
  ASSERT_EQ(chmod(path("GAME.LCK").c_str(), 0600), 0);
  const std::string line =
      "marl: GAME.LCK: Path/File access error (give it GAME.DAT's group, "
      "mode and ACL, or remove it while no node counts)\n";
  for (const char* as : {"marla2", ""}) {  // the board user, root as it
    SCOPED_TRACE(*as ? as : "root");
    RunResult compiled = run({"COMPILE"}, as);
    EXPECT_EQ(compiled.ending(), "exit 1");
    EXPECT_EQ(compiled.err, line);
    RunResult removed = run({"DELETE"}, as, "", "BRE\r");
    EXPECT_EQ(removed.ending(), "exit 1");
    EXPECT_EQ(removed.err, line);
    EXPECT_EQ(run({"LORD"}, as).out, "Incrementing LORD\r\n");
    EXPECT_EQ(bytes_of("GAME.DAT"), kRegister);
    EXPECT_FALSE(marl_e2e::exists(path("DOORS.ANS")));
  }
}

}  // namespace
}  // namespace marl_reliability
