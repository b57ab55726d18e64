// The one line a failed COMPILE or DELETE writes on standard error, as a
// nightly job's log keeps it: "marl: FILE: reason", naming what a sysop can
// find (marl.cfg, the bulletin, the directory that cannot be written, never
// a temporary), with the fix in parentheses where the reason is a setup
// fault. The report on the screen stays as it always was, byte for byte,
// and the failed run leaves behind nothing it made.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace marl_e2e {
namespace {

const std::string kLord = record("LORD", kThree);
const std::string kPrompt =
    "Enter NAME OF DOOR to Delete [Enter  Q  to Abort and Quit]: ";

// The screen of a compile that failed at the step with this address.
std::string compile_report(const std::string& message,
                           const std::string& address) {
  return kCompiling + "\r\n" + message +
         " in line No line number in module MARL1    at address " + address +
         "\r\n";
}

// The screen of a removal of one of one door listing that failed opening
// the register.
std::string removal_report(const std::string& message) {
  return "There are Currently  1 Door Listings.\r\n\r\n\r\n" + kPrompt +
         "\r\n" + message +
         " in line 230 of module MARL1    at address 0032:0070\r\n";
}

// Every name in the directory, the lock file included.
std::vector<std::string> all_entries(const std::string& directory) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The names, and GAME.LCK where GAME.DAT is among them.
std::vector<std::string> with_lock_file(std::vector<std::string> names) {
  const auto has = [&](const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (has("GAME.DAT") && !has("GAME.LCK")) {
    names.push_back("GAME.LCK");
    std::sort(names.begin(), names.end());
  }
  return names;
}

// A user who is neither root nor the one running the tests.
constexpr uid_t kOtherUser = 65534;

std::string group_zero() {
  const group* entry = getgrgid(0);
  return entry != nullptr ? entry->gr_name : "0";
}

class FailureLines : public MarlTest {
 protected:
  void chmod_here(const std::string& name, mode_t mode) {
    ASSERT_EQ(chmod(path(name).c_str(), mode), 0) << name;
  }
  void make_directory(const std::string& name, mode_t mode) {
    ASSERT_EQ(mkdir(path(name).c_str(), 0700), 0) << name;
    chmod_here(name, mode);
  }
  // A register nobody may count into (in directory), its lock file
  // openable by all.
  void shared_register(const std::string& directory = "") {
    put_file(directory + "GAME.DAT", kLord);
    chmod_here(directory + "GAME.DAT", 0666);
    put_file(directory + "GAME.LCK", "");
    chmod_here(directory + "GAME.LCK", 0666);
  }
};

TEST_F(FailureLines, NameWhatTheSysopCanFind) {
  struct Case {
    const char* what;
    std::function<void()> set_up;
    std::vector<std::string> arguments;
    bool as_nobody;
    std::string typed;
    std::string err;          // the whole of standard error
    std::string out;          // the screen, report included
    bool needs_root = false;  // to give a file away
  };
  const std::string nobody_group = group_zero();
  const passwd* other = getpwuid(kOtherUser);
  const std::string other_user =
      other != nullptr ? other->pw_name : std::to_string(kOtherUser);
  const Case cases[] = {
      {"no marl.cfg in an empty directory",
       [] {},
       {"COMPILE"},
       false,
       "",
       "marl: marl.cfg: File not found\n",
       compile_report("File not found", "0042:0040")},
      {"marl.cfg with LF line ends",
       [&] {
         put_file("GAME.DAT", kLord);
         put_file("marl.cfg", "doors\n");
       },
       {"COMPILE"},
       false,
       "",
       "marl: marl.cfg: Bad file name (its line must end with CR LF)\n",
       compile_report("Bad file name", "0042:0050")},
      {"marl.cfg naming a file name no bulletin can have",
       [&] {
         put_file("GAME.DAT", kLord);
         put_file("marl.cfg", "a<b\r\n");
       },
       {"COMPILE"},
       false,
       "",
       "marl: marl.cfg: Bad file name\n",
       compile_report("Bad file name", "0042:0050")},
      {"a marl.cfg of another user's",
       [&] {
         put_file("GAME.DAT", kLord);
         put_file("marl.cfg", "doors\r\n");
         ASSERT_EQ(chown(path("marl.cfg").c_str(), kOtherUser, -1), 0);
       },
       {"COMPILE"},
       false,
       "",
       "marl: marl.cfg: belongs to " + other_user + ", not to root\n",
       compile_report("Path/File access error", "0042:0040"),
       true},
      {"a missing bulletin directory, spelt as marl.cfg spells it",
       [&] {
         put_file("GAME.DAT", kLord);
         put_file("marl.cfg", "text/doors\r\n");
       },
       {"COMPILE"},
       false,
       "",
       "marl: text: Path not found\n",
       compile_report("Path not found", "0042:0050")},
      {"a bulletin directory nobody may write",
       [&] {
         make_directory("door", 01777);
         shared_register("door/");
         put_file("door/marl.cfg", "../rtext/doors\r\n");
         make_directory("rtext", 0555);
       },
       {"-C", "door", "COMPILE"},
       true,
       "",
       "marl: ../rtext: not writable by nobody\n",
       compile_report("Path/File access error", "0042:0050")},
      {"a bulletin directory of a group nobody is not in",
       [&] {
         shared_register();
         put_file("marl.cfg", "rtext/doors\r\n");
         make_directory("rtext", 0775);
       },
       {"COMPILE"},
       true,
       "",
       "marl: rtext: not writable by nobody (add nobody to group " +
           nobody_group + ")\n",
       compile_report("Path/File access error", "0042:0050")},
      {"an ACL keeps nobody out: the bulletin is named, not its temporary",
       [&] {
         shared_register();
         put_file("marl.cfg", "rtext/doors\r\n");
         make_directory("rtext", 0777);
         ASSERT_EQ(
             std::system(("setfacl -m u:nobody:r-x " + path("rtext")).c_str()),
             0);
       },
       {"COMPILE"},
       true,
       "",
       "marl: rtext/DOORS.ANS: Path/File access error\n",
       compile_report("Path/File access error", "0042:0050")},
      {"the lists' directory of a group nobody is not in",
       [&] {
         shared_register();
         put_file("marl.cfg", "doors\r\n");
         chmod_here("", 03775);
       },
       {"COMPILE"},
       true,
       "",
       "marl: .: not writable by nobody (add nobody to group " + nobody_group +
           ")\n",
       compile_report("Path/File access error", "0041:0010")},
      {"DELETE: a register of a group nobody is not in",
       [&] {
         shared_register();
         chmod_here("GAME.DAT", 0664);
       },
       {"DELETE"},
       true,
       "LORD\r",
       "marl: GAME.DAT: not writable by nobody (add nobody to group " +
           nobody_group + ")\n",
       removal_report("Path/File access error")},
      {"DELETE: nobody's own register kept read-only",
       [&] {
         shared_register();
         const passwd* nobody = getpwnam("nobody");
         ASSERT_NE(nobody, nullptr);
         ASSERT_EQ(chown(path("GAME.DAT").c_str(), nobody->pw_uid, -1), 0);
         chmod_here("GAME.DAT", 0444);
       },
       {"DELETE"},
       true,
       "LORD\r",
       "marl: GAME.DAT: not writable by nobody (chmod u+w GAME.DAT)\n",
       removal_report("Path/File access error")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_nobody && !nobody_available()) continue;
    if (c.needs_root && geteuid() != 0) continue;
    // A fresh directory for each: anyone may make files in it (sticky, so
    // no name in it is another's to rename).
    for (const std::string& name : all_entries(scratch())) {
      ASSERT_EQ(std::system(("rm -rf '" + path(name) + "'").c_str()), 0);
    }
    chmod_here("", 01777);
    c.set_up();
    const std::vector<std::string> before = all_entries(scratch());
    const std::vector<std::string> before_door = all_entries(path("door"));
    Command command = marl_command(c.arguments);
    command.as_nobody = c.as_nobody;
    command.standard_input = c.typed;
    const RunResult result = run_program(command);
    EXPECT_EQ(result.ending(), "exit 1");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, c.out);
    // Nothing the run made is left: no lists, no register; a lock file
    // only beside a register that was there (it is the board's).
    EXPECT_EQ(all_entries(scratch()), with_lock_file(before));
    EXPECT_EQ(all_entries(path("door")), with_lock_file(before_door));
  }
}

// `marl COMPILE` typed in a home directory, DELETE with nothing typed, or
// DELETE NAME where there is no register: the run fails and the directory is as
// empty as before, whoever ran it.
TEST_F(FailureLines, FailedRunInAnEmptyDirectoryLeavesItEmpty) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool as_nobody;
  } cases[] = {
      {"COMPILE as root", {"COMPILE"}, false},
      {"COMPILE as nobody", {"COMPILE"}, true},
      {"DELETE as root, nothing typed", {"DELETE"}, false},
      {"DELETE as nobody, nothing typed", {"DELETE"}, true},
      {"DELETE NAME as root, no such door", {"DELETE", "LORD"}, false},
      {"DELETE NAME as nobody, no such door", {"DELETE", "LORD"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_nobody && !nobody_available()) continue;
    chmod_here("", c.as_nobody ? 01777 : 0755);
    Command command = marl_command(c.arguments);
    command.as_nobody = c.as_nobody;
    const RunResult result = run_program(command);
    EXPECT_EQ(result.ending(), "exit 1");
    EXPECT_EQ(all_entries(scratch()), std::vector<std::string>{});
  }
}

// What another run uses by then stays: a register whose lock another run
// holds (here a reader's shared lock) is left, and so is that lock file.
TEST_F(FailureLines, WhatAnotherRunUsesStays) {
  const int reader = hold_marl_lock(scratch(), 0, false);
  ASSERT_GE(reader, 0);
  const RunResult result = marl({"COMPILE"});
  close(reader);
  EXPECT_EQ(result.ending(), "exit 1");
  EXPECT_EQ(result.err, "marl: marl.cfg: File not found\n");
  EXPECT_EQ(all_entries(scratch()),
            (std::vector<std::string>{"GAME.DAT", "GAME.LCK"}));
  EXPECT_EQ(bytes_of("GAME.DAT"), "");
}

// A run on a pseudo-terminal of its own (its standard handles and its
// controlling terminal), so that a failure's report waits for a key; once
// the report is on the screen, at_report runs, while the run still waits.
RunResult run_waiting_at_report(const Command& command,
                                const std::function<void()>& at_report) {
  bool reported = false;
  return run_on_terminal(command, [&](const std::string& out) {
    if (!reported &&
        out.find("Hit any key to return to system") != std::string::npos) {
      reported = true;
      at_report();
    }
  });
}

// The register a failed compile made is taken back only once its report
// has been seen: a node that counted into it while the sysop read the
// report keeps its count; without one, the register goes.
TEST_F(FailureLines, ACountMadeWhileTheReportWaitsStays) {
  for (const bool count_meanwhile : {true, false}) {
    SCOPED_TRACE(count_meanwhile ? "a count meanwhile" : "no count");
    for (const std::string& name : all_entries(scratch())) {
      ASSERT_EQ(unlink(path(name).c_str()), 0) << name;
    }
    RunResult counted;
    const RunResult compiled = run_waiting_at_report(
        limited_marl_command(10000, 400, {"COMPILE"}), [&] {
          ASSERT_TRUE(exists(path("GAME.DAT")));
          if (count_meanwhile) counted = marl({"LORD"});
        });
    ASSERT_FALSE(compiled.timed_out);
    EXPECT_EQ(compiled.ending(), "exit 1");
    if (count_meanwhile) {
      EXPECT_EQ(counted.ending(), "exit 0");
      EXPECT_EQ(all_entries(scratch()),
                (std::vector<std::string>{"GAME.DAT", "GAME.LCK"}));
      EXPECT_EQ(bytes_of("GAME.DAT"), record("LORD", kOne));
    } else {
      EXPECT_EQ(all_entries(scratch()), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace marl_e2e
