#include "base/replacement.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/open_file.h"
#include "base/write_out_buffer.h"
#include "errors/errors.h"

namespace marl {

void Replacement::put_in_place() {
  // The fresh file's name of its own is nobody's to find: a failure names
  // the target.
  host_rename(fresh, target, target.path);
  pending_ = false;
  host_sync_directory(target);
}

void make_text_replacement(OpenFile& file, const HostPath& path) {
  HostPath target = host_link_end(path);
  HostPath fresh;
  file.host = host_create_unique(target, fresh, file.use());
  // Errors on it concern the file it replaces: that is the name anyone knows.
  file.host.path = target.path;
  // From here on a failure removes the fresh file with the OpenFile.
  file.replacement.emplace(fresh, target);
  if (target.exists) {
    host_take_reading_access_of(target, file.host, file.use());
  }
}

void make_record_replacement(OpenFile& file, const OpenFile& model,
                             const Text& name) {
  HostPath target = host_link_end(find_host_path(model.name));
  // A name that no longer leads to the file open as model would replace
  // some other file.
  if (!host_names_file(target, model.host) || host_link_count(model.host) > 1) {
    raise_file_error(kPathFileAccessError, model.host.path);
  }
  HostPath fresh = host_sibling(target, upper_case(name));
  // The nodes that use the file must keep their access to it, whoever makes
  // the replacement.
  file.host = host_create_replacement(fresh, model.host, FileUse::record);
  file.replacement.emplace(fresh, target);
}

void commit_at_close(OpenFile& file) {
  // Readers see the old file until the new one is whole on the disk. A
  // failure on the way leaves the fresh file to go with the OpenFile.
  write_out_at_close(file, file.replacement->target.path);
  host_sync(file.host, file.use());
  file.replacement->put_in_place();
}

void abandon_open_file(OpenFile& file) {
  // Its contents are not wanted: closed here (its object frees it), and a
  // replacement's fresh file goes with it.
  host_close_quietly(file.host, file.use());
  file.replacement.reset();
}

void abandon_for_disk_full_of(OpenFile& file) {
  const std::string shown = file.host.path;
  abandon_open_file(file);
  raise_file_error(kDiskFull, shown);
}

}  // namespace marl
