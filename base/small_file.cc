/*
 * Reads a small file whole into memory, or replaces one whole, and hands failures back as values
 * instead of raising them. Both functions work through real_host_system() and keep each open
 * descriptor in a Descriptor, so an early return releases it. Reading checks the opened file's
 * kind, owner and size before taking any bytes. Replacing fills a fresh file and renames it over
 * the name only once write, sync and close have succeeded.
 */
#include "base/small_file.h"

#include <fcntl.h>

#include <chrono>
#include <string>

#include "base/host_errors.h"
#include "base/host_file.h"
#include "base/host_system.h"

namespace marl {
namespace {

// A descriptor that closes itself, reporting nothing.
struct Descriptor {
  // -1 means nothing is held; code that closes the descriptor itself must set this back, or the
  // destructor releases the number a second time.
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) real_host_system().release(fd);
  }
};

SmallFileRead failed_read(int number, const char* name,
                          std::string reason = {}) {
  SmallFileRead read;
  read.outcome = SmallFileOutcome::failed;
  read.error = RunError{number, current_step(), name, std::move(reason)};
  return read;
}

}  // namespace

SmallFileRead read_small_file(const char* name, std::size_t limit,
                              SmallFileOwner owner) {
  HostSystem& system = real_host_system();
  Descriptor file;
  // O_NONBLOCK: a FIFO planted under the name opens without a writer, and
  // is then refused as no plain file.
  const HostResult opened = system.open(
      AT_FDCWD, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (opened.failed()) {
    // A default SmallFileRead already says missing, so only ENOENT counts as absence; other errors
    // are failures.
    if (opened.error == ENOENT) return SmallFileRead{};
    // O_NOFOLLOW makes the open fail with ELOOP when the name itself is a symbolic link.
    if (opened.error == ELOOP) {
      return failed_read(kPathFileAccessError, name, "a symbolic link");
    }
    return failed_read(
        host_error_number(opened.error, HostCall::open, FileUse::text_reading),
        name);
  }
  file.fd = static_cast<int>(opened.value);
  struct stat status;
  const HostResult stated = system.status(file.fd, &status);
  if (stated.failed()) {
    return failed_read(host_error_number(stated.error, HostCall::status,
                                         FileUse::text_reading),
                       name);
  }
  if (!S_ISREG(status.st_mode)) {
    return failed_read(kPathFileAccessError, name, "not a plain file");
  }
  if (owner == SmallFileOwner::user_or_root) {
    HostFile held;
    // Lent for the check only: file stays the owner, so the number is taken out of held again
    // before any return.
    held.descriptor = file.fd;
    const bool trusted = host_owned_by_user_or_root(held);
    held.descriptor = -1;
    if (!trusted) {
      SmallFileRead read = failed_read(kPathFileAccessError, name);
      explain_foreign_owner(file.fd, read.error);
      return read;
    }
  }
  if (static_cast<uint64_t>(status.st_size) > limit) {
    return failed_read(kPathFileAccessError, name,
                       "larger than " + std::to_string(limit) + " bytes");
  }
  SmallFileRead read;
  read.outcome = SmallFileOutcome::read;
  // One byte more than the limit: a file that grew since its status is
  // caught too.
  read.bytes.resize(limit + 1);
  std::size_t got = 0;
  // A read may return less than asked, so it repeats until end of file or a full buffer. With
  // limit 100 the buffer is 101: a file of 100 bytes ends with got 100 and passes, a longer one
  // reaches 101 and is refused below.
  while (got < read.bytes.size()) {
    const HostResult part =
        system.read(file.fd, read.bytes.data() + got, read.bytes.size() - got);
    if (part.failed()) {
      if (part.error == EINTR) continue;
      return failed_read(
          host_error_number(part.error, HostCall::read, FileUse::text_reading),
          name);
    }
    if (part.value == 0) break;
    got += static_cast<std::size_t>(part.value);
  }
  if (got > limit) {
    return failed_read(kPathFileAccessError, name,
                       "larger than " + std::to_string(limit) + " bytes");
  }
  read.bytes.resize(got);
  return read;
}

int replace_small_file(const char* name, const std::string& bytes) {
  HostSystem& system = real_host_system();
  const auto number = [](const HostResult& result, HostCall call) {
    return host_error_number(result.error, call, FileUse::text_writing);
  };
  // A fresh name of its own: the name, a dot and a number from the clock,
  // made exclusively; another is tried while one is taken.
  std::string fresh;
  Descriptor file;
  // Adding attempt varies the number even if the clock has not moved between tries.
  for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
    const auto tick =
        std::chrono::steady_clock::now().time_since_epoch().count();
    fresh =
        std::string(name) + "." + std::to_string((tick + attempt) % 1000000);
    const HostResult made = system.create(
        AT_FDCWD, fresh.c_str(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (made.failed()) {
      // Only a taken name is worth another try; nothing has been made yet, so there is nothing to
      // remove.
      if (made.error == EEXIST) continue;
      return number(made, HostCall::create);
    }
    file.fd = static_cast<int>(made.value);
  }
  if (file.fd < 0) return kPathFileAccessError;
  // Used only once the fresh file is ours, so it never removes another's; a failed removal does
  // not hide the first error.
  const auto give_up = [&](int error) {
    system.remove(AT_FDCWD, fresh.c_str());
    return error;
  };
  std::size_t put = 0;
  while (put < bytes.size()) {
    const HostResult part =
        system.write(file.fd, bytes.data() + put, bytes.size() - put);
    if (part.failed()) {
      if (part.error == EINTR) continue;
      return give_up(number(part, HostCall::write));
    }
    // A write that takes nothing would repeat this loop forever, so it counts as a full disk.
    if (part.value == 0) return give_up(kDiskFull);
    put += static_cast<std::size_t>(part.value);
  }
  // Synced before the rename, so that the name does not come to stand for contents that have yet
  // to reach the disk.
  const HostResult synced = system.sync(file.fd);
  if (synced.failed()) return give_up(number(synced, HostCall::sync));
  const HostResult closed = system.close(file.fd);
  // Cleared even when the close failed, so the destructor does not release the number again.
  file.fd = -1;
  if (closed.failed()) return give_up(number(closed, HostCall::close));
  const HostResult renamed =
      system.rename(AT_FDCWD, fresh.c_str(), AT_FDCWD, name);
  if (renamed.failed()) return give_up(number(renamed, HostCall::rename));
  Descriptor directory;
  const HostResult here =
      system.open(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  // The new contents already stand under name, so a failure to open or sync the directory leaves
  // the result at 0.
  if (!here.failed()) {
    directory.fd = static_cast<int>(here.value);
    system.sync(directory.fd);
  }
  return 0;
}

}  // namespace marl
