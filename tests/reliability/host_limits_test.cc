// The built marl on a disk that is really full and on a register that is
// really read-only, each mode run as its own process.
//
// A full disk is a small tmpfs filled up (needs root to mount), and also a
// file size limit (RLIMIT_FSIZE), which makes a write past it fail as a full
// disk does and works for anyone. Read-only means a register and directory
// that user nobody may not change (needs root to become nobody), and a
// read-only file system (a tmpfs remounted read-only).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace marl_reliability {
namespace {

using marl_e2e::Command;
using marl_e2e::RunResult;

const std::string kPrompt =
    "Enter NAME OF DOOR to Delete [Enter  Q  to Abort and Quit]: ";
using marl_e2e::kCompiling;

std::string listed(int records) {
  return "There are Currently  " + std::to_string(records) +
         " Door Listings.\r\n\r\n\r\n" + kPrompt;
}

std::string report(const std::string& message, const std::string& line,
                   const std::string& address) {
  return "\r\n" + message + " in line " + line + "module MARL1    at address " +
         address + "\r\n";
}

// DOOR001 .. DOORnnn, each counted once; 124 records fill 4092 of the 4096
// bytes of a page, so one more record does not fit in it.
std::string doors(int count) {
  std::string registered;
  for (int i = 1; i <= count; ++i) {
    std::string number = std::to_string(i);
    registered += marl_e2e::record(
        "DOOR" + std::string(3 - number.size(), '0') + number, marl_e2e::kOne);
  }
  return registered;
}

const std::string kRegister = doors(124);

// The test's files live in disk(): the scratch directory, or a tmpfs mounted
// on a directory in it.
class HostLimitTest : public marl_e2e::MarlTest {
 protected:
  void TearDown() override {
    if (mounted_) umount2(disk_.c_str(), MNT_DETACH);
    MarlTest::TearDown();
  }

  // Mounts a tmpfs of size bytes; false (the test skips) when that cannot be
  // done here.
  bool mount_small_disk(const std::string& size) {
    if (geteuid() != 0) return false;
    disk_ = path("disk");
    if (mkdir(disk_.c_str(), 0755) != 0) return false;
    std::string options = "size=" + size + ",mode=0755";
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return false;
    }
    mounted_ = true;
    return true;
  }

  bool remount_read_only() {
    return mount("tmpfs", disk_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                 nullptr) == 0;
  }

  const std::string& disk() const { return disk_.empty() ? scratch() : disk_; }
  std::string on_disk(const std::string& name) const {
    return disk() + "/" + name;
  }

  // Writes until the disk has no room left, then gives back room bytes.
  void fill_disk(off_t room) {
    std::string filler = on_disk("FILLER");
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::string block(4096, 'F');
    off_t size = 0;
    for (;;) {
      ssize_t n = write(fd, block.data(), block.size());
      if (n <= 0) break;
      size += n;
    }
    ASSERT_EQ(errno, ENOSPC);
    ASSERT_EQ(ftruncate(fd, size > room ? size - room : 0), 0);
    close(fd);
  }

  Command run_in_disk(std::vector<std::string> arguments,
                      const std::string& typed = "") const {
    Command command = marl_command(std::move(arguments));
    command.directory = disk();
    command.standard_input = typed;
    return command;
  }

  std::vector<std::string> disk_entries() const {
    return marl_e2e::entries(disk());
  }

  std::string disk_;
  bool mounted_ = false;
};

// A full disk: what each mode makes of it, and the register afterwards.
enum class FullBy { small_tmpfs, file_size_limit };

class FullDisk : public HostLimitTest,
                 public ::testing::WithParamInterface<FullBy> {
 protected:
  // Puts the files, then makes the disk full: a tmpfs with room bytes left,
  // or a file size limit of limit bytes for the runs.
  void prepare(const std::vector<std::pair<std::string, std::string>>& files,
               off_t room, rlim_t limit) {
    if (GetParam() == FullBy::small_tmpfs && !mount_small_disk("256k")) {
      GTEST_SKIP() << "needs root and a tmpfs mount";
    }
    for (const auto& [name, bytes] : files) {
      marl_e2e::write_file(on_disk(name), bytes);
    }
    if (GetParam() == FullBy::small_tmpfs) {
      fill_disk(room);
    } else {
      limit_ = limit;
    }
  }

  RunResult run(std::vector<std::string> arguments,
                const std::string& typed = "") const {
    Command command = run_in_disk(std::move(arguments), typed);
    if (limit_ > 0) command.limits = {{RLIMIT_FSIZE, limit_}};
    return run_program(command);
  }

  // The disk's files but the filler.
  std::vector<std::string> files() const {
    std::vector<std::string> names = disk_entries();
    std::erase(names, "FILLER");
    return names;
  }

  rlim_t limit_ = 0;
};

// One more record does not fit: the part that did is taken back, and the
// run ends quietly. A door already in the register is still counted: its
// count is written over its old one.
TEST_P(FullDisk, UseCounting) {
  prepare({{"GAME.DAT", kRegister}}, 0, kRegister.size() + 10);
  if (IsSkipped()) return;

  RunResult added = run({"NEWDOOR"});
  EXPECT_EQ(added.ending(), "exit 0");
  EXPECT_EQ(added.out, "Incrementing NEWDOOR\r\n");
  EXPECT_EQ(marl_e2e::read_file(on_disk("GAME.DAT")), kRegister);

  RunResult counted = run({"DOOR124"});
  EXPECT_EQ(counted.out, "Incrementing DOOR124\r\nIncrementing DOOR124\r\n");
  EXPECT_EQ(marl_e2e::read_file(on_disk("GAME.DAT")),
            doors(123) + marl_e2e::record("DOOR124", marl_e2e::kTwo));
  EXPECT_EQ(files(), std::vector<std::string>{"GAME.DAT"});
}

// The unsorted list does not fit: "Disk full" while the register is
// exported, the register as it was.
TEST_P(FullDisk, CompileRun) {
  prepare({{"GAME.DAT", kRegister}, {"MARL.CFG", "BULL\r\n"}}, 0, 1000);
  if (IsSkipped()) return;
  RunResult result = run({"COMPILE"});
  EXPECT_EQ(result.ending(), "exit 1");
  EXPECT_EQ(result.out, kCompiling + report("Disk full", "No line number in ",
                                            "0041:0010"));
  EXPECT_EQ(marl_e2e::read_file(on_disk("GAME.DAT")), kRegister);
}

// The new register does not fit: "Disk full" while the records are copied,
// the old register in place and no temporary register left.
TEST_P(FullDisk, DoorRemoval) {
  prepare({{"GAME.DAT", kRegister}}, 0, 1000);
  if (IsSkipped()) return;
  RunResult result = run({"DELETE"}, "door007\r");
  EXPECT_EQ(result.ending(), "exit 1");
  EXPECT_EQ(result.out,
            listed(124) + report("Disk full", "230 of ", "0032:0080"));
  EXPECT_EQ(marl_e2e::read_file(on_disk("GAME.DAT")), kRegister);
  EXPECT_EQ(files(), std::vector<std::string>{"GAME.DAT"});
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDisk,
                         ::testing::Values(FullBy::small_tmpfs,
                                           FullBy::file_size_limit),
                         [](const auto& info) {
                           return info.param == FullBy::small_tmpfs
                                      ? "SmallTmpfs"
                                      : "FileSizeLimit";
                         });

// A disk with room for the lists but not for the bulletins: "Disk full"
// while they are written; once there is room again, the next run writes them
// whole and leaves no list behind.
TEST_F(HostLimitTest, CompileRunOutOfRoomForTheBulletins) {
  if (!mount_small_disk("256k")) GTEST_SKIP() << "needs root and tmpfs";
  marl_e2e::write_file(on_disk("GAME.DAT"), kRegister);
  marl_e2e::write_file(on_disk("MARL.CFG"), "BULL\r\n");
  fill_disk(3 * 4096);
  RunResult full = run_program(run_in_disk({"COMPILE"}));
  EXPECT_EQ(full.ending(), "exit 1");
  ASSERT_EQ(full.out.substr(0, kCompiling.size()), kCompiling);
  EXPECT_NE(full.out.find("\r\nDisk full in line No line number in module "
                          "MARL1    at address 0042:"),
            std::string::npos)
      << full.out;
  EXPECT_EQ(marl_e2e::read_file(on_disk("GAME.DAT")), kRegister);

  ASSERT_EQ(unlink(on_disk("FILLER").c_str()), 0);
  RunResult roomy = run_program(run_in_disk({"COMPILE"}));
  EXPECT_EQ(roomy.out, kCompiling);
  EXPECT_EQ(disk_entries(), (std::vector<std::string>{"BULL.ANS", "BULL.ASC",
                                                      "GAME.DAT", "MARL.CFG"}));
  EXPECT_EQ(marl_e2e::read_file(on_disk("GAME.DAT")), kRegister);
}

const std::string kSmall = marl_e2e::record("LORD", marl_e2e::kThree) +
                           marl_e2e::record("BRE", marl_e2e::kOne);

// A register that user nobody may only read, in a directory that nobody may
// not write: nobody may not make the lock file, so counting ends quietly
// before the register is read, the compile run and door removal report
// "Path/File access error" for GAME.LCK, and nothing changes.
TEST_F(HostLimitTest, ReadOnlyRegisterAndDirectoryAsNobody) {
  if (!marl_e2e::nobody_available()) GTEST_SKIP() << "needs root and nobody";
  put_file("GAME.DAT", kSmall);
  put_file("MARL.CFG", "BULL\r\n");
  ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0444), 0);
  auto as_nobody = [&](std::vector<std::string> arguments,
                       const std::string& typed = "") {
    Command command = run_in_disk(std::move(arguments), typed);
    command.as_nobody = true;
    return run_program(command);
  };
  const std::vector<std::string> files = {"GAME.DAT", "MARL.CFG"};

  EXPECT_EQ(as_nobody({"lord"}).out, "Incrementing LORD\r\n");
  EXPECT_EQ(as_nobody({"tw2002"}).out, "Incrementing TW2002\r\n");
  EXPECT_EQ(bytes_of("GAME.DAT"), kSmall);

  RunResult compiled = as_nobody({"COMPILE"});
  EXPECT_EQ(compiled.ending(), "exit 1");
  EXPECT_EQ(compiled.out,
            kCompiling + report("Path/File access error", "No line number in ",
                                "0042:0010"));
  EXPECT_EQ(compiled.err,
            "marl: GAME.LCK: Path/File access error (none yet, and only a "
            "user who may write GAME.DAT and its directory makes one)\n");

  RunResult removed = as_nobody({"DELETE"}, "lord\r");
  EXPECT_EQ(removed.ending(), "exit 1");
  EXPECT_EQ(removed.out, listed(2) + report("Path/File access error", "230 of ",
                                            "0032:0070"));
  EXPECT_EQ(bytes_of("GAME.DAT"), kSmall);
  EXPECT_EQ(disk_entries(), files);
}

// A read-only register in a directory that nobody may write (sticky, as a
// directory others write must be for a compile or a removal): nobody, who
// may not write the register, makes no lock file there, so neither
// compiles nor removes a door, and the register stays as it is. Once the
// register's lock file is there and open to nobody, the bulletins are
// made, but the register is not replaced behind its read-only mode, just
// as DOS refuses to delete a read-only file.
TEST_F(HostLimitTest, ReadOnlyRegisterInWritableDirectoryAsNobody) {
  if (!marl_e2e::nobody_available()) GTEST_SKIP() << "needs root and nobody";
  put_file("GAME.DAT", kSmall);
  put_file("MARL.CFG", "BULL\r\n");
  ASSERT_EQ(chmod(path("GAME.DAT").c_str(), 0444), 0);
  ASSERT_EQ(chmod(scratch().c_str(), 01777), 0);
  auto as_nobody = [&](std::vector<std::string> arguments,
                       const std::string& typed = "") {
    Command command = run_in_disk(std::move(arguments), typed);
    command.as_nobody = true;
    return run_program(command);
  };

  EXPECT_EQ(as_nobody({"lord"}).out, "Incrementing LORD\r\n");
  EXPECT_EQ(as_nobody({"COMPILE"}).ending(), "exit 1");
  EXPECT_EQ(as_nobody({"DELETE"}, "lord\r").ending(), "exit 1");
  EXPECT_EQ(disk_entries(), (std::vector<std::string>{"GAME.DAT", "MARL.CFG"}));
  EXPECT_FALSE(marl_e2e::exists(path("GAME.LCK")));

  put_file("GAME.LCK", "");
  ASSERT_EQ(chmod(path("GAME.LCK").c_str(), 0666), 0);
  EXPECT_EQ(as_nobody({"lord"}).out,
            "Incrementing LORD\r\nIncrementing LORD\r\n");
  EXPECT_EQ(as_nobody({"COMPILE"}).out, kCompiling);
  EXPECT_EQ(bytes_of("GAME.DAT"), kSmall);

  RunResult removed = as_nobody({"DELETE"}, "lord\r");
  EXPECT_EQ(removed.out, listed(2) + report("Path/File access error", "230 of ",
                                            "0032:0070"));
  EXPECT_EQ(bytes_of("GAME.DAT"), kSmall);
  struct stat status;
  ASSERT_EQ(stat(path("GAME.DAT").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0u) << "the register was replaced";
  EXPECT_EQ(disk_entries(), (std::vector<std::string>{"BULL.ANS", "BULL.ASC",
                                                      "GAME.DAT", "MARL.CFG"}));
}

// A write-protected disk (a file system mounted read-only): counting ends
// quietly, the others report "Permission denied" (for the lock file they
// cannot make), nothing changes.
TEST_F(HostLimitTest, ReadOnlyFileSystem) {
  if (!mount_small_disk("64k")) GTEST_SKIP() << "needs root and tmpfs";
  marl_e2e::write_file(on_disk("GAME.DAT"), kSmall);
  marl_e2e::write_file(on_disk("MARL.CFG"), "BULL\r\n");
  ASSERT_TRUE(remount_read_only()) << std::strerror(errno);
  const std::vector<std::string> files = {"GAME.DAT", "MARL.CFG"};

  EXPECT_EQ(run_program(run_in_disk({"lord"})).out, "Incrementing LORD\r\n");
  RunResult compiled = run_program(run_in_disk({"COMPILE"}));
  EXPECT_EQ(compiled.out,
            kCompiling +
                report("Permission denied", "No line number in ", "0042:0010"));
  EXPECT_EQ(compiled.err, "marl: GAME.LCK: Permission denied\n");
  EXPECT_EQ(run_program(run_in_disk({"DELETE"}, "lord\r")).out,
            listed(2) + report("Permission denied", "230 of ", "0032:0070"));
  EXPECT_EQ(marl_e2e::read_file(on_disk("GAME.DAT")), kSmall);
  EXPECT_EQ(disk_entries(), files);
}

}  // namespace
}  // namespace marl_reliability
