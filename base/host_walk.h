// What the host layer (host_posix.cc) shares between its parts: where a name is
// (the directory descriptor a walk holds and the entry in it), the safe
// following of a symbolic link found there, the opens and listings made in such
// a directory, and the rule of which files may be used. Not for other layers.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/host_errors.h"
#include "base/host_file.h"
#include "base/host_system.h"

namespace marl::host_walk {

// A descriptor held for a moment (a link looked at, a model's attributes),
// closed when it goes, whichever way the call it serves ends.
class Held {
 public:
  explicit Held(long descriptor) : fd_(static_cast<int>(descriptor)) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { close(); }
  int fd() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  void close();

 private:
  int fd_;
};

// The directory descriptor of path (AT_FDCWD for the current directory).
int directory_of(const HostPath& path);
// The name of path's entry in that directory.
const char* entry_of(const HostPath& path);
// path's spelling up to its last '/' ("text/" of "text/DOORS.ANS"), for the
// names shown of files made beside it.
std::string shown_directory_of(const HostPath& path);

// openat(directory, name, flags, mode) through the fault hook as call, made
// again when a signal interrupts it: the descriptor, or -1 with errno.
long open_at(HostCall call, int directory, const char* name, int flags,
             mode_t mode = 0);

// A call's value, or -1 with errno set to its error: for the code here
// that tests errno after a call.
long with_errno(const HostResult& result);

// The status of the open file fd, or of name in directory (fstatat's
// flags), through host_system(): 0, or -1 with errno.
long status_of(int fd, struct stat* status);
long status_at(int directory, const char* name, int flags, struct stat* status);

// Calls each with the name of every entry of directory ("." and ".."
// included) until it returns false; nothing is called when the directory
// cannot be listed.
void list_directory(int directory,
                    const std::function<bool(const char* name)>& each);

// Whether the file with status may be used: a plain file, and one with a
// single name unless it belongs to the user running marl (another name of
// it may be a file marl must not touch, and replacing one name would split
// it).
bool usable_file(const struct stat& status);

// The identity of the file with status.
FileIdentity identity_of(const struct stat& status);

// When path's entry is a symbolic link that may be followed (the rule of
// find_host_path), moves path to where it leads: its directory and entry,
// path's spelling kept. False when the entry is no longer a link (it was
// replaced meanwhile) or is gone: the caller looks again. 75 for a link
// refused, for one that leads to a directory where a file belongs, and
// after too many links in a row (links counts them).
bool follow_link(HostPath& path, int& links);

// Gives the new file the group of the directory it was made in, and makes
// it readable by that group when the directory is writable by it, and
// writable by it too with group_writes (the register, which every node
// writes). Nothing is raised: a file that keeps its mode and group still
// works for its maker.
void take_directory_group(int descriptor, int directory, bool group_writes);

// Takes from the new file every write but its owner's (the group's and
// others' write bits, the write of every ACL entry it took from its
// directory's default ACL but the owner's), and the set-id bits: for what
// only its maker writes. Nothing is raised, as for take_directory_group.
void withhold_writes_from_others(int descriptor);

// Who may use a lock file: its group, mode and access ACL (empty: none).
struct LockAccess {
  gid_t group = static_cast<gid_t>(-1);
  mode_t mode = S_IRUSR | S_IWUSR;
  std::vector<char> acl{};
  // The mode where the file system keeps no ACL: the group bits those of
  // the lock file's group alone, never of the named entries.
  mode_t mode_without_acl = S_IRUSR | S_IWUSR;
};

// The access a lock file owned by lock_owner, of group lock_group, takes
// from the file it guards, of status guarded and access ACL guarded_acl
// (empty: none): read and write for each of the guarded file's owner,
// group, others and ACL entries that may write it (through the ACL's
// mask), nothing for any of them that may not; its owner reads and writes
// it. The guarded file's owner, when it is not the lock file's, gets an
// ACL entry of its own, and so does the guarded file's group when it is
// not the lock file's (which then gets nothing).
LockAccess lock_access_of(const struct stat& guarded,
                          const std::vector<char>& guarded_acl,
                          uid_t lock_owner, gid_t lock_group);

// Gives the open lock file, of status now, the guarded file's group where
// the user may, and the access of lock_access_of, unless it has them
// already. Nothing is raised.
void give_lock_access(int lock, const struct stat& guarded,
                      const std::vector<char>& guarded_acl,
                      const struct stat& now);

// Gives a lock file just made (open as lock) the access of guarded (the
// file at that name, never through a link), or while there is no plain
// file there the directory's group and write access. Nothing is raised.
void give_new_lock_access(int lock, const HostPath& guarded);

}  // namespace marl::host_walk
