/*
 * Tells an open file's kind from the state variant it holds, and raises the path access errors for
 * a file whose owner is not accepted or that may not be changed.
 */
#include "base/open_file.h"

namespace marl {

FileUse OpenFile::use() const {
  if (std::holds_alternative<RecordState>(state)) return FileUse::record;
  if (std::holds_alternative<TextReading>(state)) return FileUse::text_reading;
  // Dereferenced unchecked: with the other two alternatives ruled out, TextWriting is the one
  // left.
  return std::get_if<TextWriting>(&state)->appending ? FileUse::text_appending
                                                     : FileUse::text_writing;
}

void require_owned_of(const OpenFile& file) {
  const HostFile& host = file.host;
  if (!host.regular) return;  // a device of its own: nobody's file
  if (!host_owned_by_user_or_root(host)) {
    RunError error{kPathFileAccessError, current_step(), host.path};
    explain_foreign_owner(host.descriptor, error);
    throw error;
  }
}

void raise_write_refused_of(const OpenFile& file) {
  RunError error{kPathFileAccessError, current_step(), file.host.path};
  explain_write_refusal(file.host.descriptor, "", error);
  throw error;
}

}  // namespace marl
