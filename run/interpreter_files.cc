/*
 * Deletes, renames and writes files by DOS name. Each operation resolves its names against the
 * current directory depth, looks up the host path and only then touches the disk. A RunError
 * raised on the way ends in a FileOutcome: removing and renaming sort it by error number, while
 * writing reports plain failure.
 */
#include "run/interpreter_files.h"

#include "base/file_name.h"
#include "base/host_file.h"
#include "errors/errors.h"

namespace marl {

// The interpreter helpers turn failures into its answers: they run where DOS
// would run a separate program, whose failures never reach this system's
// error handling.

namespace {

// How the interpreter words a name it could not use: DOS says a name that
// leads nowhere is not found.
FileOutcome outcome_of_error(int number) {
  bool missing = number == kFileNotFound || number == kPathNotFound ||
                 number == kBadFileName;
  return missing ? FileOutcome::not_found : FileOutcome::failed;
}

}  // namespace

FileOutcome remove_named_file(const Text& name) {
  try {
    DosName resolved = resolve_file_name(name, current_directory_depth());
    if (resolved.device != DosDevice::none || resolved.parts.empty()) {
      return FileOutcome::failed;
    }
    HostPath path = find_host_path(resolved);
    if (!path.exists) return FileOutcome::not_found;
    host_remove(path);
    return FileOutcome::done;
  } catch (const RunError& error) {
    return outcome_of_error(error.number);
  }
}

FileOutcome rename_named_file(const Text& from, const Text& to) {
  try {
    int depth = current_directory_depth();
    DosName source = resolve_file_name(from, depth);
    DosName target_name = resolve_file_name(to, depth);
    // The new name must be a single bare part; a device, a root, a parent step or a second part
    // fails before either path is looked up.
    if (source.device != DosDevice::none || source.parts.empty() ||
        target_name.device != DosDevice::none || target_name.absolute ||
        target_name.parent_steps != 0 || target_name.parts.size() != 1) {
      return FileOutcome::failed;
    }
    DosName target = source;
    target.parts.back() = target_name.parts[0];
    HostPath source_path = find_host_path(source);
    if (!source_path.exists) return FileOutcome::not_found;
    HostPath target_path = find_host_path(target);
    if (target_path.exists) return FileOutcome::exists;
    host_rename(source_path, target_path);
    return FileOutcome::done;
  } catch (const RunError& error) {
    return outcome_of_error(error.number);
  }
}

FileOutcome write_named_file(const Text& name, const Text& bytes) {
  // Declared outside the try so that the handler can close it whichever step raised.
  HostFile file;
  try {
    DosName resolved = resolve_file_name(name, current_directory_depth());
    HostPath path = find_host_path(resolved);
    HostOpen open = host_open(path, HostAccess::write_only, FileUse::other,
                              OnRefusal::raise);
    // A missing file is created and then opened again, because the handle comes from host_open; a
    // second miss counts as failure.
    if (open.outcome == OpenOutcome::missing) {
      host_create(path, FileUse::other);
      open = host_open(path, HostAccess::write_only, FileUse::other,
                       OnRefusal::raise);
      if (open.outcome != OpenOutcome::opened) return FileOutcome::failed;
    }
    file = std::move(open.file);
    host_truncate(file, 0, FileUse::other);
    // The old contents are already gone here, so a short write reports failure but does not bring
    // them back.
    std::size_t wrote =
        host_write(file, reinterpret_cast<const uint8_t*>(bytes.data()),
                   bytes.size(), FileUse::other);
    host_close(file, FileUse::other);
    return wrote == bytes.size() ? FileOutcome::done : FileOutcome::failed;
  } catch (const RunError&) {
    host_close_quietly(file, FileUse::other);  // already failed
    return FileOutcome::failed;
  }
}

}  // namespace marl
