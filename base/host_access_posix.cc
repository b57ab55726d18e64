// Who may use a file: its permission bits, owner and group, ACL and other
// extended attributes, copied from the file it replaces; and who may rename
// files in the current directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/host_file.h"
#include "base/host_system.h"
#include "base/host_walk.h"
#include "errors/errors.h"

namespace marl {
namespace {

// Where permissions and attributes are copied from: a file held open, by a
// descriptor that reads and writes nothing of it when it could not be opened
// for reading (HostSystem then reads its attributes all the same).
struct AttributeSource {
  int descriptor = -1;

  long status(struct stat* status) const {
    return host_walk::with_errno(
        host_system().access_status(descriptor, status));
  }
  long list(char* names, std::size_t size) const {
    return host_walk::with_errno(
        host_system().list_attributes(descriptor, names, size));
  }
  long get(const char* name, void* value, std::size_t size) const {
    return host_walk::with_errno(
        host_system().get_attribute(descriptor, name, value, size));
  }
};

// A POSIX ACL as Linux keeps it in system.posix_acl_access: a 4-byte
// version, then 8-byte entries of a tag (16 bits), the permissions (16) and
// a user or group id (32), each least significant byte first.
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";
constexpr uint32_t kAclVersion = 2;
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04,
                   kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr uint16_t kWrite = 2, kReadWrite = 6;
constexpr uint32_t kNoId = 0xFFFFFFFF;

struct AclEntry {
  uint16_t tag;
  uint16_t permissions;
  uint32_t id;
};

uint32_t little_endian(const char* bytes, int length) {
  uint32_t value = 0;
  for (int i = length - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return value;
}

void put_little_endian(std::vector<char>& bytes, uint32_t value, int length) {
  for (int i = 0; i < length; ++i) {
    bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

// The entries of an ACL; those of the mode bits when it has none (or one
// this code does not know).
std::vector<AclEntry> acl_entries(const std::vector<char>& acl, mode_t mode) {
  std::vector<AclEntry> entries;
  if (acl.size() >= 4 && (acl.size() - 4) % 8 == 0 &&
      little_endian(acl.data(), 4) == kAclVersion) {
    for (std::size_t at = 4; at < acl.size(); at += 8) {
      entries.push_back(
          AclEntry{static_cast<uint16_t>(little_endian(&acl[at], 2)),
                   static_cast<uint16_t>(little_endian(&acl[at + 2], 2)),
                   little_endian(&acl[at + 4], 4)});
    }
    return entries;
  }
  return {{kUserObj, static_cast<uint16_t>((mode >> 6) & 7), kNoId},
          {kGroupObj, static_cast<uint16_t>((mode >> 3) & 7), kNoId},
          {kOther, static_cast<uint16_t>(mode & 7), kNoId}};
}

// An attribute's value, empty when there is none (or it cannot be read).
// descriptor may only look, or be AT_FDCWD.
std::vector<char> attribute_of(int descriptor, const char* name) {
  const AttributeSource source{descriptor};
  for (int attempt = 0; attempt < 4; ++attempt) {
    long size = source.get(name, nullptr, 0);
    if (size <= 0) return {};
    std::vector<char> value(static_cast<std::size_t>(size));
    long got = source.get(name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return {};
  }
  return {};
}

// The ACL with write taken from every entry but the owner's: who may read
// stays, nobody but the owner may write.
void withhold_acl_writes(std::vector<char>& acl) {
  for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
    if (little_endian(&acl[at], 2) != kUserObj) {
      acl[at + 2] = static_cast<char>(acl[at + 2] & ~kWrite);
    }
  }
}

// Reads a list or a value whose size may change between asking and reading.
// With unsupported, a file system that keeps no attributes reads as none.
template <typename Read>
std::vector<char> read_sized(Read&& read, FileUse use, const std::string& file,
                             bool* unsupported = nullptr) {
  for (;;) {
    long size = read(nullptr, 0);
    if (size < 0 && errno == ENOTSUP && unsupported != nullptr) {
      *unsupported = true;
      return {};
    }
    if (size < 0) raise_host_error(errno, HostCall::attributes, use, file);
    std::vector<char> bytes(static_cast<std::size_t>(size));
    if (size == 0) return bytes;
    long got = read(bytes.data(), bytes.size());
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
    if (const HostResult set = host_system().set_attribute(
            file.descriptor, name, value.data(), value.size());
        set.failed()) {
      raise_host_error(set.error, HostCall::attributes, use, file.path);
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
  if (model.status(&status) != 0) {
    raise_host_error(errno, HostCall::attributes, use, file.path);
  }
  // The owner first: changing it may clear the set-id bits again. What
  // only its maker writes stays the maker's (an owner may always write its
  // file): its group alone is given.
  const bool maker_alone = writers == Writers::owner_alone;
  const uid_t owner = maker_alone ? static_cast<uid_t>(-1) : status.st_uid;
  HostSystem& system = host_system();
  if (system.change_owner(file.descriptor, owner, status.st_gid).failed() &&
      !maker_alone) {
    // Not ours to give away: keep our user, try the group alone. A refusal
    // leaves it in the user's own group.
    system.change_owner(file.descriptor, static_cast<uid_t>(-1), status.st_gid);
  }
  const mode_t mode =
      status.st_mode & 07777 & ~(maker_alone ? kWithheldBits : 0);
  if (const HostResult changed = system.change_mode(file.descriptor, mode);
      changed.failed()) {
    raise_host_error(changed.error, HostCall::attributes, use, file.path);
  }
  copy_extended_attributes(model, file, use, writers);
}

// Whether the ACL lets anyone but the owner (of uid owner) write: a named
// user other than the owner, the owning group or a named group with write,
// unless the mask takes it away.
bool acl_lets_others_write(const std::vector<char>& acl, uid_t owner) {
  bool granted = false;
  bool masked = false;
  for (const AclEntry& entry : acl_entries(acl, 0)) {
    const bool writes = (entry.permissions & kWrite) != 0;
    if (entry.tag == kMask) masked = !writes;
    if (writes && ((entry.tag == kUser && entry.id != owner) ||
                   entry.tag == kGroupObj || entry.tag == kGroup)) {
      granted = true;
    }
  }
  return granted && !masked;
}

}  // namespace

namespace host_walk {

void withhold_writes_from_others(int descriptor) {
  struct stat made;
  if (host_walk::status_of(descriptor, &made) != 0) {
    return;
  }
  if ((made.st_mode & kWithheldBits) == 0) return;
  host_system().change_mode(descriptor, made.st_mode & 07777 & ~kWithheldBits);
  // With an ACL the group bits are its mask, which now takes the write from
  // every entry but the owner's and others'. An ACL the file took from its
  // directory's default ACL loses that write itself too, so that no later
  // change of the mask gives it back.
  if ((made.st_mode & S_IWGRP) == 0) return;
  std::vector<char> acl = attribute_of(descriptor, kAccessAcl);
  if (acl.empty()) return;
  const std::vector<char> taken = acl;
  withhold_acl_writes(acl);
  if (acl == taken) return;
  host_system().set_attribute(descriptor, kAccessAcl, acl.data(), acl.size());
}

}  // namespace host_walk

bool host_others_may_rename_here() {
  struct stat here;
  if (host_walk::status_at(AT_FDCWD, ".", 0, &here) != 0) {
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
  const std::vector<char> acl = attribute_of(AT_FDCWD, kAccessAcl);
  // No ACL (or none to be read): the group may write.
  if (acl.empty()) return true;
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
    descriptor = host_walk::open_at(HostCall::attributes, directory, entry,
                                    O_PATH | O_NOFOLLOW | O_CLOEXEC);
  }
  if (descriptor < 0) {
    if (errno == ELOOP) raise_file_error(kPathFileAccessError, model.path);
    raise_host_error(errno, HostCall::attributes, use, model.path);
  }
  const host_walk::Held held(descriptor);
  source.descriptor = held.fd();
  struct stat status;
  if (source.status(&status) != 0) {
    raise_host_error(errno, HostCall::attributes, use, model.path);
  }
  // Only a plain file is replaced, and one with other names only when it is
  // the user's own: replacing one name of it would split it.
  if (!host_walk::usable_file(status)) {
    raise_file_error(kPathFileAccessError, model.path);
  }
  take_access(source, file, use, Writers::owner_alone);
}

void host_take_access_of(const HostFile& model, const HostFile& file,
                         FileUse use) {
  take_access(AttributeSource{model.descriptor}, file, use, Writers::as_model);
}

HostFile host_create_replacement(HostPath& path, const HostFile& model,
                                 FileUse use) {
  HostFile file = host_create_fresh(path, use);
  // Until it has the model's access the new file is taken back on any way
  // out; the copying's failure is the one reported.
  struct TakenBack {
    HostFile& file;
    const HostPath& path;
    FileUse use;
    bool kept = false;
    ~TakenBack() {
      if (kept) return;
      host_close_quietly(file, use);
      host_discard(path);
    }
  } taken_back{file, path, use};
  host_take_access_of(model, file, use);
  taken_back.kept = true;
  return file;
}

// The lock file's access: read and write for whoever may write the file it
// guards, nothing for anyone else, since a reader holding the shared lock
// would keep every writer waiting.

namespace host_walk {

LockAccess lock_access_of(const struct stat& guarded,
                          const std::vector<char>& guarded_acl,
                          uid_t lock_owner, gid_t lock_group) {
  const std::vector<AclEntry> entries =
      acl_entries(guarded_acl, guarded.st_mode);
  uint16_t mask = 7;
  for (const AclEntry& entry : entries) {
    if (entry.tag == kMask) mask = entry.permissions;
  }
  // Read and write for an entry that may write (through the mask, for the
  // group class), nothing otherwise.
  auto may_write = [](uint16_t permissions) {
    return (permissions & kWrite) != 0 ? kReadWrite : uint16_t{0};
  };
  std::vector<AclEntry> given;
  uint16_t group_class = 0;
  uint16_t group_obj = 0;
  uint16_t other = 0;
  for (const AclEntry& entry : entries) {
    const uint16_t masked = may_write(entry.permissions & mask);
    switch (entry.tag) {
      case kUser:
      case kGroup:
        // An entry naming the guarded file's owner never applies to it
        // (its owner bits do); the owner's own entry is made below.
        if (entry.tag == kUser && entry.id == guarded.st_uid) break;
        if (masked != 0) {
          given.push_back({entry.tag, masked, entry.id});
          group_class |= masked;
        }
        break;
      case kGroupObj:
        group_obj = masked;
        group_class |= masked;
        break;
      case kOther:
        other = may_write(entry.permissions);
        break;
      default:
        break;
    }
  }
  // The guarded file's owner, when it may write it and is not the lock
  // file's owner (a node made the lock file), gets an entry of its own.
  const bool owner_writes = (guarded.st_mode & S_IWUSR) != 0;
  if (owner_writes && guarded.st_uid != lock_owner && guarded.st_uid != 0) {
    given.push_back({kUser, kReadWrite, static_cast<uint32_t>(guarded.st_uid)});
    group_class |= kReadWrite;
  }
  // A lock file that could not be given the guarded file's group (its
  // maker is no member) gives that group's access by an entry of its own,
  // and none to the group it has.
  if (lock_group != guarded.st_gid) {
    if (group_obj != 0) {
      const auto named =
          std::find_if(given.begin(), given.end(), [&](const AclEntry& entry) {
            return entry.tag == kGroup && entry.id == guarded.st_gid;
          });
      if (named == given.end()) {
        given.push_back(
            {kGroup, group_obj, static_cast<uint32_t>(guarded.st_gid)});
      } else {
        named->permissions |= group_obj;
      }
    }
    group_obj = 0;
  }
  LockAccess access;
  access.group = lock_group;
  const mode_t group_bits = given.empty() ? group_obj : group_class;
  access.mode = S_IRUSR | S_IWUSR | (group_bits << 3) | other;
  access.mode_without_acl = S_IRUSR | S_IWUSR | (group_obj << 3) | other;
  if (given.empty()) return access;
  // Entries in the kernel's order: by tag, then by id.
  given.push_back({kUserObj, kReadWrite, kNoId});
  given.push_back({kGroupObj, group_obj, kNoId});
  given.push_back({kMask, group_class, kNoId});
  given.push_back({kOther, other, kNoId});
  std::sort(given.begin(), given.end(),
            [](const AclEntry& a, const AclEntry& b) {
              return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
            });
  put_little_endian(access.acl, kAclVersion, 4);
  for (const AclEntry& entry : given) {
    put_little_endian(access.acl, entry.tag, 2);
    put_little_endian(access.acl, entry.permissions, 2);
    put_little_endian(access.acl, entry.id, 4);
  }
  return access;
}

void give_lock_access(int lock, const struct stat& guarded,
                      const std::vector<char>& guarded_acl,
                      const struct stat& now) {
  // The group first (a change of group may clear mode bits), then the
  // mode whatever the umask, then the ACL, which sets the group class's
  // bits itself. Nothing is raised: a lock file that keeps its access
  // still works for its maker, and its owner's next run tries again.
  HostSystem& system = host_system();
  gid_t group = now.st_gid;
  if (group != guarded.st_gid &&
      !system.change_owner(lock, static_cast<uid_t>(-1), guarded.st_gid)
           .failed()) {
    group = guarded.st_gid;
  }
  const LockAccess access =
      lock_access_of(guarded, guarded_acl, now.st_uid, group);
  if (group == now.st_gid && (now.st_mode & 07777) == access.mode &&
      attribute_of(lock, kAccessAcl) == access.acl) {
    return;  // in line already
  }
  if (access.acl.empty()) system.remove_attribute(lock, kAccessAcl);
  system.change_mode(lock, access.mode);
  if (!access.acl.empty() &&
      system
          .set_attribute(lock, kAccessAcl, access.acl.data(), access.acl.size())
          .failed()) {
    // No ACL to be had: the named entries' access must not go to the whole
    // group by the mode bits.
    system.change_mode(lock, access.mode_without_acl);
  }
}

void give_new_lock_access(int lock, const HostPath& guarded) {
  struct stat status;
  std::vector<char> acl;
  const long model =
      host_walk::open_at(HostCall::status, directory_of(guarded),
                         entry_of(guarded), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  bool from_guarded = false;
  if (model >= 0) {
    const Held held(model);
    const int descriptor = held.fd();
    if (host_walk::status_of(descriptor, &status) == 0 &&
        S_ISREG(status.st_mode)) {
      from_guarded = true;
      acl = attribute_of(descriptor, kAccessAcl);
    }
  }
  if (!from_guarded) {
    // No register yet (or one at the end of a link, whose own access is
    // given once it is open): the access the directory gives a new
    // register, by its default ACL or else by its group and mode bits.
    const int directory = directory_of(guarded);
    if (host_walk::status_at(directory, "", AT_EMPTY_PATH, &status) != 0) {
      return;
    }
    acl = attribute_of(directory, kDefaultAcl);
    status.st_uid = ::geteuid();  // the register's maker, as the lock's
  }
  struct stat made;
  if (host_walk::status_of(lock, &made) != 0) {
    return;
  }
  give_lock_access(lock, status, acl, made);
}

}  // namespace host_walk

void host_match_lock_access(const HostFile& lock, const HostFile& guarded) {
  struct stat now;
  struct stat model;
  const uid_t user = ::geteuid();
  // Only its owner (or root) may change who may use it.
  if (host_walk::status_of(lock.descriptor, &now) != 0 ||
      (now.st_uid != user && user != 0) ||
      host_walk::status_of(guarded.descriptor, &model) != 0) {
    return;
  }
  host_walk::give_lock_access(lock.descriptor, model,
                              attribute_of(guarded.descriptor, kAccessAcl),
                              now);
}

}  // namespace marl
