/*
 * Checks how errno values become the system's error numbers, with tables of cases run through
 * host_error_number and missing_file_error. Neither function touches a file or keeps state, so the
 * cases are independent and their order does not matter. An expected number comes from the first
 * matching rule, or from the fallback by use when no rule names the errno.
 */
#include "base/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "errors/errors.h"

namespace marl {
namespace {

// The host's errno values and the system's error numbers.
TEST(HostErrorNumber, FollowsTheHostMapping) {
  struct Case {
    int error;
    HostCall call;
    FileUse use;
    int number;
  };
  // Several cases pin the order of the rules. ENOSPC in a create must meet its own row before the
  // general one, or the text_appending case would give kDiskFull instead of kTooManyFiles. EINVAL
  // has no row: the fallback counts a write as an access error for record, but as kDeviceIoError
  // for text_writing.
  const Case cases[] = {
      {ENOENT, HostCall::open, FileUse::text_reading, kFileNotFound},
      {ENOENT, HostCall::create, FileUse::record, kPathNotFound},
      {ENOTDIR, HostCall::open, FileUse::text_reading, kPathNotFound},
      {EACCES, HostCall::open, FileUse::text_writing, kPathFileAccessError},
      {EPERM, HostCall::write, FileUse::record, kPathFileAccessError},
      {EISDIR, HostCall::open, FileUse::text_reading, kPathFileAccessError},
      {EROFS, HostCall::open, FileUse::text_writing, kPermissionDenied},
      {EWOULDBLOCK, HostCall::lock, FileUse::record, kPermissionDenied},
      {ENOSPC, HostCall::write, FileUse::text_writing, kDiskFull},
      {EDQUOT, HostCall::close, FileUse::text_writing, kDiskFull},
      {EFBIG, HostCall::write, FileUse::record, kDiskFull},
      {ENOSPC, HostCall::create, FileUse::text_appending, kTooManyFiles},
      {EMFILE, HostCall::open, FileUse::text_reading, kTooManyFiles},
      {ENFILE, HostCall::open, FileUse::record, kTooManyFiles},
      {ENAMETOOLONG, HostCall::open, FileUse::record, kBadFileName},
      {ENXIO, HostCall::open, FileUse::text_writing, kDeviceUnavailable},
      {ENODEV, HostCall::open, FileUse::text_reading, kDeviceUnavailable},
      {EIO, HostCall::read, FileUse::record, kDeviceIoError},
      // Refusals the host does not explain, by what the open was for.
      {ELOOP, HostCall::open, FileUse::text_reading, kFileNotFound},
      {ELOOP, HostCall::open, FileUse::text_writing, kTooManyFiles},
      {ELOOP, HostCall::open, FileUse::text_appending, kPathFileAccessError},
      {ELOOP, HostCall::open, FileUse::record, kPathFileAccessError},
      {EINVAL, HostCall::write, FileUse::record, kPathFileAccessError},
      {EINVAL, HostCall::write, FileUse::text_writing, kDeviceIoError},
      {ENOENT, HostCall::rename, FileUse::other, kFileNotFound},
  };
  // EXPECT_EQ does not end the test, so one run reports every case that fails.
  for (const Case& c : cases) {
    EXPECT_EQ(host_error_number(c.error, c.call, c.use), c.number)
        << "errno " << c.error;
  }
}

// A name that is not there, by what the call was made for.
TEST(HostErrorNumber, MissingFile) {
  // No errno here: missing_file_error supplies ENOENT itself.
  struct Case {
    HostCall call;
    FileUse use;
    int number;
  };
  // Reading matches the first ENOENT row, remove and rename the second; the other opens fall
  // through to kPathNotFound.
  const Case cases[] = {
      {HostCall::open, FileUse::text_reading, kFileNotFound},
      {HostCall::open, FileUse::text_writing, kPathNotFound},
      {HostCall::open, FileUse::text_appending, kPathNotFound},
      {HostCall::open, FileUse::record, kPathNotFound},
      {HostCall::remove, FileUse::other, kFileNotFound},
      {HostCall::rename, FileUse::other, kFileNotFound},
  };
  // Scoped enums do not print by themselves, hence the casts below; a failing remove case shows
  // call 11 use 4, the enumerators' positions.
  for (const Case& c : cases) {
    EXPECT_EQ(missing_file_error(c.call, c.use), c.number)
        << "call " << static_cast<int>(c.call) << " use "
        << static_cast<int>(c.use);
  }
}

}  // namespace
}  // namespace marl
