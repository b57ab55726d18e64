// What the *_posix.cc files of base/ share: where a name is (the directory
// descriptor a walk holds and the entry in it), the safe following of a
// symbolic link found there, the opens and listings made in such a
// directory, and the rule of which files may be used. Not for other layers.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "base/host_errors.h"
#include "base/host_file.h"

namespace marl::host_walk {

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

}  // namespace marl::host_walk
