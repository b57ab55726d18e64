// The host layer's calls on the in-memory file system, each case run on a
// real scratch directory too: the fake answers as the real one does, so a
// test that runs on it tests what a run would meet.
#include "base/host_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/fault_injection.h"
#include "base/file_name.h"
#include "base/host_file.h"
#include "base/test_support.h"
#include "errors/errors.h"

namespace marl {
namespace {

// Where a case puts its files and looks at what is left: the fake, or the
// current directory of the real host.
struct Board {
  // Null picks the real host: each helper below tests it first and then works in the process's
  // current directory.
  MemorySystem* memory = nullptr;

  void put(const std::string& path, const std::string& bytes) const {
    if (memory != nullptr) return memory->put_file(path, bytes);
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // ASSERT_EQ needs a function that returns void, and a failure leaves this helper only. The
  // target is kept as written, so a bare name is looked up beside the link.
  void link(const std::string& path, const std::string& target) const {
    if (memory != nullptr) return memory->make_link(path, target);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  }
  // On disk this reads through a link, so a link still standing at the path would give its
  // target's bytes.
  std::string bytes(const std::string& path) const {
    if (memory != nullptr) return memory->file_bytes(path);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The names here, sorted, one after another.
  std::string names() const {
    std::vector<std::string> found;
    if (memory != nullptr) {
      found = memory->names();
    } else {
      for (const auto& entry : std::filesystem::directory_iterator(".")) {
        found.push_back(entry.path().filename().string());
      }
    }
    // A directory lists its entries in no fixed order; sorted, the joined names can be compared
    // with one expected string.
    std::sort(found.begin(), found.end());
    std::string all;
    for (const std::string& name : found)
      all += (all.empty() ? "" : " ") + name;
    return all;
  }
};

// The lookup happens at the call: exists and the spelling describe the directory at that moment,
// so the files must be put first. The depth of 0 will do because no name here climbs with "..".
HostPath path_of(const Text& name) {
  return find_host_path(resolve_file_name(name, 0));
}

// Turns a numbered error into text that compares like a result. Some cases also call it inside
// run, to go on after a refusal; any other exception passes through to the test framework.
std::string outcome(const std::function<std::string()>& operation) {
  try {
    return operation();
  } catch (const RunError& error) {
    return "raised " + std::to_string(error.number);
  }
}

HostFile made_new(const Text& name) {
  // Needs a variable, since host_create_fresh takes the path by reference and respells it in upper
  // case when it replaces an entry.
  HostPath path = path_of(name);
  return host_create_fresh(path, FileUse::other);
}

void write_text(const HostFile& file, const std::string& text) {
  host_write(file, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
             FileUse::other);
}

// One row serves both the fake and the disk, so set_up and run reach files only through the Board
// and the host calls.
struct Case {
  const char* what;
  std::function<void(const Board&)> set_up;
  std::function<std::string(const Board&)> run;
  std::string expected;
};

const Case kCases[] = {
    {"a name is found whatever its case",
     [](const Board& b) { b.put("Game.Dat", "x"); },
     [](const Board&) {
       // No entry is spelt GAME.DAT, so the directory is listed and "Game.Dat" matches by its
       // upper-case form; path keeps the spelling found.
       HostPath path = path_of("GAME.DAT");
       return path.path + (path.exists ? " exists" : " missing");
     },
     "Game.Dat exists"},
    {"of names that differ in case, the upper-case one",
     [](const Board& b) {
       b.put("game.dat", "a");
       b.put("GAME.DAT", "b");
     },
     [](const Board&) { return path_of("game.dat").path; }, "GAME.DAT"},
    {"a missing name is spelt in upper case", [](const Board&) {},
     [](const Board&) {
       HostPath path = path_of("news.ans");
       return path.path + (path.exists ? " exists" : " missing");
     },
     "NEWS.ANS missing"},
    {"a new file is never made over a name that is taken",
     [](const Board& b) { b.put("A.TXT", "old"); },
     [](const Board& b) {
       HostFile file;
       // The exclusive create meets A.TXT and gives back false instead of raising; reading the
       // bytes afterwards shows that the old file was not emptied either.
       const bool made =
           host_create_new(path_of("a.txt"), FileUse::other, &file);
       return std::string(made ? "made" : "taken") + " " + b.bytes("A.TXT");
     },
     "taken old"},
    {"a fresh file takes the place of a planted link, never writing "
     "through it",
     [](const Board& b) {
       b.put("SECRET", "keep");
       b.link("OUT.TXT", "SECRET");
     },
     [](const Board& b) {
       // The first exclusive create fails on the link, the link itself is removed, and the second
       // try makes a plain file. Had the write gone through the link, SECRET would read "new".
       HostFile file = made_new("out.txt");
       write_text(file, "new");
       host_close(file, FileUse::other);
       return b.bytes("SECRET") + " " + b.bytes("OUT.TXT");
     },
     "keep new"},
    {"a write at a position leaves the bytes before it", [](const Board&) {},
     [](const Board&) {
       HostFile file = made_new("r.dat");
       // Three bytes at position 2 make a file of 2 + 3 = 5 bytes. The two never written read back
       // as zero and are shown as dots.
       host_write_at(file, reinterpret_cast<const uint8_t*>("abc"), 3, 2,
                     FileUse::record);
       uint8_t back[8] = {};
       // Asks for 8 bytes of a 5-byte file: host_read_at goes on until a read gives nothing, then
       // returns the 5 it has.
       const std::size_t got =
           host_read_at(file, back, sizeof back, 0, FileUse::record);
       std::string seen;
       for (std::size_t i = 0; i < got; ++i) {
         seen += back[i] == 0 ? '.' : static_cast<char>(back[i]);
       }
       return seen + " " + std::to_string(host_size(file, FileUse::record));
     },
     "..abc 5"},
    {"a rename replaces the file at the new name in one step",
     [](const Board& b) {
       b.put("A.TXT", "1");
       b.put("B.TXT", "2");
     },
     [](const Board& b) {
       host_rename(path_of("a.txt"), path_of("b.txt"));
       return b.names() + " " + b.bytes("B.TXT");
     },
     "B.TXT 1"},
    {"removing what is not there is 53, renaming it too", [](const Board&) {},
     [](const Board&) {
       return outcome([] {
                // A missing entry is 53 for remove and rename through a row of their own in the
                // error table; the general row for ENOENT would make it 76.
                host_remove(path_of("gone.txt"));
                return std::string("removed");
              }) +
              ", " + outcome([] {
                host_rename(path_of("gone.txt"), path_of("b.txt"));
                return std::string("renamed");
              });
     },
     "raised 53, raised 53"},
    {"a link is refused where none may be followed",
     [](const Board& b) {
       b.put("REAL.DAT", "r");
       b.link("GAME.DAT", "REAL.DAT");
     },
     [](const Board&) {
       // The open does not follow the link and fails with ELOOP, which AtLink::stop turns into 75.
       // With AtLink::follow the link's owner would be checked and REAL.DAT opened.
       HostOpen open =
           host_open(path_of("game.dat"), HostAccess::read_only,
                     FileUse::record, OnRefusal::raise, AtLink::stop);
       return std::string("opened");
     },
     "raised 75"},
    {"a byte another open holds is not had by the deadline: 70",
     [](const Board&) {},
     [](const Board&) {
       HostFile holder;
       HostFile waiter;
       const HostPath lock = path_of("game.lck");
       // GAME.DAT does not exist, which does not stop the lock file from being made. The second
       // call opens the file that the first one made.
       host_open_lock_file(lock, "GAME.DAT", &holder, IfMissing::make);
       host_open_lock_file(lock, "GAME.DAT", &waiter, IfMissing::make);
       const auto soon =
           std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
       // These locks belong to the open file, not to the process, so two opens in one process can
       // stand against each other. Bytes 0 and 1 are separate locks, and a free one is had without
       // waiting.
       host_lock_byte(holder, 0, FileLock::exclusive, soon);
       host_lock_byte(waiter, 1, FileLock::exclusive, soon);
       return "other byte had, " + outcome([&] {
                // Even a shared lock must wait for the exclusive one on byte 0. The holder never
                // lets go, so the wait runs to the deadline and ends in 70.
                host_lock_byte(waiter, 0, FileLock::shared, soon);
                return std::string("had");
              });
     },
     "other byte had, raised 70"},
    {"a file made beside another gets a name of its own; a crash's "
     "leftover goes",
     [](const Board& b) {
       b.put("BULL.ANS", "old");
       // Counts as a leftover because it is the name, a dot and eight letters or digits. Nobody
       // holds a lock on it, so the clean-up may remove it.
       b.put("BULL.ANS.AAAAAAAA", "left by a crash");
     },
     [](const Board& b) {
       HostPath made;
       HostFile file =
           host_create_unique(path_of("bull.ans"), made, FileUse::text_writing);
       const std::string names = b.names();
       // The suffix differs from run to run, so only its surroundings are checked. On a mismatch
       // the case returns the names found, which then show in the failure message.
       const bool own = made.path.starts_with("BULL.ANS.") &&
                        made.path != "BULL.ANS.AAAAAAAA" &&
                        names == "BULL.ANS " + made.path;
       return std::string(own ? "own name" : names);
     },
     "own name"},
};

// No scratch directory: each case on a file system of its own.
TEST(HostOnMemory, CallsAnswerAsTheHostDoes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    MemorySystem memory;
    use_host_system(&memory);
    const Board board{&memory};
    c.set_up(board);
    EXPECT_EQ(outcome([&] { return c.run(board); }), c.expected);
    // Every file and directory the calls opened is closed again.
    EXPECT_EQ(memory.open_descriptors(), 0u);
  }
  // The host layer keeps a bare pointer, and the last MemorySystem is gone by now. Null brings
  // back the real system, which the disk test below counts on without setting it.
  use_host_system(nullptr);
}

// Faults injected into the in-memory file system (the fault wrapper around
// it): each refusal gets the number it gets on a disk, and the files are
// left as a disk leaves them.
TEST(HostOnMemory, InjectedFaultsAreNumberedAsOnADisk) {
  struct FaultCase {
    const char* what;
    HostCall call;
    int error;
    long partial_bytes;
    std::function<std::string(MemorySystem&)> run;
    std::string expected;
  };
  const FaultCase cases[] = {
      {"a disk with room for 4 bytes: 4 written, kept", HostCall::write, ENOSPC,
       4,
       [](MemorySystem& memory) {
         HostFile file = made_new("out.txt");
         // Once some bytes are out, an error ends the write loop and the count is returned, so 4
         // of the 10 come back and nothing is raised.
         const std::size_t wrote =
             host_write(file, reinterpret_cast<const uint8_t*>("0123456789"),
                        10, FileUse::text_writing);
         host_close(file, FileUse::text_writing);
         return std::to_string(wrote) + " " + memory.file_bytes("OUT.TXT");
       },
       "4 0123"},
      {"a write refused with nothing written: a device error", HostCall::write,
       EIO, 0,
       [](MemorySystem&) {
         HostFile file = made_new("out.txt");
         // With no byte out, EIO is raised as 57. A full disk at this point would give back a
         // count of 0 instead.
         write_text(file, "x");
         return std::string("written");
       },
       "raised 57"},
      {"no room for a new entry: too many files", HostCall::create, ENOSPC, 0,
       [](MemorySystem&) {
         // ENOSPC has two rows in the error table; the one for create comes first and gives 67,
         // ahead of the disk-full row.
         made_new("out.txt");
         return std::string("made");
       },
       "raised 67"},
      {"a refused rename leaves both files as they were", HostCall::rename,
       EACCES, 0,
       [](MemorySystem& memory) {
         memory.put_file("A.TXT", "1");
         memory.put_file("B.TXT", "2");
         // Caught here, inside run, so that both files can be read after the refusal: 75, then "1"
         // and "2" joined as "12".
         return outcome([] {
                  host_rename(path_of("a.txt"), path_of("b.txt"));
                  return std::string("renamed");
                }) +
                " " + memory.file_bytes("A.TXT") + memory.file_bytes("B.TXT");
       },
       "raised 75 12"},
      {"a lock the system has no room for: permission denied", HostCall::lock,
       ENOLCK, 0,
       [](MemorySystem&) {
         HostFile lock;
         host_open_lock_file(path_of("game.lck"), "GAME.DAT", &lock,
                             IfMissing::make);
         // Only EAGAIN leads to a wait. ENOLCK is raised at the first try, whatever time the
         // deadline leaves.
         host_lock_byte(lock, 0, FileLock::exclusive, lock_deadline());
         return std::string("locked");
       },
       "raised 70"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySystem memory;
    clear_host_failures();
    inject_faults_into(memory);
    fail_host_call(c.call, 1, c.error, c.partial_bytes);
    EXPECT_EQ(outcome([&] { return c.run(memory); }), c.expected);
    // Shows that the case did reach the call meant to fail, so the expected text cannot have come
    // about without it.
    EXPECT_GE(host_calls_made(c.call), 1);
    clear_host_failures();
    EXPECT_EQ(memory.open_descriptors(), 0u);
  }
  use_host_system(nullptr);
}

// The fake's behaviour is held to the host's own.
class HostOnDisk : public ScratchDirectoryTest {};

TEST_F(HostOnDisk, CallsAnswerAsTheFakeDoes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // All cases share one scratch directory, so each starts by emptying it. Otherwise the GAME.DAT
    // left by an early case would make the later link of that name fail with EEXIST.
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      std::filesystem::remove_all(entry.path());
    }
    // No memory is given, so the Board and the host calls both work on the current directory.
    const Board board{};
    c.set_up(board);
    EXPECT_EQ(outcome([&] { return c.run(board); }), c.expected);
  }
}

}  // namespace
}  // namespace marl
