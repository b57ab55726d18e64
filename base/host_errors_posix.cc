#include <cerrno>

#include "base/host_errors.h"
#include "errors/errors.h"

namespace marl {
namespace {

constexpr unsigned bit(HostCall call) {
  return 1u << static_cast<unsigned>(call);
}
constexpr unsigned bit(FileUse use) { return 1u << static_cast<unsigned>(use); }
constexpr unsigned kAny = 0;

// errno to the system's numbered errors. The first row that matches wins; a
// row matches the calls and uses in its masks (kAny: all). Errors that no
// row names get the number that the system gives to an unexplained refusal
// of that kind of call (other_refusal below).
struct ErrorRule {
  int error;
  unsigned calls;
  unsigned uses;
  int number;
};

constexpr ErrorRule kErrorTable[] = {
    {ENOENT, kAny, bit(FileUse::text_reading), kFileNotFound},
    {ENOENT, bit(HostCall::rename) | bit(HostCall::remove), kAny,
     kFileNotFound},
    {ENOENT, kAny, kAny, kPathNotFound},
    {ENOTDIR, kAny, kAny, kPathNotFound},
    {EACCES, kAny, kAny, kPathFileAccessError},
    {EPERM, kAny, kAny, kPathFileAccessError},
    {EISDIR, kAny, kAny, kPathFileAccessError},
    {EROFS, kAny, kAny, kPermissionDenied},
    {EWOULDBLOCK, kAny, kAny, kPermissionDenied},
    {EAGAIN, kAny, kAny, kPermissionDenied},
    {ENOLCK, kAny, kAny, kPermissionDenied},
    {ETXTBSY, kAny, kAny, kPermissionDenied},
    // No room for one more directory entry or inode.
    {ENOSPC, bit(HostCall::create), kAny, kTooManyFiles},
    {EDQUOT, bit(HostCall::create), kAny, kTooManyFiles},
    {ENOSPC, kAny, kAny, kDiskFull},
    {EDQUOT, kAny, kAny, kDiskFull},
    {EFBIG, kAny, kAny, kDiskFull},
    {EMFILE, kAny, kAny, kTooManyFiles},
    {ENFILE, kAny, kAny, kTooManyFiles},
    {ENAMETOOLONG, kAny, kAny, kBadFileName},
    {ENXIO, kAny, kAny, kDeviceUnavailable},
    {ENODEV, kAny, kAny, kDeviceUnavailable},
    {EIO, kAny, kAny, kDeviceIoError},
};

int other_refusal(HostCall call, FileUse use) {
  bool opening = call == HostCall::open || call == HostCall::create;
  bool transfer = call == HostCall::read || call == HostCall::write;
  switch (use) {
    case FileUse::text_reading:
      return opening ? kFileNotFound : kDeviceIoError;
    case FileUse::text_writing:
      return opening ? kTooManyFiles : kDeviceIoError;
    case FileUse::text_appending:
      return opening ? kPathFileAccessError : kDeviceIoError;
    case FileUse::record:
      return opening || transfer ? kPathFileAccessError : kDeviceIoError;
    case FileUse::other:
      break;
  }
  return kDeviceIoError;
}

}  // namespace

int host_error_number(int error, HostCall call, FileUse use) {
  for (const ErrorRule& rule : kErrorTable) {
    if (rule.error == error && (rule.calls == kAny || rule.calls & bit(call)) &&
        (rule.uses == kAny || rule.uses & bit(use))) {
      return rule.number;
    }
  }
  return other_refusal(call, use);
}

int missing_file_error(HostCall call, FileUse use) {
  return host_error_number(ENOENT, call, use);
}

void raise_host_error(int error, HostCall call, FileUse use,
                      const std::string& file) {
  raise_file_error(host_error_number(error, call, use), file);
}

}  // namespace marl
