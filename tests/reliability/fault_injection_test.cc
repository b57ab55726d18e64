// Every file system call of every mode is made to fail in turn: the nth call
// of each kind, for n = 1, 2, ... until the run no longer reaches an nth
// call, with each of ENOSPC, EIO, EACCES and EROFS. After every run:
//
// - run_mode gave exit status 0;
// - use counting ended quietly (nothing but its "Incrementing" lines), the
//   other modes showed the error report with the number that the failure
//   tables give for the refusal, or ended normally where a refusal does not
//   matter (closing a file that was only read, removing a list);
// - game.dat is, byte for byte, the old register or the new one;
// - a later run without faults gives what a run on that register gives, so
//   nothing that the failed run left behind is misread.
//
// The expectations name the calls of each mode in the order the mode makes
// them; a change of that order shows up here as a failing case that names
// the call.
#include <sys/stat.h>

#include <cerrno>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/host_file.h"
#include "errors/errors.h"
#include "tests/reliability/mode_runner.h"

namespace marl_reliability {
namespace {

using marl::HostCall;

constexpr HostCall kKinds[] = {
    HostCall::open,       HostCall::create,   HostCall::close,
    HostCall::size,       HostCall::read,     HostCall::write,
    HostCall::seek,       HostCall::truncate, HostCall::sync,
    HostCall::lock,       HostCall::rename,   HostCall::remove,
    HostCall::attributes,
};
constexpr int kErrors[] = {ENOSPC, EIO, EACCES, EROFS};

// A case's name by the call's own name, not by its place in the enum.
const char* kind_name(HostCall kind) {
  switch (kind) {
    case HostCall::open:
      return "open";
    case HostCall::create:
      return "create";
    case HostCall::close:
      return "close";
    case HostCall::size:
      return "size";
    case HostCall::read:
      return "read";
    case HostCall::write:
      return "write";
    case HostCall::seek:
      return "seek";
    case HostCall::truncate:
      return "truncate";
    case HostCall::sync:
      return "sync";
    case HostCall::lock:
      return "lock";
    case HostCall::rename:
      return "rename";
    case HostCall::remove:
      return "remove";
    case HostCall::attributes:
      return "attributes";
    case HostCall::status:
      return "status";
    case HostCall::list:
      return "list";
  }
  return "?";
}

const char* error_name(int error) {
  switch (error) {
    case ENOSPC:
      return "ENOSPC";
    case EIO:
      return "EIO";
    case EACCES:
      return "EACCES";
    case EROFS:
      return "EROFS";
  }
  return "?";
}

// The number a refusal gets: no room is "Disk full", or "Too many files"
// when it is a new directory entry that finds none; an I/O error is a
// hardware-level failure, "Device I/O error"; a refused access is
// "Path/File access error"; a write-protected disk "Permission denied".
int own_number(HostCall kind, int error) {
  switch (error) {
    case ENOSPC:
      return kind == HostCall::create ? marl::kTooManyFiles : marl::kDiskFull;
    case EIO:
      return marl::kDeviceIoError;
    case EACCES:
      return marl::kPathFileAccessError;
    case EROFS:
      return marl::kPermissionDenied;
  }
  return -1;
}

bool access_refusal(int error) { return error == EACCES || error == EROFS; }

// One injected fault: the nth call of kind fails with error. A write with
// partial > 0 first writes that many bytes, as a disk that fills up in the
// middle of a write does.
struct Fault {
  HostCall kind;
  int nth;
  int error;
  long partial = 0;
  bool is(HostCall k, int n) const { return kind == k && nth == n; }
};

std::ostream& operator<<(std::ostream& out, const Fault& fault) {
  out << kind_name(fault.kind) << " #" << fault.nth << " fails with "
      << error_name(fault.error);
  if (fault.partial > 0) out << " after " << fault.partial << " bytes";
  return out;
}

// Every kind with every error, then writes cut short by a full disk.
std::vector<Fault> fault_kinds(bool partial_writes) {
  std::vector<Fault> kinds;
  for (HostCall kind : kKinds) {
    for (int error : kErrors) kinds.push_back(Fault{kind, 0, error});
  }
  if (partial_writes) {
    for (long partial : {1, 16, 32}) {
      kinds.push_back(Fault{HostCall::write, 0, ENOSPC, partial});
    }
  }
  return kinds;
}

// How many faults fired, by kind, for the figures of the reliability notes.
using FiredCounts = std::map<std::string, int>;

void print_figures(const char* mode, const FiredCounts& fired) {
  int total = 0;
  std::cout << "[ figures  ] faults injected into " << mode << ":";
  for (const auto& [kind, count] : fired) {
    std::cout << " " << kind << " " << count;
    total += count;
  }
  std::cout << " (total " << total << ")\n";
}

class FaultInjection : public ScratchTest {
 protected:
  // A lock left held by a failed run would make the later run wait: it
  // fails instead, soon.
  void SetUp() override {
    ScratchTest::SetUp();
    marl::set_lock_wait_limit(300);
  }

  // Runs set_up, the mode with the fault, and check, for every fault that
  // fires.
  template <typename SetUp, typename Run, typename Check>
  FiredCounts inject_every_fault(SetUp set_up, Run run, Check check,
                                 bool partial_writes = true) {
    FiredCounts fired;
    for (const Fault& kind : fault_kinds(partial_writes)) {
      for (int nth = 1;; ++nth) {
        Fault fault = kind;
        fault.nth = nth;
        SCOPED_TRACE(::testing::Message() << fault);
        empty_directory();
        set_up();
        marl::clear_host_failures();
        marl::fail_host_call(fault.kind, nth, fault.error, fault.partial);
        ModeRun faulted = run();
        bool reached = marl::host_calls_made(fault.kind) >= nth;
        marl::clear_host_failures();
        // A count ends 0 whatever happened; a compile or removal 1 exactly
        // when it ended with the error report.
        EXPECT_EQ(faulted.status,
                  counting_ || reported_error(faulted.shown) == 0 ? 0 : 1);
        if (!reached) break;
        ++fired[kind_name(fault.kind)];
        check(fault, faulted);
        if (HasFatalFailure()) return fired;
      }
    }
    return fired;
  }

  // The lock file as an earlier run left it beside a register of mode
  // 0644: read and write for its owner alone, so that a run finds its
  // access in line with the register's and only reads it.
  void put_lock_file() const {
    put("GAME.LCK", "");
    ::chmod((scratch_ + "/GAME.LCK").c_str(), 0600);
  }

  bool counting_ = false;
};

// Use counting ends quietly on every failure. The count is made by one
// write of the door's record; only the sync and the closing of the register
// come after it.
struct CountScenario {
  const char* what;
  std::string door;
  std::optional<std::string> before;  // no register when empty
  std::string counted_once;
  std::string counted_twice;
  // Whether the fault comes after the search found the door (the second
  // "Incrementing" line is then shown).
  bool (*after_found)(const Fault&);
  // The register after the fault, when it is not the counted one.
  std::optional<std::string> (*after_fault)(const Fault&, const CountScenario&);
  // The count is written over the door's record. A full disk never cuts
  // such a write short (the bytes are there already), so no partial writes.
  bool in_place = false;
};

// The lock file's access not to be read or brought in line with the
// register's: the lock works all the same, and the count is made.
bool lock_access_left(const Fault& f) { return f.kind == HostCall::attributes; }

// Any other fault before the count's write, the lock file not to be opened
// among them, leaves the register as it was: without its lock a count never
// reaches the register.
std::optional<std::string> old_register(const Fault& f,
                                        const CountScenario& s) {
  return lock_access_left(f) ? s.counted_once : *s.before;
}

TEST_F(FaultInjection, UseCounting) {
  const std::string lord = door_record("LORD", 255);
  const std::string bre = door_record("BRE", 9);
  const CountScenario scenarios[] = {
      // open (GAME.LCK, there from an earlier run), lock, open (the
      // register), the access of both read (attributes) and GAME.LCK's
      // brought in line with the register's (attributes), size, the read
      // of the register (its records in one block, then the end of the
      // file), size, write, sync, close.
      {"a door in the register", "lord", lord + bre,
       door_record("LORD", 256) + bre, door_record("LORD", 257) + bre,
       [](const Fault& f) {
         return f.kind == HostCall::write || f.kind == HostCall::sync ||
                f.kind == HostCall::close || f.is(HostCall::size, 2) ||
                lock_access_left(f);
       },
       old_register, true},
      // open (GAME.LCK), lock, open, attributes (as above), size, the
      // read of the register (as above: the door is not among its
      // records), size, write, sync, close.
      {"a new door", "tw2002", lord + bre,
       lord + bre + door_record("TW2002", 1),
       lord + bre + door_record("TW2002", 2),
       [](const Fault&) { return false; }, old_register},
      // No lock file either: open (GAME.LCK, missing), create (unnamed),
      // its access (attributes: the directory's default ACL read, its
      // group, ACL and mode given), create (linked in under its name;
      // where that fails, made at its name), lock; open (the register,
      // missing), create, open, attributes
      // (GAME.LCK's access brought in line with the new register's), size,
      // read (the end at once), size, write, sync, close.
      {"no register yet", "lord", std::nullopt, door_record("LORD", 1),
       door_record("LORD", 2), [](const Fault&) { return false; },
       [](const Fault& f, const CountScenario&) -> std::optional<std::string> {
         // A lock file not to be had: nothing counted, nothing made.
         if (f.is(HostCall::open, 1) || f.is(HostCall::create, 1) ||
             f.kind == HostCall::lock) {
           return std::nullopt;
         }
         // Not to be linked in: made at its name instead, and the count
         // goes on.
         if (f.is(HostCall::create, 2)) return door_record("LORD", 1);
         // Its access not given: the lock works all the same.
         if (f.kind == HostCall::attributes) return door_record("LORD", 1);
         // A refused first open is tried again for writing only, which finds
         // no file, so the register is made and opened as if nothing failed.
         if (f.is(HostCall::open, 2) && access_refusal(f.error)) {
           return door_record("LORD", 1);
         }
         if (f.is(HostCall::open, 2) || f.is(HostCall::create, 3)) {
           return std::nullopt;
         }
         // Made, still empty: the failed count takes it back.
         return std::nullopt;
       }},
  };
  FiredCounts all;
  counting_ = true;
  for (const CountScenario& s : scenarios) {
    SCOPED_TRACE(s.what);
    std::string shown_once =
        "Incrementing " + marl::upper_case(s.door) + "\r\n";
    FiredCounts fired = inject_every_fault(
        [&] {
          if (s.before) {
            put("GAME.DAT", *s.before);
            put_lock_file();
          }
        },
        [&] { return run_marl({s.door}); },
        [&](const Fault& fault, const ModeRun& run) {
          EXPECT_EQ(run.shown, s.after_found(fault) ? shown_once + shown_once
                                                    : shown_once);
          bool after_write =
              fault.kind == HostCall::sync || fault.kind == HostCall::close;
          std::optional<std::string> expected =
              after_write ? s.counted_once : s.after_fault(fault, s);
          if (expected) {
            EXPECT_EQ(bytes_of("GAME.DAT"), *expected);
            EXPECT_EQ(entries(), std::vector<std::string>{"GAME.DAT"});
          } else {
            EXPECT_EQ(entries(), std::vector<std::string>{});
          }
          // The next launch counts once more on whatever the fault left.
          ModeRun later = run_marl({s.door});
          EXPECT_EQ(later.shown.substr(0, shown_once.size()), shown_once);
          EXPECT_EQ(reported_error(later.shown), 0);
          bool counted = expected && *expected == s.counted_once;
          EXPECT_EQ(bytes_of("GAME.DAT"),
                    counted ? s.counted_twice : s.counted_once);
          EXPECT_EQ(entries(), std::vector<std::string>{"GAME.DAT"});
        },
        !s.in_place);
    for (const auto& [kind, count] : fired) all[kind] += count;
  }
  print_figures("use counting", all);
}

// The compile run never writes the register. It reports every failure but
// two kinds that lose nothing: closing a file that was only read, and the
// removal of a list (it is left without a word; the list stays and
// the next run empties it).
TEST_F(FaultInjection, CompileRun) {
  const std::string registered = compile_register();
  // The lock file is there from an earlier run.
  auto set_up = [&] {
    put_compile_board();
    put_lock_file();
  };
  set_up();
  ModeRun clean = run_marl({"COMPILE"});
  ASSERT_EQ(clean.shown, "Compiling Bulletin Listing.......\r\n");
  const std::string ans = bytes_of("BULL.ANS");
  const std::string asc = bytes_of("BULL.ASC");
  const std::vector<std::string> files = {"BULL.ANS", "BULL.ASC", "GAME.DAT",
                                          "MARL.CFG"};
  ASSERT_EQ(entries(), files);

  // The opens in order: GAME.LCK for the run's turn (lock 1, a byte of it)
  // and again for the register's lock (lock 2), the register (then the
  // access of the register and of GAME.LCK read: attributes 1 and 2), then
  // the lists
  // and files below. Each fresh bulletin is locked while it is written
  // (locks 3 and 4). The closes in order: the register
  // (export), the unsorted list written,
  // appended to, read (load), the ranked list written, marl.cfg, the ranked
  // list read (top and rows), the two bulletins.
  auto closes_a_read_file = [](int nth) {
    return nth == 4 || nth == 6 || nth == 7;
  };
  FiredCounts fired = inject_every_fault(
      set_up, [] { return run_marl({"COMPILE"}); },
      [&](const Fault& fault, const ModeRun& run) {
        int expected = own_number(fault.kind, fault.error);
        std::vector<std::string> left = files;
        if (fault.kind == HostCall::remove) {
          expected = 0;
          left.insert(left.end(), fault.nth == 1 ? "SCORES.FMT" : "SCORES.BLT");
        } else if (fault.kind == HostCall::close &&
                   closes_a_read_file(fault.nth)) {
          expected = 0;
        } else if (fault.is(HostCall::open, 3) && access_refusal(fault.error)) {
          // The register opened for writing only: its first read is refused.
          expected = marl::kPathFileAccessError;
        } else if (fault.is(HostCall::open, 7) && access_refusal(fault.error)) {
          // The session log's open for the retention, after the bulletins:
          // a refusal is given back, the next access tried finds no log,
          // and there is nothing to keep or drop.
          expected = 0;
        } else if (fault.is(HostCall::attributes, 1) ||
                   fault.is(HostCall::attributes, 2)) {
          // The access of the register and GAME.LCK not to be read: the
          // lock file is left as it is, and works.
          expected = 0;
        }
        EXPECT_EQ(reported_error(run.shown), expected) << run.shown;
        EXPECT_EQ(run.shown.substr(0, clean.shown.size()), clean.shown);
        EXPECT_EQ(bytes_of("GAME.DAT"), registered);
        if (expected == 0) {
          EXPECT_EQ(run.shown, clean.shown);
          EXPECT_EQ(bytes_of("BULL.ANS"), ans);
          EXPECT_EQ(bytes_of("BULL.ASC"), asc);
          EXPECT_EQ(entries(), left);
        }
        ModeRun later = run_marl({"COMPILE"});
        EXPECT_EQ(later.shown, clean.shown);
        EXPECT_EQ(bytes_of("BULL.ANS"), ans);
        EXPECT_EQ(bytes_of("BULL.ASC"), asc);
        EXPECT_EQ(bytes_of("GAME.DAT"), registered);
        EXPECT_EQ(entries(), files);
      });
  print_figures("the compile run", fired);
}

// Door removal of the middle one of three doors, its name typed in lower
// case. The new register replaces the old one by one rename; only the
// directory's sync and the closing of the old register come after it.
TEST_F(FaultInjection, DoorRemoval) {
  const std::string lord = door_record("LORD", 5);
  const std::string bre = door_record("BRE", 9);
  const std::string before = lord + door_record("TW2002", 3) + bre;
  const std::string after = lord + bre;
  const std::string listed =
      "There are Currently  3 Door Listings.\r\n\r\n\r\n"
      "Enter NAME OF DOOR to Delete [Enter  Q  to Abort and Quit]: ";
  const std::string removed = listed + "\r\ntw2002 Has Been Deleted.\r\n";
  // The lock file is there from an earlier run.
  auto set_up = [&] {
    put("GAME.DAT", before);
    put_lock_file();
  };
  set_up();
  ASSERT_EQ(run_marl({"DELETE"}, "tw2002\r").shown, removed);
  ASSERT_EQ(bytes_of("GAME.DAT"), after);

  // The calls in order: open, size, close (the count shown); open
  // (GAME.LCK), lock, open (the register), the access of the register and
  // of GAME.LCK read (attributes), create (game.$$$), the attributes of
  // game.dat taken over (its status, its owner, its mode, the list of its
  // extended attributes), size, the read of the records (in one block, then the
  // end of the file), then per record kept a size and a write; sync, close
  // (game.$$$), rename, open and sync (the directory), close (game.dat).
  // GAME.LCK is let go without a call that can fail.
  auto before_the_list = [](const Fault& f) {
    return f.is(HostCall::open, 1) || f.is(HostCall::size, 1) ||
           f.is(HostCall::close, 1);
  };
  auto after_the_rename = [](const Fault& f) {
    return f.is(HostCall::open, 4) || f.is(HostCall::sync, 2) ||
           f.is(HostCall::close, 3);
  };
  FiredCounts fired = inject_every_fault(
      set_up, [] { return run_marl({"DELETE"}, "tw2002\r"); },
      [&](const Fault& fault, const ModeRun& run) {
        int expected = own_number(fault.kind, fault.error);
        if (access_refusal(fault.error) && fault.is(HostCall::open, 1)) {
          // Counting the records needs no access the fallback lacks.
          expected = 0;
        } else if (access_refusal(fault.error) && fault.is(HostCall::open, 3)) {
          // Opened for writing only: its first read is refused.
          expected = marl::kPathFileAccessError;
        } else if (fault.is(HostCall::attributes, 1) ||
                   fault.is(HostCall::attributes, 2)) {
          // The access of the register and GAME.LCK not to be read: the
          // lock file is left as it is, and works.
          expected = 0;
        } else if (fault.is(HostCall::attributes, 4)) {
          // An owner not ours to give: the group alone is given.
          expected = 0;
        }
        EXPECT_EQ(reported_error(run.shown), expected) << run.shown;
        if (expected == 0) {
          EXPECT_EQ(run.shown, removed);
        } else if (before_the_list(fault) && expected != 0) {
          EXPECT_EQ(run.shown.find("There are"), std::string::npos);
        } else {
          EXPECT_EQ(run.shown.substr(0, listed.size()), listed);
        }
        bool replaced = expected == 0 || after_the_rename(fault);
        EXPECT_EQ(bytes_of("GAME.DAT"), replaced ? after : before);
        EXPECT_EQ(entries(), std::vector<std::string>{"GAME.DAT"});
        // A second removal of the same door ends with the same register.
        ModeRun later = run_marl({"DELETE"}, "tw2002\r");
        EXPECT_EQ(reported_error(later.shown), 0) << later.shown;
        EXPECT_EQ(bytes_of("GAME.DAT"), after);
        EXPECT_EQ(entries(), std::vector<std::string>{"GAME.DAT"});
      });
  print_figures("door removal", fired);
}

}  // namespace
}  // namespace marl_reliability

namespace marl_reliability {
namespace {

// What reaches the disk itself before a run ends, counted at the file layer:
// the count's record (before the register is closed, so the door never
// starts on a count a power cut can take back); a removal's new register,
// then the directory that the rename changed; each new bulletin, then its
// directory.
using Durability = ScratchTest;

TEST_F(Durability, EachRunSyncsWhatItPromises) {
  const std::string registered =
      door_record("LORD", 5) + door_record("TW2002", 3);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string typed;
    int syncs;
    int renames;
  } cases[] = {
      {"counting a door", {"lord"}, "", 1, 0},
      {"counting a new door", {"bre"}, "", 1, 0},
      {"removing a door", {"DELETE"}, "tw2002\r", 2, 1},
      {"compiling", {"COMPILE"}, "", 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    empty_directory();
    put_compile_board();
    put("GAME.DAT", registered);
    marl::clear_host_failures();
    ModeRun run = run_marl(c.arguments, c.typed);
    EXPECT_EQ(reported_error(run.shown), 0) << run.shown;
    EXPECT_EQ(marl::host_calls_made(HostCall::sync), c.syncs);
    EXPECT_EQ(marl::host_calls_made(HostCall::rename), c.renames);
  }
}

}  // namespace
}  // namespace marl_reliability
