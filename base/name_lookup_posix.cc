// Names: each part of a path matched without regard to case against the
// entries of its directory, the path walked one directory at a time, and
// symbolic links followed only under the ownership rule; and what the
// *_posix.cc files share (host_walk.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/host_file.h"
#include "base/host_system.h"
#include "base/host_walk.h"
#include "errors/errors.h"

namespace marl {

HostDirectory::~HostDirectory() {
  if (descriptor >= 0) host_system().release(descriptor);
}

void host_walk::Held::close() {
  if (fd_ >= 0) host_system().release(std::exchange(fd_, -1));
}

namespace {

using Directory = std::shared_ptr<const HostDirectory>;

// As many links in a row as the kernel follows.
constexpr int kMaxLinks = 40;

int descriptor_of(const Directory& directory) {
  return directory ? directory->descriptor : AT_FDCWD;
}

// An O_PATH descriptor of name in the directory at, never following a link
// at name itself; -1 with errno on failure.
long open_path(int at, const char* name, int flags) {
  long descriptor;
  do {
    descriptor = host_walk::with_errno(
        host_system().look(at, name, O_NOFOLLOW | O_CLOEXEC | flags));
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

Directory hold(long descriptor) {
  return std::make_shared<const HostDirectory>(static_cast<int>(descriptor));
}

// Whether something has the name in directory (a link counts as itself).
bool entry_exists(int directory, const std::string& name) {
  struct stat status;
  return host_walk::status_at(directory, name.c_str(), AT_SYMLINK_NOFOLLOW,
                              &status) == 0;
}

// The entry of directory whose upper-case form is part: the one spelt in
// upper case if there is one, else the lowest in byte order; whether it
// exists. When the directory cannot be listed, part itself (the open then
// decides).
struct Match {
  std::string name;
  bool exists = false;
};
Match matching_entry(int directory, const Text& part) {
  // The upper-case spelling wins anyway: a board directory of thousands of
  // files is listed only when it is not there.
  if (entry_exists(directory, part)) return {part, true};
  std::optional<std::string> best;
  host_walk::list_directory(directory, [&](const char* entry) {
    const std::string name = entry;
    if (name == "." || name == ".." || upper_case(name) != part) return true;
    if (name == part) {
      best = name;
      return false;
    }
    if (!best || name < *best) best = name;
    return true;
  });
  if (!best) return {part, false};
  return {*best, true};
}

[[noreturn]] void refuse(const std::string& shown) {
  raise_file_error(kPathFileAccessError, shown);
}

// The owners of the links a walk followed, when the walk keeps them (the
// walk of -C DIR, for root's further check).
using LinkOwners = std::vector<uid_t>;

// The target of the symbolic link name in directory, read from the link
// itself held open, after its owner passed the rule: the user running marl,
// root, or the directory's owner; that owner is added to owners when
// given (the walk of -C DIR). Within the door directory the directory's
// owner must be the door directory's too: a node that made a bulletin
// directory there would otherwise lead root's or the board's compile to
// any file they may write. False when name is no link (any more).
bool link_target(const Directory& directory, const std::string& name,
                 const std::string& shown, std::string* target,
                 LinkOwners* owners = nullptr) {
  long link = open_path(descriptor_of(directory), name.c_str(), 0);
  if (link < 0) {
    if (errno == ENOENT) return false;
    raise_host_error(errno, HostCall::open, FileUse::other, shown);
  }
  const host_walk::Held held(link);
  const int fd = held.fd();
  struct stat status;
  struct stat holder;
  if (host_walk::status_of(fd, &status) != 0) {
    refuse(shown);
  }
  if (!S_ISLNK(status.st_mode)) return false;
  const uid_t user = ::geteuid();
  if (status.st_uid != user && status.st_uid != 0) {
    if (host_walk::status_at(descriptor_of(directory), "", AT_EMPTY_PATH,
                             &holder) != 0 ||
        holder.st_uid != status.st_uid) {
      refuse(shown);
    }
    struct stat door_directory;
    if (owners == nullptr &&
        (host_walk::status_at(AT_FDCWD, ".", 0, &door_directory) != 0 ||
         door_directory.st_uid != status.st_uid)) {
      refuse(shown);
    }
  }
  std::vector<char> bytes(static_cast<std::size_t>(status.st_size) + 256);
  long length = host_walk::with_errno(
      host_system().read_link(fd, bytes.data(), bytes.size()));
  if (length <= 0 || static_cast<std::size_t>(length) == bytes.size()) {
    refuse(shown);
  }
  target->assign(bytes.data(), static_cast<std::size_t>(length));
  if (owners != nullptr) owners->push_back(status.st_uid);
  return true;
}

void walk(Directory& directory, const std::string& target, int& links,
          const std::string& shown, LinkOwners* owners = nullptr);

// The directory "/" or ".." from directory, held open.
Directory step_to(const Directory& directory, const char* name,
                  const std::string& shown) {
  long next = open_path(descriptor_of(directory), name, O_DIRECTORY);
  if (next < 0) raise_host_error(errno, HostCall::open, FileUse::other, shown);
  return hold(next);
}

// Moves directory into its subdirectory name (spelt exactly), following a
// link there under the rule. 76 when there is no such directory.
void descend(Directory& directory, const std::string& name, int& links,
             const std::string& shown, LinkOwners* owners = nullptr) {
  for (;;) {
    long sub = open_path(descriptor_of(directory), name.c_str(), O_DIRECTORY);
    if (sub >= 0) {
      directory = hold(sub);
      return;
    }
    if (errno == ENOENT) raise_file_error(kPathNotFound, shown);
    if (errno != ENOTDIR && errno != ELOOP) {
      raise_host_error(errno, HostCall::open, FileUse::other, shown);
    }
    std::string target;
    if (++links > kMaxLinks) refuse(shown);
    if (!link_target(directory, name, shown, &target, owners)) {
      // A file where a directory belongs; or the link was replaced since
      // (by a directory, another link, or nothing), and the name is looked
      // at again (so many times at most as links are followed).
      struct stat status;
      if (host_walk::status_at(descriptor_of(directory), name.c_str(),
                               AT_SYMLINK_NOFOLLOW, &status) == 0 &&
          !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode)) {
        raise_file_error(kPathNotFound, shown);
      }
      continue;
    }
    walk(directory, target, links, shown, owners);
    return;
  }
}

// Walks directory along target (a link's target: a path spelt exactly,
// absolute or relative to directory) to the directory it names.
void walk(Directory& directory, const std::string& target, int& links,
          const std::string& shown, LinkOwners* owners) {
  if (!target.empty() && target[0] == '/') {
    directory = step_to(directory, "/", shown);
  }
  std::size_t at = 0;
  while (at <= target.size()) {
    std::size_t slash = target.find('/', at);
    if (slash == std::string::npos) slash = target.size();
    const std::string part = target.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      directory = step_to(directory, "..", shown);
      continue;
    }
    descend(directory, part, links, shown, owners);
  }
}

}  // namespace

namespace host_walk {

int directory_of(const HostPath& path) { return descriptor_of(path.directory); }

const char* entry_of(const HostPath& path) {
  return path.entry.empty() ? path.path.c_str() : path.entry.c_str();
}

std::string shown_directory_of(const HostPath& path) {
  const std::size_t slash = path.path.rfind('/');
  return slash == std::string::npos ? std::string()
                                    : path.path.substr(0, slash + 1);
}

long open_at(HostCall call, int directory, const char* name, int flags,
             mode_t mode) {
  HostSystem& system = host_system();
  for (;;) {
    HostResult opened;
    if (call == HostCall::open) {
      opened = system.open(directory, name, flags, mode);
    } else if (call == HostCall::create) {
      opened = system.create(directory, name, flags, mode);
    } else if (call == HostCall::status) {
      opened = system.look(directory, name, flags);
    } else {
      opened = system.open_model(directory, name, flags);
    }
    if (opened.error == EINTR) continue;
    if (opened.failed()) {
      errno = opened.error;
      return -1;
    }
    return opened.value;
  }
}

long with_errno(const HostResult& result) {
  if (!result.failed()) return result.value;
  errno = result.error;
  return -1;
}

long status_of(int fd, struct stat* status) {
  return with_errno(host_system().status(fd, status));
}

long status_at(int directory, const char* name, int flags,
               struct stat* status) {
  return with_errno(host_system().status_at(directory, name, flags, status));
}

void list_directory(int directory,
                    const std::function<bool(const char* name)>& each) {
  for (const std::string& name : host_system().list(directory)) {
    if (!each(name.c_str())) break;
  }
}

bool usable_file(const struct stat& status) {
  return S_ISREG(status.st_mode) &&
         (status.st_nlink <= 1 || status.st_uid == ::geteuid());
}

FileIdentity identity_of(const struct stat& status) {
  return FileIdentity{static_cast<uint64_t>(status.st_dev),
                      static_cast<uint64_t>(status.st_ino)};
}

bool follow_link(HostPath& path, int& links) {
  if (++links > kMaxLinks) refuse(path.path);
  std::string target;
  if (!link_target(path.directory, entry_of(path), path.path, &target)) {
    return false;
  }
  const std::size_t slash = target.rfind('/');
  const std::string last =
      slash == std::string::npos ? target : target.substr(slash + 1);
  // A link to a directory, where a file belongs.
  if (last.empty() || last == "." || last == "..") refuse(path.path);
  Directory directory = path.directory;
  if (slash != std::string::npos) {
    walk(directory, target.substr(0, slash + 1), links, path.path);
  }
  path.directory = directory;
  path.entry = last;
  return true;
}

void take_directory_group(int descriptor, int directory, bool group_writes) {
  struct stat holder;
  struct stat made;
  if (host_walk::status_at(directory, "", AT_EMPTY_PATH, &holder) != 0 ||
      host_walk::status_of(descriptor, &made) != 0) {
    return;
  }
  if (made.st_gid != holder.st_gid) {
    host_system().change_owner(descriptor, static_cast<uid_t>(-1),
                               holder.st_gid);
  }
  const mode_t group_use = group_writes ? S_IRGRP | S_IWGRP : S_IRGRP;
  if ((holder.st_mode & S_IWGRP) != 0 &&
      (made.st_mode & group_use) != group_use) {
    host_system().change_mode(descriptor, (made.st_mode | group_use) & 07777);
  }
}

}  // namespace host_walk

DosName resolve_file_name_here(const Text& name, const NameBlame& blame) {
  const bool climbs = name.find("..") != Text::npos;
  return resolve_file_name(name, climbs ? current_directory_depth() : 0, blame);
}

int current_directory_depth() {
  std::string path;
  if (host_system().current_directory(&path).failed()) return 0;
  int depth = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/' && (i == 0 || path[i - 1] == '/')) ++depth;
  }
  return depth;
}

HostPath find_host_path(const DosName& name) {
  if (name.device == DosDevice::null) return HostPath{"/dev/null", true, true};
  if (name.device == DosDevice::console) {
    return HostPath{"/dev/tty", true, true};
  }
  Directory directory;
  int links = 0;
  std::string path = name.absolute ? "/" : "";
  for (int i = 0; i < name.parent_steps; ++i) path += "../";
  walk(directory, path, links, path);
  HostPath found;
  for (std::size_t i = 0; i < name.parts.size(); ++i) {
    const int at = descriptor_of(directory);
    const bool last = i + 1 == name.parts.size();
    Match entry = matching_entry(at, name.parts[i]);
    // A directory that is not there is shown as the name spelt it; a file
    // that is not there yet by the name it is made under.
    path += entry.exists || last ? entry.name : name.written_part(i);
    if (!last) {
      descend(directory, entry.name, links, path);
      path += "/";
      continue;
    }
    found.entry = entry.name;
    found.exists = entry.exists;
  }
  if (name.parts.empty()) {
    found.entry = ".";
    found.exists = true;
    if (path.empty()) path.push_back('.');
  }
  found.path = path;
  found.directory = directory;
  return found;
}

void host_enter_directory(const std::string& directory) {
  if (directory.empty()) raise_file_error(kPathNotFound, directory);
  Directory at;
  int links = 0;
  LinkOwners owners;
  walk(at, directory, links, directory, &owners);
  const int descriptor = descriptor_of(at);
  // Root goes on as the owner of the directory it reaches (or as root, in
  // one of root's): a link of someone else's on the way would choose that
  // directory for it. Only a link of root's, or of the one it then runs as,
  // may lead there.
  if (::geteuid() == 0 && !owners.empty()) {
    struct stat reached;
    if (host_walk::status_at(descriptor, "", AT_EMPTY_PATH, &reached) != 0) {
      raise_host_error(errno, HostCall::status, FileUse::other, directory);
    }
    for (uid_t owner : owners) {
      if (owner != 0 && owner != reached.st_uid) refuse(directory);
    }
  }
  if (at && host_walk::with_errno(host_system().enter(descriptor)) != 0) {
    raise_host_error(errno, HostCall::status, FileUse::other, directory);
  }
}

HostPath host_sibling(const HostPath& file, const Text& name) {
  Match entry = matching_entry(host_walk::directory_of(file), name);
  HostPath sibling;
  sibling.entry = entry.name;
  sibling.path = host_walk::shown_directory_of(file) + sibling.entry;
  sibling.exists = entry.exists;
  sibling.directory = file.directory;
  return sibling;
}

HostPath host_link_end(const HostPath& path) {
  HostPath end = path;
  int links = 0;
  for (;;) {
    struct stat status;
    if (host_walk::status_at(host_walk::directory_of(end),
                             host_walk::entry_of(end), AT_SYMLINK_NOFOLLOW,
                             &status) != 0) {
      // Nothing there yet (or nothing to see): the open that follows decides.
      end.exists = false;
      return end;
    }
    if (!S_ISLNK(status.st_mode)) {
      end.exists = true;
      return end;
    }
    host_walk::follow_link(end, links);
  }
}

}  // namespace marl
