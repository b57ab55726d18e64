/*
 * Keeps the open files by number and closes them. A caller checks a number with check_number_free,
 * hands its file over with install_file and later finds it with file_under, which also checks the
 * kind. The table owns each file until close_file or discard_file takes it out; closing finishes
 * pending text first, while discarding does not.
 */
#include "base/file_table.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/text_lines.h"
#include "base/write_out_buffer.h"
#include "errors/errors.h"

namespace marl {
namespace {

// Indexed by the file number itself; slot 0 is there only to make that work, as valid numbers
// start at 1.
std::array<std::unique_ptr<OpenFile>, kMaxFileNumber + 1> g_files;

bool in_range(int number) { return number >= 1 && number <= kMaxFileNumber; }

// Takes the file out of the table.
std::unique_ptr<OpenFile> take_file(int number) {
  return std::move(g_files[number]);
}

}  // namespace

void check_number_free(int number) {
  if (!in_range(number)) raise_error(kBadFileNameOrNumber);
  if (g_files[number]) raise_error(kFileAlreadyOpen);
}

OpenFile& file_under(int number, FileKind kind) {
  if (!in_range(number) || !g_files[number]) {
    raise_error(kBadFileNameOrNumber);
  }
  if (g_files[number]->kind() != kind) raise_error(kBadFileMode);
  return *g_files[number];
}

OpenFile* open_file_under(int number) {
  return in_range(number) ? g_files[number].get() : nullptr;
}

// Expects a number that check_number_free has passed: a file already in the slot would be
// destroyed without close_file's write-out.
OpenFile& install_file(int number, std::unique_ptr<OpenFile> file) {
  g_files[number] = std::move(file);
  return *g_files[number];
}

int number_of(const OpenFile& file) {
  for (int number = 1; number <= kMaxFileNumber; ++number) {
    if (g_files[number].get() == &file) return number;
  }
  return 0;
}

void discard_file(int number) {
  std::unique_ptr<OpenFile> file = take_file(number);
  if (file) host_close_quietly(file->host, file->use());
}

// Compares identity and not path, so a file opened under another name is found too; devices and
// other non-regular files never match.
bool file_is_open(const FileIdentity& identity) {
  for (const std::unique_ptr<OpenFile>& file : g_files) {
    if (file && file->host.regular && file->host.identity == identity) {
      return true;
    }
  }
  return false;
}

void close_file(int number) {
  if (!in_range(number)) raise_error(kBadFileNameOrNumber);
  // The number is free before anything can fail.
  std::unique_ptr<OpenFile> file = take_file(number);
  // Closing a number that is in range but not open does nothing.
  if (!file) return;
  // A failed write-out leaves the file to close itself with its OpenFile.
  if (std::holds_alternative<TextWriting>(file->state)) {
    if (file->replacement) {
      commit_at_close(*file);
    } else {
      write_out_at_close(*file, file->host.path);
    }
  }
  host_close(file->host, file->use());
}

void close_all_files() {
  std::optional<RunError> first;
  for (int number = 1; number <= kMaxFileNumber; ++number) {
    if (!g_files[number]) continue;
    try {
      close_file(number);
    } catch (const RunError& error) {
      // Later errors are dropped so that one failing file does not keep the rest open; the first
      // is thrown once all have been tried.
      if (!first) first = error;
    }
  }
  if (first) throw *first;
}

void require_owned_by_user_or_root(int number) {
  if (!in_range(number) || !g_files[number]) {
    raise_error(kBadFileNameOrNumber);
  }
  require_owned_of(*g_files[number]);
}

void raise_write_refused(int number) {
  if (!in_range(number) || !g_files[number]) {
    raise_error(kBadFileNameOrNumber);
  }
  raise_write_refused_of(*g_files[number]);
}

bool at_end(int number) {
  if (!in_range(number) || !g_files[number]) {
    raise_error(kBadFileNameOrNumber);
  }
  OpenFile& file = *g_files[number];
  // A record file keeps its answer in a flag, while a text file has to be asked.
  if (file.kind() == FileKind::record) return !file.not_at_end;
  return text_at_end(file);
}

}  // namespace marl
