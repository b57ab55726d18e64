#include "base/host_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/file_name.h"
#include "base/test_support.h"
#include "errors/errors.h"

namespace marl {
namespace {

namespace fs = std::filesystem;

class HostFileTest : public ScratchDirectoryTest {};

// What an operation gave, or the error it raised.
std::string result_of(const std::function<std::string()>& operation) {
  // Turns both outcomes into text so that one table column can hold either: error 57 becomes
  // "raised 57". Only RunError is caught; another exception escapes to the test framework.
  try {
    return operation();
  } catch (const RunError& error) {
    return "raised " + std::to_string(error.number);
  }
}

std::string found(const Text& name) {
  // The path is shown beside the flag because a lookup can settle on another spelling: asking for
  // game.dat can give "GAME.DAT missing".
  HostPath path = find_host_path(resolve_file_name(name, 0));
  return path.path + (path.exists ? " exists" : " missing");
}

std::string opened(const char* path, bool device = false) {
  HostOpen open = host_open(HostPath{path, true, device}, HostAccess::read_only,
                            FileUse::record, OnRefusal::raise);
  host_close(open.file, FileUse::record);
  return "opened";
}

// Every call the file layer makes can be made to fail, the looking-up of
// names and files included, and each such failure has its own effect.
TEST_F(HostFileTest, LookupCallsFailAsAsked) {
  struct Case {
    const char* what;
    HostCall call;
    int nth;
    int error;
    std::function<std::string()> run;
    std::string expected;
  };
  const Case cases[] = {
      {"a name found in the listing", HostCall::open, 1, EIO,
       [] { return found("game.dat"); }, "game.dat exists"},
      {"a directory that cannot be listed: the upper-case name", HostCall::list,
       1, EACCES, [] { return found("game.dat"); }, "GAME.DAT missing"},
      {"the upper-case name not seen: the listing finds it", HostCall::status,
       1, EIO, [] { return found("upper.dat"); }, "UPPER.DAT exists"},
      {"the status of an opened file", HostCall::status, 1, EIO,
       [] { return opened("game.dat"); }, "raised 57"},
      {"a plain file's flags are left alone", HostCall::status, 2, EIO,
       [] { return opened("game.dat"); }, "opened"},
      {"the flags of an opened device", HostCall::status, 2, EIO,
       [] { return opened("/dev/null", true); }, "raised 57"},
      {"the flags set on an opened device", HostCall::status, 3, EACCES,
       [] { return opened("/dev/null", true); }, "raised 75"},
      {"the names of an open file", HostCall::status, 2, EIO,
       [] {
         HostOpen open =
             host_open(HostPath{"game.dat", true}, HostAccess::read_only,
                       FileUse::record, OnRefusal::raise);
         std::string links = std::to_string(host_link_count(open.file));
         host_close(open.file, FileUse::record);
         return links;
       },
       "raised 57"},
      {"what a name is", HostCall::status, 1, EIO,
       [] {
         FileIdentity identity;
         return std::string(host_identity(HostPath{"game.dat", true}, &identity)
                                ? "seen"
                                : "unseen");
       },
       "unseen"},
      {"a link not held open", HostCall::status, 2, EIO,
       [] {
         return host_link_end(HostPath{"link.dat", true}).entry;
       },
       "raised 57"},
      {"a link's owner not seen", HostCall::status, 3, EIO,
       [] {
         return host_link_end(HostPath{"link.dat", true}).entry;
       },
       "raised 75"},
      {"a link's target not read", HostCall::status, 4, EIO,
       [] {
         return host_link_end(HostPath{"link.dat", true}).entry;
       },
       "raised 75"},
      {"the link followed", HostCall::open, 1, EIO,
       [] {
         return host_link_end(HostPath{"link.dat", true}).entry;
       },
       "game.dat"},
      {"the working directory unknown", HostCall::status, 1, EACCES,
       [] { return std::to_string(current_directory_depth()); }, "0"},
  };
  put_file("game.dat", "x");
  put_file("UPPER.DAT", "x");
  fs::create_symlink("game.dat", "link.dat");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_host_failures();
    fail_host_call(c.call, c.nth, c.error);
    EXPECT_EQ(result_of(c.run), c.expected);
  }
}

// A failure of the wait for a held lock ends the wait with its number at
// once, not at the deadline.
TEST_F(HostFileTest, FailedLockWaitEndsTheWait) {
  put_file("game.lck", "");
  HostOpen holder =
      host_open(HostPath{"game.lck", true}, HostAccess::read_write,
                FileUse::record, OnRefusal::raise);
  HostOpen waiter =
      host_open(HostPath{"game.lck", true}, HostAccess::read_write,
                FileUse::record, OnRefusal::raise);
  host_lock_byte(holder.file, 0, FileLock::exclusive, lock_deadline());
  clear_host_failures();
  fail_host_call(HostCall::lock, 2, EIO);
  LockDeadline deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  EXPECT_EQ(
      RAISED(host_lock_byte(waiter.file, 0, FileLock::exclusive, deadline)),
      kDeviceIoError);
  EXPECT_LT(std::chrono::steady_clock::now(), deadline);
  EXPECT_EQ(host_calls_made(HostCall::lock), 2);
  host_close(waiter.file, FileUse::record);
  host_close(holder.file, FileUse::record);
}

// A close that fails after a first failure reports nothing, and the file
// is closed all the same: host_close raises the late failure, the quiet
// close drops it, and neither leaves the descriptor open.
TEST_F(HostFileTest, QuietCloseDropsTheCloseFailure) {
  put_file("game.dat", "x");
  for (bool quietly : {false, true}) {
    SCOPED_TRACE(quietly);
    HostOpen open =
        host_open(HostPath{"game.dat", true}, HostAccess::read_write,
                  FileUse::record, OnRefusal::raise);
    const int descriptor = open.file.descriptor;
    clear_host_failures();
    fail_host_call(HostCall::close, 1, ENOSPC);
    if (quietly) {
      host_close_quietly(open.file, FileUse::record);
    } else {
      EXPECT_EQ(RAISED(host_close(open.file, FileUse::record)), kDiskFull);
    }
    clear_host_failures();
    EXPECT_EQ(open.file.descriptor, -1);
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1);
  }
}

// Holes before the end are seen on the open file, wherever they are; a
// file written whole, an empty one and one whose only gap is less than a
// block (a record written past a partial last one) have none. The file's
// position stays where it was. A file system that reports no holes shows
// none for any of them, which the test then takes as its answer.
TEST_F(HostFileTest, HolesBeforeTheEndAreSeen) {
  constexpr off_t kBlock = 64 * 1024;
  struct Case {
    const char* what;
    std::function<void(int)> make;
    bool hole;
  };
  const std::string block(static_cast<std::size_t>(kBlock), 'x');
  const Case cases[] = {
      {"empty", [](int) {}, false},
      {"written whole",
       [&](int fd) { ASSERT_EQ(::write(fd, block.data(), kBlock), kBlock); },
       false},
      {"a gap of a few bytes",
       [&](int fd) {
         ASSERT_EQ(::pwrite(fd, "LORD", 4, 0), 4);
         ASSERT_EQ(::pwrite(fd, "BRE", 3, 40), 3);
       },
       false},
      {"truncated to a larger size",
       [&](int fd) {
         ASSERT_EQ(::write(fd, block.data(), kBlock), kBlock);
         ASSERT_EQ(::ftruncate(fd, 16 * kBlock), 0);
       },
       true},
      {"a hole in the middle",
       [&](int fd) {
         ASSERT_EQ(::pwrite(fd, block.data(), kBlock, 0), kBlock);
         ASSERT_EQ(::pwrite(fd, block.data(), kBlock, 8 * kBlock), kBlock);
       },
       true},
      {"a hole first",
       [&](int fd) {
         ASSERT_EQ(::pwrite(fd, block.data(), kBlock, 8 * kBlock), kBlock);
       },
       true},
  };
  bool any_hole_seen = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("game.dat");
    const int fd = ::open("game.dat", O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    c.make(fd);
    ::fsync(fd);
    ::close(fd);
    HostOpen open = host_open(HostPath{"game.dat", true}, HostAccess::read_only,
                              FileUse::record, OnRefusal::raise);
    ::lseek(open.file.descriptor, 7, SEEK_SET);
    const off_t reported = ::lseek(open.file.descriptor, 0, SEEK_HOLE);
    ::lseek(open.file.descriptor, 7, SEEK_SET);
    const bool reports_holes =
        reported >= 0 &&
        reported < static_cast<off_t>(fs::file_size("game.dat"));
    const bool seen = host_has_hole(open.file, FileUse::record);
    EXPECT_EQ(seen, c.hole && reports_holes);
    if (!c.hole) {
      EXPECT_FALSE(seen);
    }
    any_hole_seen = any_hole_seen || seen;
    EXPECT_EQ(::lseek(open.file.descriptor, 0, SEEK_CUR), 7);
    host_close(open.file, FileUse::record);
  }
  if (!any_hole_seen) GTEST_SKIP() << "this file system reports no holes";
}

}  // namespace
}  // namespace marl
