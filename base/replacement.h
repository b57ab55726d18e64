// Replacements: a file that takes the place of another only when it is
// complete. It is made fresh beside the file it replaces (a bulletin's
// temporary under a unique name, the register's GAME.$$$), written, then
// renamed over the old file in one step (commit); on a failure it is removed
// and the old file stays as it was (abandon). The fresh file belongs to its
// Replacement from its making to the rename, and goes with it unless it was
// put in place, as git's lock files do: whichever way its owner goes, a
// failure's unwinding included, an uncommitted replacement is abandoned.

#pragma once

#include <cstddef>
#include <utility>

#include "base/host_file.h"
#include "base/text.h"

namespace marl {

struct OpenFile;

// Where a replacement is, and the file it replaces. Its fresh file is
// removed when the Replacement goes, unless it was put in place: whichever
// way a run leaves a replacement, a failure's unwinding included, the old
// file stays as it was and no fresh file is left beside it.
struct Replacement {
  HostPath fresh;
  HostPath target;

  Replacement(HostPath fresh_path, HostPath target_path)
      : fresh(std::move(fresh_path)), target(std::move(target_path)) {}
  // A move hands the fresh file over: the moved-from one removes nothing.
  Replacement(Replacement&& other) noexcept
      : fresh(std::move(other.fresh)),
        target(std::move(other.target)),
        pending_(std::exchange(other.pending_, false)) {}
  Replacement& operator=(Replacement&&) = delete;
  ~Replacement() {
    if (pending_) host_discard(fresh);
  }

  // Renames the fresh file (closed, or written out and synced) over the
  // target in one step, then syncs the directory. A rename that fails
  // names the target; the fresh file then goes with the Replacement.
  void put_in_place();

 private:
  bool pending_ = true;  // the fresh file is still to be put in place
};

// Closes the file (a RecordFile's or a TextWriter's) after a failure,
// writing nothing out and raising nothing; a replacement's fresh file is
// removed, and the file it was to replace stays as it was.
void abandon_open_file(OpenFile& file);

// Abandons the file (as abandon_open_file) and raises 61, Disk full, naming
// it: a write the file system took only in part.
[[noreturn]] void abandon_for_disk_full_of(OpenFile& file);

// For the file layer.

// Makes the fresh file of a text file opened for replacing the file that
// path leads to (links followed under the rule of host_file.h): under a
// name of its own in that file's directory, with the old file's access.
// Errors on it name the file it replaces.
void make_text_replacement(OpenFile& file, const HostPath& path);

// Makes the fresh record file name beside the file open as model (at the
// end of its links), with the model's access, to replace it. Refused with
// 75, nothing made: a name that no longer leads to the model's file, and a
// model with more than one hard link.
void make_record_replacement(OpenFile& file, const OpenFile& model,
                             const Text& name);

// The last write-out of the text replacement file, at its close, and its
// commit. On a failure the replacement
// is removed, the old file stays, and the error is raised: the system's, as
// the errno table numbers them (base/host_posix.cc).
void commit_at_close(OpenFile& file);

}  // namespace marl
