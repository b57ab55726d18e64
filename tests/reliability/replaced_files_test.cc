// The built marl replacing the register (a removal) and the bulletins (a
// compile run) on a board set up as real boards are: node users who write
// the register through an ACL, a register or bulletin that is a symbolic
// link into another directory, links planted by another user, a register
// with a second hard link, a bulletin directory that only root may write,
// and a file size limit that falls inside a record.
//
// Users and ACLs need root (the runs as user nobody) and the acl package's
// setfacl; tests skip, saying why, where these are missing.
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace marl_reliability {
namespace {

using marl_e2e::Command;
using marl_e2e::kOne;
using marl_e2e::kThree;
using marl_e2e::kTwo;
using marl_e2e::record;
using marl_e2e::RunResult;

const std::string kListed =
    "There are Currently  3 Door Listings.\r\n\r\n\r\n"
    "Enter NAME OF DOOR to Delete [Enter  Q  to Abort and Quit]: ";
using marl_e2e::kCompiling;
const std::string kAccessErrorInRemoval =
    kListed +
    "\r\nPath/File access error in line 230 of module MARL1    at address "
    "0032:0070\r\n";
const std::string kAccessErrorInCompile =
    kCompiling +
    "\r\nPath/File access error in line No line number in module MARL1    at "
    "address 0042:0050\r\n";

const std::string kRegister =
    record("LORD", kThree) + record("BRE", kTwo) + record("TW2002", kOne);
const std::string kWithoutBre = record("LORD", kThree) + record("TW2002", kOne);

struct stat status_of(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0)
      << path << ": " << std::strerror(errno);
  return status;
}

// The value of an extended attribute; "(none)" when the file has none of
// that name.
std::string attribute(const std::string& path, const char* name) {
  char value[4096];
  ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  if (size < 0) return "(none)";
  return std::string(value, static_cast<std::size_t>(size));
}

std::string link_target(const std::string& path) {
  char target[4096];
  ssize_t size = readlink(path.c_str(), target, sizeof target);
  return size < 0 ? std::string("(no link)")
                  : std::string(target, static_cast<std::size_t>(size));
}

uid_t nobody_uid() {
  const passwd* nobody = getpwnam("nobody");
  return nobody == nullptr ? 0 : nobody->pw_uid;
}

class ReplacedFiles : public marl_e2e::MarlTest {
 protected:
  RunResult run(std::vector<std::string> arguments,
                const std::string& typed = "", bool as_nobody = false) const {
    Command command = marl_command(std::move(arguments));
    command.standard_input = typed;
    command.as_nobody = as_nobody;
    return run_program(command);
  }

  RunResult remove_bre() const { return run({"DELETE"}, "bre\r"); }

  // Runs a tool of the host in the scratch directory; false when it fails.
  bool tool(const std::string& program, std::vector<std::string> arguments) {
    Command command;
    command.program = program;
    command.arguments = std::move(arguments);
    command.directory = scratch();
    RunResult result = run_program(command);
    EXPECT_EQ(result.ending(), "exit 0") << program << ": " << result.err;
    return result.ending() == "exit 0";
  }

  // The bulletins a compile run writes for kRegister, made in a directory of
  // their own.
  void compile_reference() {
    ASSERT_EQ(mkdir(path("REF").c_str(), 0755), 0);
    marl_e2e::write_file(path("REF/GAME.DAT"), kRegister);
    marl_e2e::write_file(path("REF/MARL.CFG"), "BULL\r\n");
    Command command = marl_command({"COMPILE"});
    command.directory = path("REF");
    ASSERT_EQ(run_program(command).out, kCompiling);
    ans_ = marl_e2e::read_file(path("REF/BULL.ANS"));
    asc_ = marl_e2e::read_file(path("REF/BULL.ASC"));
  }

  // Names in directory that a replacement in progress would have.
  std::vector<std::string> fresh_files(const std::string& directory) const {
    std::vector<std::string> fresh;
    for (const std::string& name : marl_e2e::entries(directory)) {
      if (name.find('$') != std::string::npos) fresh.push_back(name);
    }
    return fresh;
  }

  std::string ans_;
  std::string asc_;
};

// A node user who may write the register only through its ACL keeps
// counting after root removes a door: the new register has the old one's
// ACL, other extended attributes, mode and owner.
TEST_F(ReplacedFiles, RemovalKeepsTheRegistersAclForItsNodes) {
  if (!marl_e2e::nobody_available()) GTEST_SKIP() << "needs root and nobody";
  std::string setfacl = marl_e2e::find_program("setfacl");
  if (setfacl.empty()) GTEST_SKIP() << "needs setfacl (Debian package acl)";
  put_file("GAME.DAT", kRegister);
  ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0644), 0);
  ASSERT_TRUE(tool(setfacl, {"-m", "u:nobody:rw", "GAME.DAT"}));
  const char kNote[] = "user.board.note";
  if (setxattr(path("GAME.DAT").c_str(), kNote, "nodes 1-4", 9, 0) != 0) {
    GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
  }
  const std::string acl =
      attribute(path("GAME.DAT"), "system.posix_acl_access");
  ASSERT_NE(acl, "(none)");
  const struct stat before = status_of(path("GAME.DAT"));

  RunResult removed = remove_bre();
  EXPECT_EQ(removed.out, kListed + "\r\nbre Has Been Deleted.\r\n");
  EXPECT_EQ(bytes_of("GAME.DAT"), kWithoutBre);
  const struct stat after = status_of(path("GAME.DAT"));
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not rewritten";
  EXPECT_EQ(attribute(path("GAME.DAT"), "system.posix_acl_access"), acl);
  EXPECT_EQ(attribute(path("GAME.DAT"), kNote), "nodes 1-4");
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  std::string getfacl = marl_e2e::find_program("getfacl");
  if (!getfacl.empty()) {
    Command show;
    show.program = getfacl;
    show.arguments = {"-c", "GAME.DAT"};
    show.directory = scratch();
    EXPECT_NE(run_program(show).out.find("user:nobody:rw-"), std::string::npos);
  }

  // The node's next count arrives.
  RunResult counted = run({"lord"}, "", true);
  EXPECT_EQ(counted.out, "Incrementing LORD\r\nIncrementing LORD\r\n");
  EXPECT_EQ(bytes_of("GAME.DAT"),
            record("LORD", "00 00 00 00 00 00 10 40") + record("TW2002", kOne));
}

// A register or bulletin that is a symbolic link into another directory: a
// link of root's (or the user's own) is followed, the file at its end is
// replaced there and the link stays; a link that another user planted is
// refused with an access error wherever it is met (the removal's first look
// at the register, a count) and nothing is read or written through it.
struct LinkCase {
  const char* what;
  const char* link;    // in the scratch directory
  const char* target;  // what the link says
  bool planted;        // the link belongs to user nobody
};

class Links : public ReplacedFiles,
              public ::testing::WithParamInterface<LinkCase> {
 protected:
  // Makes the link; false (the test skips) when it cannot be given away.
  bool make_link(const LinkCase& c) {
    if (symlink(c.target, path(c.link).c_str()) != 0) return false;
    if (!c.planted) return true;
    return geteuid() == 0 && lchown(path(c.link).c_str(), nobody_uid(),
                                    static_cast<gid_t>(-1)) == 0;
  }
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.what; }

const LinkCase kRegisterLinks[] = {
    {"a relative link", "GAME.DAT", "REAL/DOORS.DAT", false},
    {"an absolute link", "GAME.DAT", "", false},
    {"a planted link", "GAME.DAT", "REAL/DOORS.DAT", true},
};

using RegisterLinks = Links;

TEST_P(RegisterLinks, Removal) {
  LinkCase c = GetParam();
  std::string absolute = path("REAL/DOORS.DAT");
  if (std::string(c.target).empty()) c.target = absolute.c_str();
  ASSERT_EQ(mkdir(path("REAL").c_str(), 0755), 0);
  put_file("REAL/DOORS.DAT", kRegister);
  if (!make_link(c)) GTEST_SKIP() << "needs root to give a link away";

  RunResult removed = remove_bre();
  EXPECT_EQ(removed.ending(), c.planted ? "exit 1" : "exit 0");
  if (c.planted) {
    EXPECT_EQ(removed.out,
              "\r\nPath/File access error in line 230 of module MARL1    at "
              "address 0032:0020\r\n");
    EXPECT_EQ(bytes_of("REAL/DOORS.DAT"), kRegister);
  } else {
    EXPECT_EQ(removed.out, kListed + "\r\nbre Has Been Deleted.\r\n");
    EXPECT_EQ(bytes_of("REAL/DOORS.DAT"), kWithoutBre);
  }
  EXPECT_EQ(link_target(path("GAME.DAT")), c.target);
  EXPECT_EQ(fresh_files(scratch()), std::vector<std::string>{});
  EXPECT_EQ(fresh_files(path("REAL")), std::vector<std::string>{});
  // Counting goes on in the one register; nothing is counted through a
  // planted link.
  EXPECT_EQ(run({"tw2002"}).out,
            c.planted ? "Incrementing TW2002\r\n"
                      : "Incrementing TW2002\r\nIncrementing TW2002\r\n");
  EXPECT_EQ(
      bytes_of("REAL/DOORS.DAT"),
      c.planted ? kRegister : record("LORD", kThree) + record("TW2002", kTwo));
}

INSTANTIATE_TEST_SUITE_P(Cases, RegisterLinks,
                         ::testing::ValuesIn(kRegisterLinks),
                         [](const auto& info) {
                           return std::to_string(info.index);
                         });

const LinkCase kBulletinLinks[] = {
    {"a colour bulletin linked into the text directory", "BULL.ANS",
     "TEXT/NEWS.ANS", false},
    {"a planted colour bulletin", "BULL.ANS", "TEXT/NEWS.ANS", true},
    {"a planted plain bulletin", "BULL.ASC", "TEXT/NEWS.ANS", true},
    {"a plain bulletin planted on the register", "BULL.ASC", "GAME.DAT", true},
};

using BulletinLinks = Links;

TEST_P(BulletinLinks, CompileRun) {
  const LinkCase& c = GetParam();
  compile_reference();
  ASSERT_EQ(mkdir(path("TEXT").c_str(), 0755), 0);
  const std::string old_news = "old news\r\n";
  put_file("TEXT/NEWS.ANS", old_news);
  put_file("GAME.DAT", kRegister);
  put_file("MARL.CFG", "BULL\r\n");
  if (!make_link(c)) GTEST_SKIP() << "needs root to give a link away";

  RunResult compiled = run({"COMPILE"});
  EXPECT_EQ(compiled.ending(), c.planted ? "exit 1" : "exit 0");
  EXPECT_EQ(bytes_of("GAME.DAT"), kRegister);
  EXPECT_EQ(link_target(path(c.link)), c.target);
  EXPECT_EQ(fresh_files(scratch()), std::vector<std::string>{});
  EXPECT_EQ(fresh_files(path("TEXT")), std::vector<std::string>{});
  if (c.planted) {
    EXPECT_EQ(compiled.out, kAccessErrorInCompile);
    EXPECT_EQ(bytes_of("TEXT/NEWS.ANS"), old_news);
    if (std::string(c.link) == "BULL.ASC") {
      EXPECT_FALSE(marl_e2e::exists(path("BULL.ANS")))
          << "no bulletin of the failed run is put in place";
    }
  } else {
    EXPECT_EQ(compiled.out, kCompiling);
    EXPECT_EQ(bytes_of("TEXT/NEWS.ANS"), ans_);
    EXPECT_EQ(bytes_of("BULL.ASC"), asc_);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BulletinLinks,
                         ::testing::ValuesIn(kBulletinLinks),
                         [](const auto& info) {
                           return std::to_string(info.index);
                         });

// A register with a second name cannot be replaced without splitting it:
// the removal is refused and both names still lead to the one register.
TEST_F(ReplacedFiles, RemovalRefusesAHardLinkedRegister) {
  put_file("GAME.DAT", kRegister);
  ASSERT_EQ(link(path("GAME.DAT").c_str(), path("BACKUP.DAT").c_str()), 0);
  RunResult removed = remove_bre();
  EXPECT_EQ(removed.ending(), "exit 1");
  EXPECT_EQ(removed.out, kAccessErrorInRemoval);
  EXPECT_EQ(bytes_of("GAME.DAT"), kRegister);
  EXPECT_EQ(status_of(path("GAME.DAT")).st_ino,
            status_of(path("BACKUP.DAT")).st_ino);
  EXPECT_EQ(status_of(path("GAME.DAT")).st_nlink, 2u);
  EXPECT_EQ(marl_e2e::entries(scratch()),
            (std::vector<std::string>{"BACKUP.DAT", "GAME.DAT"}));
}

// Only the compile run writes a bulletin: the new one is its maker's,
// writable by it alone, whatever the old one let others do. Who may read it
// stays: the old one's group, its read bits and its ACL's read entries (the
// write taken from each); a new one gets the mode of a new file without the
// group's and others' write.
TEST_F(ReplacedFiles, BulletinKeepsItsReadersAndOnlyItsMakerWrites) {
  if (!marl_e2e::nobody_available()) GTEST_SKIP() << "needs root and nobody";
  std::string setfacl = marl_e2e::find_program("setfacl");
  if (setfacl.empty()) GTEST_SKIP() << "needs setfacl (Debian package acl)";
  compile_reference();
  put_file("GAME.DAT", kRegister);
  put_file("MARL.CFG", "BULL\r\n");
  put_file("BULL.ANS", "old\r\n");
  ASSERT_EQ(chown(path("BULL.ANS").c_str(), nobody_uid(), 4242), 0);
  ASSERT_EQ(chmod(path("BULL.ANS").c_str(), 06777), 0);
  ASSERT_TRUE(
      tool(setfacl, {"-m", "u:nobody:rw,g:4243:rwx,o::rw", "BULL.ANS"}));
  // What the new one's ACL must be: the same entries, none writing but the
  // owner's.
  put_file("WANTED", "");
  ASSERT_TRUE(tool(
      setfacl,
      {"--set", "u::rwx,u:nobody:r,g::rx,g:4243:rx,m::rx,o::r", "WANTED"}));

  EXPECT_EQ(run({"COMPILE"}).out, kCompiling);
  EXPECT_EQ(bytes_of("BULL.ANS"), ans_);
  const struct stat after = status_of(path("BULL.ANS"));
  EXPECT_EQ(after.st_uid, 0u);  // root made it
  EXPECT_EQ(after.st_gid, 4242u);
  EXPECT_EQ(after.st_mode & 07777, 0754u);
  EXPECT_EQ(attribute(path("BULL.ANS"), "system.posix_acl_access"),
            attribute(path("WANTED"), "system.posix_acl_access"));
  const struct stat made = status_of(path("BULL.ASC"));
  EXPECT_EQ(made.st_mode & 07777, 0644u);
  EXPECT_EQ(attribute(path("BULL.ASC"), "system.posix_acl_access"), "(none)");
}

// Bulletins in a directory that the compiling user may not write, but
// which that user may write: the compile fails (a bulletin is only ever
// replaced whole) and the old ones stay as they were.
TEST_F(ReplacedFiles, BulletinsInADirectoryThatTakesNoNewFile) {
  if (!marl_e2e::nobody_available()) GTEST_SKIP() << "needs root and nobody";
  compile_reference();
  ASSERT_EQ(mkdir(path("TEXT").c_str(), 0755), 0);
  put_file("TEXT/BULL.ANS", "old\r\n");
  put_file("TEXT/BULL.ASC", "old\r\n");
  for (const char* name : {"TEXT/BULL.ANS", "TEXT/BULL.ASC"}) {
    ASSERT_EQ(chmod(path(name).c_str(), 0666), 0);
  }
  const ino_t inode = status_of(path("TEXT/BULL.ANS")).st_ino;
  put_file("GAME.DAT", kRegister);
  put_file("MARL.CFG", "TEXT\\BULL\r\n");
  ASSERT_EQ(chmod(scratch().c_str(), 01777), 0);
  // The register writable by nobody, who may then make its lock file.
  ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0666), 0);

  EXPECT_EQ(run({"COMPILE"}, "", true).out,
            kCompiling +
                "\r\nPath/File access error in line No line number in "
                "module MARL1    at address 0042:0050\r\n");
  EXPECT_EQ(bytes_of("TEXT/BULL.ANS"), "old\r\n");
  EXPECT_EQ(bytes_of("TEXT/BULL.ASC"), "old\r\n");
  EXPECT_EQ(status_of(path("TEXT/BULL.ANS")).st_ino, inode);
}

// A file size limit that falls inside the last record: the count is not
// made rather than made in part, and the run ends quietly as on a full
// disk. 16 doors of one use each; D16's record is bytes 495 to 527.
TEST_F(ReplacedFiles, FileSizeLimitInsideARecord) {
  std::string doors;
  for (int i = 1; i <= 16; ++i) doors += record("D" + std::to_string(i), kOne);
  for (rlim_t limit : {rlim_t{496}, rlim_t{520}, rlim_t{521}, rlim_t{527}}) {
    SCOPED_TRACE(::testing::Message() << "file size limit " << limit);
    put_file("GAME.DAT", doors);
    Command command = marl_command({"D16"});
    command.limits = {{RLIMIT_FSIZE, limit}};
    RunResult counted = run_program(command);
    EXPECT_EQ(counted.ending(), "exit 0");
    EXPECT_EQ(counted.out, "Incrementing D16\r\nIncrementing D16\r\n");
    EXPECT_EQ(bytes_of("GAME.DAT"), doors);
  }
  // Room for the whole record: counted.
  Command command = marl_command({"D16"});
  command.limits = {{RLIMIT_FSIZE, 528}};
  EXPECT_EQ(run_program(command).ending(), "exit 0");
  EXPECT_EQ(bytes_of("GAME.DAT"),
            doors.substr(0, 15 * 33) + record("D16", kTwo));
}

// A bulletin that does not fit under the limit: "Disk full", and callers
// keep the old bulletins, whole.
TEST_F(ReplacedFiles, BulletinsCutShortKeepTheOldOnes) {
  put_file("GAME.DAT", kRegister);
  put_file("MARL.CFG", "BULL\r\n");
  put_file("BULL.ANS", "old colour\r\n");
  put_file("BULL.ASC", "old plain\r\n");
  Command command = marl_command({"COMPILE"});
  command.limits = {{RLIMIT_FSIZE, 1000}};
  RunResult compiled = run_program(command);
  EXPECT_EQ(compiled.ending(), "exit 1");
  EXPECT_NE(compiled.out.find("Disk full"), std::string::npos) << compiled.out;
  EXPECT_EQ(bytes_of("BULL.ANS"), "old colour\r\n");
  EXPECT_EQ(bytes_of("BULL.ASC"), "old plain\r\n");
  EXPECT_EQ(fresh_files(scratch()), std::vector<std::string>{});
}

}  // namespace
}  // namespace marl_reliability
