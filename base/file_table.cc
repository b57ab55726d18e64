#include "base/file_table.h"

#include <algorithm>
#include <array>
#include <optional>

#include "errors/errors.h"

namespace marl {
namespace {

std::array<std::unique_ptr<OpenFile>, kMaxFileNumber + 1> g_files;

// The numbers of the open files that gather their write-outs.
// (A plain array: nothing to run at start or exit.)
std::array<int, kMaxFileNumber> g_gathering;
std::size_t g_gathering_count = 0;

bool in_range(int number) { return number >= 1 && number <= kMaxFileNumber; }

// Takes the file out of the table.
std::unique_ptr<OpenFile> take_file(int number) {
  std::unique_ptr<OpenFile> file = std::move(g_files[number]);
  if (file && file->gathers) {
    int* end = g_gathering.begin() + g_gathering_count;
    g_gathering_count =
        std::remove(g_gathering.begin(), end, number) - g_gathering.begin();
    gathering::g_some_file_gathers = g_gathering_count > 0;
  }
  return file;
}

}  // namespace

FileUse OpenFile::use() const {
  if (kind == FileKind::record) return FileUse::record;
  switch (mode) {
    case TextMode::reading:
      return FileUse::text_reading;
    case TextMode::writing:
    case TextMode::replacing:
      return FileUse::text_writing;
    case TextMode::appending:
      return FileUse::text_appending;
  }
  return FileUse::other;
}

DosName resolve_file_name_here(const Text& name) {
  const bool climbs = name.find("..") != Text::npos;
  return resolve_file_name(name, climbs ? current_directory_depth() : 0);
}

void check_number_free(int number) {
  write_out_earlier_steps();
  if (!in_range(number)) raise_error(kBadFileNameOrNumber);
  if (g_files[number]) raise_error(kFileAlreadyOpen);
}

OpenFile& file_under(int number, FileKind kind) {
  write_out_earlier_steps();
  if (!in_range(number) || !g_files[number]) {
    raise_error(kBadFileNameOrNumber);
  }
  if (g_files[number]->kind != kind) raise_error(kBadFileMode);
  return *g_files[number];
}

OpenFile* open_file_under(int number) {
  return in_range(number) ? g_files[number].get() : nullptr;
}

OpenFile& install_file(int number, std::unique_ptr<OpenFile> file) {
  if (file->gathers) {
    g_gathering[g_gathering_count++] = number;
    gathering::g_some_file_gathers = true;
  }
  g_files[number] = std::move(file);
  return *g_files[number];
}

void discard_file(int number) {
  std::unique_ptr<OpenFile> file = take_file(number);
  if (file) host_close(file->host, file->use());
}

bool file_is_open(const FileIdentity& identity) {
  for (const std::unique_ptr<OpenFile>& file : g_files) {
    if (file && file->host.regular && file->host.identity == identity) {
      return true;
    }
  }
  return false;
}

namespace gathering {
bool g_some_file_gathers = false;
uint64_t g_looked_at = 0;
void write_out_earlier_steps_of_all() {
  const StepLocation now = current_step();
  // A failure raises at once, so the list does not change under the loop;
  // the files are looked at again on the next call.
  for (std::size_t i = 0; i < g_gathering_count; ++i) {
    const int number = g_gathering[i];
    OpenFile& file = *g_files[number];
    if (file.gathered > 0 && file.gathered_step != now) {
      write_out_gathered(file, number);
    }
  }
  g_looked_at = steps_marked();
}
}  // namespace gathering

void close_file(int number) {
  write_out_earlier_steps();
  if (!in_range(number)) raise_error(kBadFileNameOrNumber);
  // The number is free before anything can fail.
  std::unique_ptr<OpenFile> file = take_file(number);
  if (!file) return;
  if (file->kind == FileKind::text && file->mode != TextMode::reading) {
    try {
      write_out_at_close(*file);
    } catch (const RunError&) {
      try {
        host_close(file->host, file->use());
      } catch (const RunError&) {
        // The write-out's error is the one to report.
      }
      throw;
    }
  }
  host_close(file->host, file->use());
}

void close_all_files() {
  std::optional<RunError> first;
  // Write-outs gathered under an earlier step belong to that step: when one
  // fails, the run failed before it came to close anything, and no file
  // open for replacing takes the place of the old one.
  try {
    write_out_earlier_steps();
  } catch (const RunError& error) {
    first = error;
    while (g_gathering_count > 0) abandon_text_file(g_gathering[0]);
  }
  // Only the numbers with a file: the earlier steps are written out already.
  for (int number = 1; number <= kMaxFileNumber; ++number) {
    if (!g_files[number]) continue;
    try {
      close_file(number);
    } catch (const RunError& error) {
      if (!first) first = error;
    }
  }
  if (first) throw *first;
}

void require_owned_by_user_or_root(int number) {
  write_out_earlier_steps();
  if (!in_range(number) || !g_files[number]) {
    raise_error(kBadFileNameOrNumber);
  }
  const HostFile& host = g_files[number]->host;
  if (!host.regular) return;  // a device of its own: nobody's file
  if (!host_owned_by_user_or_root(host)) {
    raise_file_error(kPathFileAccessError, host.path);
  }
}

bool at_end(int number) {
  write_out_earlier_steps();
  if (!in_range(number) || !g_files[number]) {
    raise_error(kBadFileNameOrNumber);
  }
  OpenFile& file = *g_files[number];
  if (file.kind == FileKind::record) return !file.not_at_end;
  return text_at_end(file);
}

}  // namespace marl
