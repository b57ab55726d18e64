// Who may use a file: its permission bits, owner and group, ACL and other
// extended attributes, copied from the file it replaces; and who may rename
// files in the current directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/host_call.h"
#include "base/host_file.h"
#include "base/host_walk.h"
#include "errors/errors.h"

namespace marl {
namespace {

// Where permissions and attributes are copied from: a file held open, by a
// descriptor that reads and writes nothing of it when it could not be opened
// for reading (then its attributes are read through /proc/self/fd, which
// leads to that very file).
struct AttributeSource {
  int descriptor = -1;
  bool path_only = false;

  std::string proc() const {
    return "/proc/self/fd/" + std::to_string(descriptor);
  }
  long status(struct stat* status) const { return ::fstat(descriptor, status); }
  long list(char* names, std::size_t size) const {
    return path_only ? ::listxattr(proc().c_str(), names, size)
                     : ::flistxattr(descriptor, names, size);
  }
  long get(const char* name, void* value, std::size_t size) const {
    return path_only ? ::getxattr(proc().c_str(), name, value, size)
                     : ::fgetxattr(descriptor, name, value, size);
  }
};

// A POSIX ACL as Linux keeps it in system.posix_acl_access: a 4-byte
// version, then 8-byte entries of a tag (16 bits), the permissions (16) and
// a user or group id (32), each least significant byte first.
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr std::size_t kAclHeader = 4;
constexpr std::size_t kAclEntry = 8;
constexpr unsigned kAclUserObject = 0x01;
constexpr unsigned kAclUser = 0x02;
constexpr unsigned kAclGroupObject = 0x04;
constexpr unsigned kAclGroup = 0x08;
constexpr unsigned kAclMask = 0x10;
constexpr unsigned kAclWrite = 0x02;

unsigned little_endian(const std::vector<char>& bytes, std::size_t at,
                       std::size_t size) {
  unsigned value = 0;
  for (std::size_t i = size; i > 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i - 1]);
  }
  return value;
}

// The ACL with write taken from every entry but the owner's: who may read
// stays, nobody but the owner may write.
void withhold_acl_writes(std::vector<char>& acl) {
  for (std::size_t at = kAclHeader; at + kAclEntry <= acl.size();
       at += kAclEntry) {
    if (little_endian(acl, at, 2) != kAclUserObject) {
      acl[at + 2] = static_cast<char>(acl[at + 2] & ~kAclWrite);
    }
  }
}

// Reads a list or a value whose size may change between asking and reading.
// With unsupported, a file system that keeps no attributes reads as none.
template <typename Read>
std::vector<char> read_sized(Read&& read, FileUse use, const std::string& file,
                             bool* unsupported = nullptr) {
  for (;;) {
    long size =
        host_call(HostCall::attributes, [&] { return read(nullptr, 0); });
    if (size < 0 && errno == ENOTSUP && unsupported != nullptr) {
      *unsupported = true;
      return {};
    }
    if (size < 0) raise_host_error(errno, HostCall::attributes, use, file);
    std::vector<char> bytes(static_cast<std::size_t>(size));
    if (size == 0) return bytes;
    long got = host_call(HostCall::attributes,
                         [&] { return read(bytes.data(), bytes.size()); });
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) raise_host_error(errno, HostCall::attributes, use, file);
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }
}

// Who the copy lets use the file: all whom the model lets, or (for what
// only its maker writes) the same readers and no writer but its owner.
enum class Writers { as_model, owner_alone };

// Every extended attribute, the POSIX ACL (system.posix_acl_access) among
// them. Set after the mode: the ACL carries the group bits as its mask.
void copy_extended_attributes(const AttributeSource& model,
                              const HostFile& file, FileUse use,
                              Writers writers) {
  bool unsupported = false;
  std::vector<char> names = read_sized(
      [&](char* buffer, std::size_t size) { return model.list(buffer, size); },
      use, file.path, &unsupported);
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    std::vector<char> value = read_sized(
        [&](char* buffer, std::size_t size) {
          return model.get(name, buffer, size);
        },
        use, file.path);
    if (writers == Writers::owner_alone && std::strcmp(name, kAccessAcl) == 0) {
      withhold_acl_writes(value);
    }
    if (host_call(HostCall::attributes, [&] {
          return ::fsetxattr(file.descriptor, name, value.data(), value.size(),
                             0);
        }) != 0) {
      raise_host_error(errno, HostCall::attributes, use, file.path);
    }
  }
}

// The bits a file that only its maker writes never has: those that let
// anyone but its owner write it, and the set-id and sticky bits.
constexpr mode_t kWithheldBits =
    S_IWGRP | S_IWOTH | S_ISUID | S_ISGID | S_ISVTX;

void take_access(const AttributeSource& model, const HostFile& file,
                 FileUse use, Writers writers) {
  struct stat status;
  if (host_call(HostCall::attributes, [&] { return model.status(&status); }) !=
      0) {
    raise_host_error(errno, HostCall::attributes, use, file.path);
  }
  // The owner first: changing it may clear the set-id bits again. What
  // only its maker writes stays the maker's (an owner may always write its
  // file): its group alone is given.
  const bool maker_alone = writers == Writers::owner_alone;
  const uid_t owner = maker_alone ? static_cast<uid_t>(-1) : status.st_uid;
  if (host_call(HostCall::attributes,
                [&] {
                  return ::fchown(file.descriptor, owner, status.st_gid);
                }) != 0 &&
      !maker_alone) {
    // Not ours to give away: keep our user, try the group alone.
    if (host_call(HostCall::attributes, [&] {
          return ::fchown(file.descriptor, static_cast<uid_t>(-1),
                          status.st_gid);
        }) != 0) {
      // Stays in the user's own group.
    }
  }
  const mode_t mode =
      status.st_mode & 07777 & ~(maker_alone ? kWithheldBits : 0);
  if (host_call(HostCall::attributes,
                [&] { return ::fchmod(file.descriptor, mode); }) != 0) {
    raise_host_error(errno, HostCall::attributes, use, file.path);
  }
  copy_extended_attributes(model, file, use, writers);
}

// Whether the ACL lets anyone but the owner (of uid owner) write: a named
// user other than the owner, the owning group or a named group with write,
// unless the mask takes it away.
bool acl_lets_others_write(const std::vector<char>& acl, uid_t owner) {
  bool granted = false;
  bool masked = false;
  for (std::size_t at = kAclHeader; at + kAclEntry <= acl.size();
       at += kAclEntry) {
    const unsigned tag = little_endian(acl, at, 2);
    const bool writes = (little_endian(acl, at + 2, 2) & kAclWrite) != 0;
    const unsigned id = little_endian(acl, at + 4, 4);
    if (tag == kAclMask) masked = !writes;
    if (writes && ((tag == kAclUser && id != owner) || tag == kAclGroupObject ||
                   tag == kAclGroup)) {
      granted = true;
    }
  }
  return granted && !masked;
}

}  // namespace

namespace host_walk {

void withhold_writes_from_others(int descriptor) {
  struct stat made;
  if (host_call(HostCall::status, [&] { return ::fstat(descriptor, &made); }) !=
      0) {
    return;
  }
  if ((made.st_mode & kWithheldBits) == 0) return;
  host_call(HostCall::attributes, [&] {
    return ::fchmod(descriptor, made.st_mode & 07777 & ~kWithheldBits);
  });
  // With an ACL the group bits are its mask, which now takes the write from
  // every entry but the owner's and others'. An ACL the file took from its
  // directory's default ACL loses that write itself too, so that no later
  // change of the mask gives it back.
  if ((made.st_mode & S_IWGRP) == 0) return;
  std::vector<char> acl(kAclHeader + 64 * kAclEntry);
  const long size = host_call(HostCall::attributes, [&] {
    return ::fgetxattr(descriptor, kAccessAcl, acl.data(), acl.size());
  });
  if (size <= 0) return;
  acl.resize(static_cast<std::size_t>(size));
  const std::vector<char> taken = acl;
  withhold_acl_writes(acl);
  if (acl == taken) return;
  host_call(HostCall::attributes, [&] {
    return ::fsetxattr(descriptor, kAccessAcl, acl.data(), acl.size(), 0);
  });
}

}  // namespace host_walk

bool host_others_may_rename_here() {
  struct stat here;
  if (host_call(HostCall::status, [&] { return ::stat(".", &here); }) != 0) {
    return false;  // the run fails on its first file all the same
  }
  if ((here.st_mode & S_ISVTX) != 0) return false;
  if ((here.st_mode & S_IWOTH) != 0) return true;
  // With an ACL the group bits are its mask: without their write no entry
  // but the owner's and others' writes.
  if ((here.st_mode & S_IWGRP) == 0) return false;
  // The group may write, unless it is an ACL's mask whose entries let only
  // the owner write. "." is the current directory itself: nothing can be
  // swapped in for it.
  std::vector<char> acl(kAclHeader + 64 * kAclEntry);
  long size = host_call(HostCall::attributes, [&] {
    return ::getxattr(".", kAccessAcl, acl.data(), acl.size());
  });
  if (size < 0 && errno == ERANGE) {
    size = host_call(HostCall::attributes,
                     [&] { return ::getxattr(".", kAccessAcl, nullptr, 0); });
    if (size > 0) {
      acl.resize(static_cast<std::size_t>(size));
      size = host_call(HostCall::attributes, [&] {
        return ::getxattr(".", kAccessAcl, acl.data(), acl.size());
      });
    }
  }
  // No ACL (or none to be read): the group may write.
  if (size <= 0) return true;
  acl.resize(static_cast<std::size_t>(size));
  return acl_lets_others_write(acl, here.st_uid);
}

void host_take_reading_access_of(const HostPath& model, const HostFile& file,
                                 FileUse use) {
  // The model held open, never through a link at its name: for reading
  // when it can be, else for its attributes alone.
  AttributeSource source;
  const int directory = host_walk::directory_of(model);
  const char* entry = host_walk::entry_of(model);
  long descriptor = host_walk::open_at(
      HostCall::attributes, directory, entry,
      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0 && (errno == EACCES || errno == EPERM)) {
    source.path_only = true;
    descriptor = host_walk::open_at(HostCall::attributes, directory, entry,
                                    O_PATH | O_NOFOLLOW | O_CLOEXEC);
  }
  if (descriptor < 0) {
    if (errno == ELOOP) raise_file_error(kPathFileAccessError, model.path);
    raise_host_error(errno, HostCall::attributes, use, model.path);
  }
  source.descriptor = static_cast<int>(descriptor);
  struct stat status;
  if (host_call(HostCall::attributes, [&] { return source.status(&status); }) !=
      0) {
    int error = errno;
    ::close(source.descriptor);
    raise_host_error(error, HostCall::attributes, use, model.path);
  }
  // Only a plain file is replaced, and one with other names only when it is
  // the user's own: replacing one name of it would split it.
  if (!host_walk::usable_file(status)) {
    ::close(source.descriptor);
    raise_file_error(kPathFileAccessError, model.path);
  }
  try {
    take_access(source, file, use, Writers::owner_alone);
  } catch (const RunError&) {
    ::close(source.descriptor);
    throw;
  }
  ::close(source.descriptor);
}

void host_take_access_of(const HostFile& model, const HostFile& file,
                         FileUse use) {
  take_access(AttributeSource{model.descriptor, false}, file, use,
              Writers::as_model);
}

HostFile host_create_replacement(HostPath& path, const HostFile& model,
                                 FileUse use) {
  HostFile file = host_create_fresh(path, use);
  try {
    host_take_access_of(model, file, use);
  } catch (const RunError&) {
    host_close_quietly(file, use);  // the copying's failure is reported
    host_discard(path);
    throw;
  }
  return file;
}

}  // namespace marl
