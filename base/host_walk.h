// What the *_posix.cc files of base/ share about where a name is: the
// directory descriptor a walk holds and the entry in it, and the safe
// following of a symbolic link found there. Not for other layers.
#pragma once

#include <memory>
#include <string>

#include "base/host_file.h"

namespace marl::host_walk {

// The directory descriptor of path (AT_FDCWD for the current directory).
int directory_of(const HostPath& path);
// The name of path's entry in that directory.
const char* entry_of(const HostPath& path);

// When path's entry is a symbolic link that may be followed (the rule of
// find_host_path), moves path to where it leads: its directory and entry,
// path's spelling kept. False when the entry is no longer a link (it was
// replaced meanwhile) or is gone: the caller looks again. 75 for a link
// refused, for one that leads to a directory where a file belongs, and
// after too many links in a row (links counts them).
bool follow_link(HostPath& path, int& links);

// Gives the new file the group of the directory it was made in, and makes
// it readable and writable by that group when the directory is writable by
// it. Nothing is raised: a file that keeps its mode and group still works
// for its maker.
void take_directory_group(int descriptor, int directory);

}  // namespace marl::host_walk
