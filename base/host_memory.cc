// The in-memory file system of the unit tests (host_memory.h).

#include "base/host_memory.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace marl {
namespace {

// Serves the file calls from a vector of nodes, where a node's index is its identity and
// directories map names to indexes. A call that takes a name first turns its directory descriptor
// into a node, walks the name from there, and then reads or changes the node found. An open adds a
// description, holding node, flags and position, under a new descriptor number; later calls go
// from descriptor to description to node, and locks belong to the description. Nodes are never
// taken out of the vector, so a file whose names are gone still works through its open
// descriptors. Modes and owners are stored and reported, but no call is refused because of them.
constexpr int kMaxLinks = 40;

// The error code travels in the result and errno is not set here, so callers must read it from the
// result.
HostResult failure(int error) { return HostResult{-1, error}; }

// The access mode is a small number, not a set of bits: O_RDONLY is 0 on Linux and cannot be
// tested with a mask of its own. So the field is cut out and compared, and O_RDWR counts as both
// reading and writing.
int access_of(int flags) { return flags & O_ACCMODE; }
bool reads(int flags) { return access_of(flags) != O_WRONLY; }
bool writes(int flags) { return access_of(flags) != O_RDONLY; }
// O_TMPFILE contains the O_DIRECTORY bit on Linux, so all its bits must be present; a test for any
// of them would take a plain directory open for an unnamed file.
bool is_tmpfile(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace

// The root must be the first node made: index 0 stands for it in absolute names, in the starting
// current directory and where current_directory stops. It is its own parent, so ".." at the root
// stays there.
MemorySystem::MemorySystem() {
  new_node(Kind::directory, 0);
  nodes_[0].mode = 0755;
}

// The node starts with no name and a link count of 0; the caller enters it in a directory and sets
// the count. The push may move the vector's storage, so a Node reference taken before this call
// must not be used after it, while indexes stay good.
int MemorySystem::new_node(Kind kind, int parent) {
  Node node;
  node.kind = kind;
  node.parent = parent;
  node.mode = kind == Kind::directory ? 0755 : kind == Kind::link ? 0777 : 0644;
  nodes_.push_back(std::move(node));
  return static_cast<int>(nodes_.size()) - 1;
}

// Numbers only count up and are not used again after a close, so a call on a closed descriptor
// fails with EBADF instead of reaching a file opened later.
int MemorySystem::descriptor_for(int node, int flags) {
  const int fd = next_descriptor_++;
  open_[fd] = std::make_shared<Description>(Description{node, flags, 0});
  return fd;
}

// The pointer is borrowed from the table and holds good until the last descriptor sharing the
// description is closed.
MemorySystem::Description* MemorySystem::described(int fd) const {
  auto it = open_.find(fd);
  return it == open_.end() ? nullptr : it->second.get();
}

int MemorySystem::directory_node(int directory) const {
  if (directory == AT_FDCWD) return current_;
  const Description* d = described(directory);
  return d != nullptr && nodes_[d->node].kind == Kind::directory ? d->node : -1;
}

// Walks the name part by part, with directory as the place reached so far. A missing last part is
// no error: the place then has node -1 but a good directory and name, which is what the creating
// calls need to enter a new node.
MemorySystem::Place MemorySystem::find(int start, const std::string& name,
                                       bool follow_end, int* error) const {
  *error = 0;
  int directory = name.starts_with("/") ? 0 : start;
  std::vector<std::string> parts;
  std::size_t at = 0;
  // Empty parts are dropped, so "/a//b/" gives "a" and "b". A name with no parts, such as "/",
  // becomes "." and leads to the starting directory itself.
  while (at <= name.size()) {
    std::size_t slash = name.find('/', at);
    if (slash == std::string::npos) slash = name.size();
    if (slash > at) parts.push_back(name.substr(at, slash - at));
    at = slash + 1;
  }
  if (parts.empty()) parts.push_back(".");
  int links = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    int node = -1;
    if (part == ".") {
      node = directory;
    } else if (part == "..") {
      node = nodes_[directory].parent;
    } else {
      auto it = nodes_[directory].entries.find(part);
      if (it != nodes_[directory].entries.end()) node = it->second;
    }
    // A link in the middle must be followed to go on; one at the end is followed only on request,
    // so that calls such as remove and rename act on the link and not on its target.
    if (node >= 0 && nodes_[node].kind == Kind::link && (!last || follow_end)) {
      if (++links > kMaxLinks) {
        *error = ELOOP;
        return {};
      }
      // The target is looked up from the directory that holds the link, not from where the walk
      // began: for a link "d/l" to "x", that is "d/x".
      Place end = find(directory, nodes_[node].target, true, error);
      if (*error != 0) return {};
      if (end.node < 0 && !last) {
        *error = ENOENT;
        return {};
      }
      // The place of the target is returned, not that of the link. When the target is missing, an
      // open with O_CREAT therefore makes the file at the target's name and leaves the link as it
      // is.
      if (last) return end;
      node = end.node;
    }
    if (last) return Place{directory, part, node};
    if (node < 0) {
      *error = ENOENT;
      return {};
    }
    // Checked only for parts with more to come, so that entries are looked up in directories
    // alone: "f/x" with a plain file "f" gives ENOTDIR.
    if (nodes_[node].kind != Kind::directory) {
      *error = ENOTDIR;
      return {};
    }
    directory = node;
  }
  return {};
}

void MemorySystem::fill(int node, struct stat* status) const {
  const Node& n = nodes_[node];
  *status = {};
  status->st_dev = 1;
  // One more than the index, so the root has inode 1 and none has 0. As indexes are not reused,
  // two files never share an inode number, and equal numbers mean the same file under any name.
  status->st_ino = static_cast<ino_t>(node + 1);
  const mode_t type = n.kind == Kind::directory ? S_IFDIR
                      : n.kind == Kind::link    ? S_IFLNK
                                                : S_IFREG;
  status->st_mode = type | (n.mode & 07777);
  status->st_nlink = static_cast<nlink_t>(n.links);
  status->st_uid = n.owner;
  status->st_gid = n.group;
  status->st_size = static_cast<off_t>(n.kind == Kind::link ? n.target.size()
                                                            : n.bytes.size());
  // Rounded up to whole blocks of 512 bytes: 512 bytes give 1 block, 513 give 2.
  status->st_blocks = (status->st_size + 511) / 512;
}

// Test set-up -------------------------------------------------------------

void MemorySystem::make_directory(const std::string& path) {
  int error = 0;
  std::string made;
  // Tries each longer prefix in turn, making what is missing: "a/b" looks up "a", then "a/b". For
  // "/a" the first prefix is empty and finds the current directory, so nothing is made for it.
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    made = path.substr(0, slash);
    at = slash + 1;
    Place place = find(current_, made, true, &error);
    // Going on after an error is harmless: below a plain file each longer prefix fails with
    // ENOTDIR too, and nothing is made.
    if (error != 0 || place.node >= 0) continue;
    const int node = new_node(Kind::directory, place.directory);
    nodes_[node].links = 1;
    nodes_[place.directory].entries[place.name] = node;
  }
}

void MemorySystem::put_file(const std::string& path, const std::string& bytes) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) make_directory(path.substr(0, slash));
  int error = 0;
  Place place = find(current_, path, true, &error);
  if (error != 0) return;
  if (place.node < 0) {
    place.node = new_node(Kind::file, place.directory);
    nodes_[place.node].links = 1;
    nodes_[place.directory].entries[place.name] = place.node;
  }
  // An existing file keeps its node, so descriptors already open on it see the new bytes.
  nodes_[place.node].bytes = bytes;
}

std::string MemorySystem::file_bytes(const std::string& path) const {
  int error = 0;
  const Place place = find(current_, path, true, &error);
  // A missing file and an empty one both give ""; a test that must tell them apart asks exists.
  if (error != 0 || place.node < 0) return "";
  return nodes_[place.node].bytes;
}

void MemorySystem::make_link(const std::string& path,
                             const std::string& target) {
  int error = 0;
  const Place place = find(current_, path, false, &error);
  // A name already taken is left as it is, without a report. The target is not looked at, so a
  // link to nothing can be made.
  if (error != 0 || place.node >= 0) return;
  const int node = new_node(Kind::link, place.directory);
  nodes_[node].target = target;
  nodes_[node].links = 1;
  nodes_[place.directory].entries[place.name] = node;
}

bool MemorySystem::exists(const std::string& path) const {
  int error = 0;
  // The lookup does not follow a link at the end, so a link counts as existing even when its
  // target does not.
  return find(current_, path, false, &error).node >= 0 && error == 0;
}

std::vector<std::string> MemorySystem::names(const std::string& path) const {
  int error = 0;
  const Place place = find(current_, path, true, &error);
  std::vector<std::string> found;
  if (error != 0 || place.node < 0) return found;
  for (const auto& [name, node] : nodes_[place.node].entries) {
    found.push_back(name);
  }
  return found;
}

// The calls ---------------------------------------------------------------

HostResult MemorySystem::open(int directory, const char* name, int flags,
                              mode_t mode) {
  const int start = directory_node(directory);
  if (start < 0) return failure(EBADF);
  if (is_tmpfile(flags)) {
    int error = 0;
    const Place place = find(start, name, true, &error);
    if (error != 0) return failure(error);
    if (place.node < 0) return failure(ENOENT);
    if (nodes_[place.node].kind != Kind::directory) return failure(ENOTDIR);
    // The file gets no entry in the directory and keeps a link count of 0 until link_in names it;
    // if it never is, its name never shows in a listing.
    const int node = new_node(Kind::file, place.node);
    nodes_[node].mode = mode & 07777;
    // The flag is taken off so that the description holds an ordinary open file's flags; the
    // access mode stays and decides later reads and writes.
    return HostResult{descriptor_for(node, flags & ~O_TMPFILE), 0};
  }
  const bool looks = (flags & O_PATH) != 0;
  const bool follow = (flags & O_NOFOLLOW) == 0;
  int error = 0;
  Place place = find(start, name, follow, &error);
  if (error != 0) return failure(error);
  // Tested before anything is made or emptied, so of two exclusive creations of one name the
  // second fails and leaves the first one's file untouched.
  if (place.node >= 0 && (flags & O_CREAT) && (flags & O_EXCL)) {
    return failure(EEXIST);
  }
  if (place.node < 0) {
    if (!(flags & O_CREAT)) return failure(ENOENT);
    place.node = new_node(Kind::file, place.directory);
    // The mode is stored as given, with no umask taken off.
    nodes_[place.node].mode = mode & 07777;
    nodes_[place.node].links = 1;
    nodes_[place.directory].entries[place.name] = place.node;
  }
  // Taken only now, because new_node above may have moved the nodes.
  const Node& node = nodes_[place.node];
  // A link is still here only if O_NOFOLLOW kept the lookup from following it. O_PATH may open the
  // link itself, which is how read_link gets a descriptor for one.
  if (node.kind == Kind::link && !looks) return failure(ELOOP);
  if ((flags & O_DIRECTORY) && node.kind != Kind::directory) {
    return failure(ENOTDIR);
  }
  if (node.kind == Kind::directory && writes(flags) && !looks) {
    return failure(EISDIR);
  }
  if ((flags & O_TRUNC) && writes(flags)) nodes_[place.node].bytes.clear();
  return HostResult{descriptor_for(place.node, flags), 0};
}

HostResult MemorySystem::create(int directory, const char* name, int flags,
                                mode_t mode) {
  return open(directory, name, flags, mode);
}

HostResult MemorySystem::link_in(int fd, int directory, const char* name) {
  const Description* d = described(fd);
  const int start = directory_node(directory);
  if (d == nullptr || start < 0) return failure(EBADF);
  int error = 0;
  const Place place = find(start, name, false, &error);
  if (error != 0) return failure(error);
  // An existing name is never replaced. This is what lets make_lock_file prepare an unnamed file
  // and learn through EEXIST that another was there first.
  if (place.node >= 0) return failure(EEXIST);
  // The new entry leads to the same node, so the open descriptor and the name share bytes, mode
  // and owner; a file made unnamed goes from 0 links to 1.
  ++nodes_[d->node].links;
  nodes_[place.directory].entries[place.name] = d->node;
  return HostResult{};
}

void MemorySystem::drop(int fd) {
  auto it = open_.find(fd);
  if (it == open_.end()) return;
  const Description* d = it->second.get();
  // Locks go only with the last descriptor of the description, since duplicates share them. They
  // must go before the erase below frees it: locks are known by its address, and a later
  // description could be given the same one.
  if (it->second.use_count() == 1) {
    std::erase_if(byte_locks_,
                  [&](const ByteLock& lock) { return lock.holder == d; });
    std::erase_if(whole_locks_,
                  [&](const auto& lock) { return lock.first == d; });
  }
  open_.erase(it);
}

HostResult MemorySystem::close(int fd) {
  if (described(fd) == nullptr) return failure(EBADF);
  drop(fd);
  return HostResult{};
}

void MemorySystem::release(int fd) { drop(fd); }

HostResult MemorySystem::status(int fd, struct stat* status) {
  const Description* d = described(fd);
  if (d == nullptr) return failure(EBADF);
  fill(d->node, status);
  return HostResult{};
}

HostResult MemorySystem::status_at(int directory, const char* name, int flags,
                                   struct stat* status) {
  // With AT_EMPTY_PATH an empty name means the descriptor itself, which may then be a plain file
  // or a link and not only a directory.
  if (*name == '\0' && (flags & AT_EMPTY_PATH)) {
    if (directory == AT_FDCWD) {
      fill(current_, status);
      return HostResult{};
    }
    return this->status(directory, status);
  }
  const int start = directory_node(directory);
  if (start < 0) return failure(EBADF);
  int error = 0;
  const Place place =
      find(start, name, (flags & AT_SYMLINK_NOFOLLOW) == 0, &error);
  if (error != 0) return failure(error);
  if (place.node < 0) return failure(ENOENT);
  fill(place.node, status);
  return HostResult{};
}

HostResult MemorySystem::size(int fd, struct stat* status) {
  return this->status(fd, status);
}

HostResult MemorySystem::read_at(int fd, void* buffer, std::size_t n,
                                 uint64_t position) {
  const Description* d = described(fd);
  if (d == nullptr || !reads(d->flags) || (d->flags & O_PATH)) {
    return failure(EBADF);
  }
  const Node& node = nodes_[d->node];
  if (node.kind == Kind::directory) return failure(EISDIR);
  // Reading at or past the end succeeds without touching the buffer. The test also keeps the
  // unsigned subtraction below from wrapping; in a file of 10 bytes, 4 asked for at position 8
  // give 2.
  if (position >= node.bytes.size()) return HostResult{};
  const std::size_t got =
      std::min<std::size_t>(n, node.bytes.size() - position);
  std::memcpy(buffer, node.bytes.data() + position, got);
  return HostResult{static_cast<long>(got), 0};
}

HostResult MemorySystem::read(int fd, void* buffer, std::size_t n) {
  Description* d = described(fd);
  if (d == nullptr) return failure(EBADF);
  const HostResult got = read_at(fd, buffer, n, d->position);
  // The position moves by what was read, and only on success. It lies in the shared description,
  // so a read through one duplicate moves the others as well.
  if (!got.failed()) d->position += static_cast<uint64_t>(got.value);
  return got;
}

HostResult MemorySystem::write_at(int fd, const void* bytes, std::size_t n,
                                  uint64_t position) {
  const Description* d = described(fd);
  if (d == nullptr || !writes(d->flags) || (d->flags & O_PATH)) {
    return failure(EBADF);
  }
  std::string& file = nodes_[d->node].bytes;
  // A write past the end fills the gap with zero bytes: 2 bytes at position 5 of a 3-byte file
  // make it 7 long, with bytes 3 and 4 zero. A write inside the file never shortens it.
  if (file.size() < position + n) file.resize(position + n);
  std::memcpy(file.data() + position, bytes, n);
  return HostResult{static_cast<long>(n), 0};
}

HostResult MemorySystem::write(int fd, const void* bytes, std::size_t n) {
  Description* d = described(fd);
  if (d == nullptr) return failure(EBADF);
  // Moved to the end before each write, whatever a seek set, so that writers who append through
  // separate opens do not overwrite one another.
  if (d->flags & O_APPEND) d->position = nodes_[d->node].bytes.size();
  const HostResult wrote = write_at(fd, bytes, n, d->position);
  if (!wrote.failed()) d->position += static_cast<uint64_t>(wrote.value);
  return wrote;
}

HostResult MemorySystem::seek(int fd, uint64_t position) {
  Description* d = described(fd);
  if (d == nullptr) return failure(EBADF);
  // Any position is taken, even past the end; the file does not grow until something is written
  // there.
  d->position = position;
  return HostResult{static_cast<long>(position), 0};
}

HostResult MemorySystem::duplicate(int fd) {
  auto it = open_.find(fd);
  if (it == open_.end()) return failure(EBADF);
  const int copy = next_descriptor_++;
  // The copy shares the description itself, so position, flags and locks are common to both, and
  // closing one leaves the other's locks held.
  open_[copy] = it->second;
  return HostResult{copy, 0};
}

HostResult MemorySystem::has_hole(int fd) {
  return described(fd) == nullptr ? failure(EBADF) : HostResult{};
}

HostResult MemorySystem::truncate(int fd, uint64_t length) {
  const Description* d = described(fd);
  if (d == nullptr || !writes(d->flags)) return failure(EINVAL);
  // Works both ways: a longer length adds zero bytes. The position of open descriptions is left
  // where it was.
  nodes_[d->node].bytes.resize(length);
  return HostResult{};
}

HostResult MemorySystem::sync(int fd) {
  if (described(fd) == nullptr) return failure(EBADF);
  ++syncs_;
  return HostResult{};
}

// Locks clash only between different descriptions, on the same byte of the same file, and when at
// least one is exclusive. Two opens of one file therefore compete even within one test, while any
// number may share a byte.
bool MemorySystem::lock_conflicts(const Description* by, int node, int byte,
                                  FileLock kind) const {
  for (const ByteLock& lock : byte_locks_) {
    if (lock.holder != by && lock.node == node && lock.byte == byte &&
        (kind == FileLock::exclusive || lock.kind == FileLock::exclusive)) {
      return true;
    }
  }
  return false;
}

HostResult MemorySystem::try_lock(int fd, int byte, FileLock kind) {
  const Description* d = described(fd);
  if (d == nullptr) return failure(EBADF);
  if (lock_conflicts(d, d->node, byte, kind)) return failure(EAGAIN);
  // A description holds at most one lock on a byte, so asking again changes its kind. The conflict
  // test comes first: when a shared lock cannot become exclusive, the shared one is still held.
  std::erase_if(byte_locks_, [&](const ByteLock& lock) {
    return lock.holder == d && lock.byte == byte;
  });
  byte_locks_.push_back(ByteLock{d, d->node, byte, kind});
  return HostResult{};
}

// Nobody else runs meanwhile to let a lock go: a wait that does not get it
// at once is cut short as by a signal, and the wait above it tries again
// until its deadline, as it does on the host.
HostResult MemorySystem::wait_lock(int fd, int byte, FileLock kind,
                                   std::chrono::steady_clock::duration) {
  const HostResult locked = try_lock(fd, byte, kind);
  // Only the conflict is turned into EINTR, which host_lock_byte answers by trying again; another
  // error, such as EBADF, passes through and ends its loop.
  return locked.error == EAGAIN ? failure(EINTR) : locked;
}

// Whole-file locks are kept apart from byte locks and neither kind blocks the other. There is no
// shared form: a second description on the same file is refused until the first is closed.
HostResult MemorySystem::try_lock_whole(int fd) {
  const Description* d = described(fd);
  if (d == nullptr) return failure(EBADF);
  for (const auto& [holder, node] : whole_locks_) {
    if (node == d->node && holder != d) return failure(EWOULDBLOCK);
  }
  whole_locks_.emplace_back(d, d->node);
  return HostResult{};
}

HostResult MemorySystem::rename(int from_directory, const char* from,
                                int to_directory, const char* to) {
  const int from_start = directory_node(from_directory);
  const int to_start = directory_node(to_directory);
  if (from_start < 0 || to_start < 0) return failure(EBADF);
  int error = 0;
  const Place source = find(from_start, from, false, &error);
  if (error != 0) return failure(error);
  if (source.node < 0) return failure(ENOENT);
  const Place target = find(to_start, to, false, &error);
  if (error != 0) return failure(error);
  // Both names already lead to the same file, so nothing changes and both stay, as POSIX has it
  // for rename.
  if (target.node == source.node) return HostResult{};
  if (target.node >= 0) {
    if (nodes_[target.node].kind == Kind::directory) return failure(EISDIR);
    // The replaced file only loses this name; its node stays, and descriptors open on it go on
    // reading the old bytes.
    --nodes_[target.node].links;
  }
  nodes_[source.directory].entries.erase(source.name);
  nodes_[target.directory].entries[target.name] = source.node;
  if (nodes_[source.node].kind == Kind::directory) {
    // A moved directory must learn its new parent, or ".." and current_directory would still go by
    // the old place.
    nodes_[source.node].parent = target.directory;
  }
  return HostResult{};
}

HostResult MemorySystem::remove(int directory, const char* name) {
  const int start = directory_node(directory);
  if (start < 0) return failure(EBADF);
  int error = 0;
  const Place place = find(start, name, false, &error);
  if (error != 0) return failure(error);
  if (place.node < 0) return failure(ENOENT);
  if (nodes_[place.node].kind == Kind::directory) return failure(EISDIR);
  // Only the name goes. Open descriptors still reach the bytes, and their status shows the lowered
  // link count.
  --nodes_[place.node].links;
  nodes_[place.directory].entries.erase(place.name);
  return HostResult{};
}

std::vector<std::string> MemorySystem::list(int directory) {
  const int node = directory_node(directory);
  if (node < 0) return {};
  // A real directory lists at least "." and "..", so an empty list means the descriptor was not
  // one. The other names come in the map's sorted order.
  std::vector<std::string> listed{".", ".."};
  for (const auto& [name, entry] : nodes_[node].entries) listed.push_back(name);
  return listed;
}

HostResult MemorySystem::look(int directory, const char* name, int flags) {
  // With O_PATH the descriptor serves for status and lookup, but reading or writing through it
  // gives EBADF.
  return open(directory, name, flags | O_PATH, 0);
}

HostResult MemorySystem::read_link(int fd, char* buffer, std::size_t n) {
  const Description* d = described(fd);
  if (d == nullptr) return failure(EBADF);
  const Node& node = nodes_[d->node];
  if (node.kind != Kind::link) return failure(ENOENT);
  // A target longer than the buffer is cut to fit, and no ending zero byte is written; the
  // returned length alone tells how much is valid.
  const std::size_t length = std::min(n, node.target.size());
  std::memcpy(buffer, node.target.data(), length);
  return HostResult{static_cast<long>(length), 0};
}

HostResult MemorySystem::may_write(int directory, const char* name) {
  struct stat status;
  // Only the lookup decides, not the mode. It can fail with ENOENT, for one, but never with EACCES
  // or EPERM, so may_make_lock_file always says yes on this system.
  return status_at(directory, name, 0, &status);
}

HostResult MemorySystem::flags(int fd) {
  const Description* d = described(fd);
  if (d == nullptr) return failure(EBADF);
  return HostResult{d->flags, 0};
}

HostResult MemorySystem::set_flags(int fd, int flags) {
  Description* d = described(fd);
  if (d == nullptr) return failure(EBADF);
  // Replaces the whole flag word, access mode included, so a caller changing one flag starts from
  // what flags returned.
  d->flags = flags;
  return HostResult{};
}

HostResult MemorySystem::enter(int fd) {
  const int node = directory_node(fd);
  if (node < 0) return failure(ENOTDIR);
  current_ = node;
  return HostResult{};
}

HostResult MemorySystem::current_directory(std::string* path) {
  std::string spelt;
  // Builds the path from the end, climbing to the root and finding each directory's name by its
  // node in the parent: in "/a/b" it holds "/b", then "/a/b". At the root the loop does not run,
  // hence the "/" below.
  for (int node = current_; node != 0; node = nodes_[node].parent) {
    const Node& parent = nodes_[nodes_[node].parent];
    for (const auto& [name, entry] : parent.entries) {
      if (entry == node) spelt = "/" + name + spelt;
    }
  }
  *path = spelt.empty() ? "/" : spelt;
  return HostResult{};
}

HostResult MemorySystem::open_model(int directory, const char* name,
                                    int flags) {
  return open(directory, name, flags, 0);
}

HostResult MemorySystem::access_status(int fd, struct stat* status) {
  // AT_FDCWD is no entry in the descriptor table, so the current directory is answered for here.
  if (fd == AT_FDCWD) {
    fill(current_, status);
    return HostResult{};
  }
  return this->status(fd, status);
}

HostResult MemorySystem::change_owner(int fd, uid_t owner, gid_t group) {
  const Description* d = described(fd);
  if (d == nullptr) return failure(EBADF);
  Node& node = nodes_[d->node];
  // An id of -1 means leave it unchanged, as for fchown, so owner and group can be set separately.
  if (owner != static_cast<uid_t>(-1)) node.owner = owner;
  if (group != static_cast<gid_t>(-1)) node.group = group;
  return HostResult{};
}

HostResult MemorySystem::change_mode(int fd, mode_t mode) {
  const Description* d = described(fd);
  if (d == nullptr) return failure(EBADF);
  // Only the permission bits, with set-id and sticky, are kept; the file type comes from the
  // node's kind when fill builds the status.
  nodes_[d->node].mode = mode & 07777;
  return HostResult{};
}

HostResult MemorySystem::list_attributes(int, char*, std::size_t) {
  // Answers as a file system without extended attributes does, so callers take their path for
  // ENOTSUP.
  return failure(ENOTSUP);
}
HostResult MemorySystem::get_attribute(int, const char*, void*, std::size_t) {
  return failure(ENOTSUP);
}
HostResult MemorySystem::set_attribute(int, const char*, const void*,
                                       std::size_t) {
  return failure(ENOTSUP);
}
HostResult MemorySystem::remove_attribute(int, const char*) {
  return failure(ENOTSUP);
}

}  // namespace marl
