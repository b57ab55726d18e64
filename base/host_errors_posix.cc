/*
 * Translates errno values into the system's error numbers and words the reasons for permission
 * refusals. Every number comes from host_error_number, which scans a constant table and falls back
 * on the kind of call and use; missing_file_error and raise_host_error both go through it, so they
 * cannot disagree. The two explain functions stand apart from the table: they compare a file's
 * status with the effective user and fill in a RunError that the caller already holds, without
 * raising it.
 */
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/host_errors.h"
#include "errors/errors.h"

namespace marl {
namespace {

constexpr unsigned bit(HostCall call) {
  return 1u << static_cast<unsigned>(call);
}
constexpr unsigned bit(FileUse use) { return 1u << static_cast<unsigned>(use); }
// Cannot be mistaken for a real mask, since bit() yields at least 1.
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

// Narrow rows must stay above the general rows for the same code. ENOSPC from a create stops at
// kTooManyFiles, while from a write it passes that row and reaches kDiskFull.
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

// The user's or group's name, or its number when the system has none.
std::string user_name(uid_t uid) {
  // The entry lives in storage that the next lookup may overwrite, so the name is copied into the
  // returned string at once.
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// Whether the process has gid as its group or one of its groups.
bool in_group(gid_t gid) {
  // Asked separately because getgroups need not list the effective group.
  if (::getegid() == gid) return true;
  // A size of 0 only asks how many groups there are, to size the vector.
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // A failure gives -1, so the loop does not run and the answer is false.
  const int held = ::getgroups(count, groups.data());
  for (int i = 0; i < held; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  }
  return false;
}

// For example, EINVAL has no row: a read gives kPathFileAccessError for a record file but
// kDeviceIoError for a text file.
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

bool explain_write_refusal(int descriptor, const char* entry, RunError& error) {
  struct stat status;
  // An empty entry needs AT_EMPTY_PATH to mean the descriptor itself; a named link is judged by
  // its own status, not its target's.
  if (::fstatat(descriptor, entry, &status,
                *entry == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  const uid_t user = ::geteuid();
  // Permission bits do not stop root from writing, so they cannot explain its refusal.
  if (user == 0) return false;
  const bool owner = status.st_uid == user;
  const bool member = !owner && in_group(status.st_gid);
  // Only one class counts, the owner's before the group's before the others', as in the kernel's
  // check. With mode 0575 the owner is refused even though the group may write.
  const mode_t bit = owner ? S_IWUSR : member ? S_IWGRP : S_IWOTH;
  if ((status.st_mode & bit) != 0) return false;
  const std::string name = user_name(user);
  error.reason = "not writable by " + name;
  if (owner) {
    // Relies on the caller having set error.file; an empty one becomes the current directory.
    error.fix = "chmod u+w " + (error.file.empty() ? "." : error.file);
  } else if (!member && (status.st_mode & S_IWGRP) != 0) {
    error.fix = "add " + name + " to group " + group_name(status.st_gid);
  }
  return true;
}

void explain_foreign_owner(int descriptor, RunError& error) {
  struct stat status;
  // Without a status, error stays as it was.
  if (::fstat(descriptor, &status) != 0) return;
  const uid_t user = ::geteuid();
  // For root the middle part is empty, so that root is not named twice.
  error.reason = "belongs to " + user_name(status.st_uid) + ", not to " +
                 (user == 0 ? std::string() : user_name(user) + " or ") +
                 "root";
}

}  // namespace marl
