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

#include "base/file_table.h"
#include "base/write_out_buffer.h"
#include "errors/errors.h"

namespace marl {
namespace {

// The open text and record files that are replacements, under a number or
// held as objects (TextWriter), in the order they were made.
std::vector<OpenFile*> g_registry;

// Drops the first n pending bytes, which the file system has taken.
void drop_pending(TextWriting& out, std::size_t n) {
  std::memmove(out.buffer.get(), out.buffer.get() + n, out.position - n);
  out.position -= n;
  out.gathered -= std::min(out.gathered, n);
}

// Hands the first n pending bytes over (n is the held write-outs, or all
// that is pending), so that the file system answers as it would have
// answered each 512-byte write-out: a write taken only in part up to a
// point inside a write-out ends there, as that write-out would have; one
// taken up to a write-out's start goes on with the next write-out's own
// write. False when the bytes were taken only in part; a refusal raises.
// (After a failure the pending bytes are never read: the replacement is
// abandoned.)
bool hand_over(OpenFile& file, std::size_t n) {
  TextWriting& out = file.writing();
  std::size_t done = 0;
  while (done < n) {
    std::size_t wrote =
        host_write(file.host, out.buffer.get() + done, n - done, file.use());
    done += wrote;
    if (done < n && (wrote == 0 || done % kTextBufferSize != 0)) return false;
  }
  drop_pending(out, done);
  return true;
}

// Hands the held write-outs of the replacement to the file system. A
// write-out done only in part abandons it and raises 61; a refusal abandons
// it and raises as host_write does.
void write_out_held(OpenFile& file) {
  bool whole = false;
  try {
    whole = hand_over(file, file.writing().gathered);
  } catch (const RunError&) {
    abandon_open_file(file);
    throw;
  }
  if (!whole) abandon_for_disk_full_of(file);
}

}  // namespace

void Replacement::put_in_place() {
  try {
    host_rename(fresh, target);
  } catch (RunError& error) {
    // The fresh file's name of its own is nobody's to find.
    error.file = target.path;
    throw;
  }
  pending_ = false;
  host_sync_directory(target);
}

void note_replacement(OpenFile* file) { g_registry.push_back(file); }

void forget_replacement(OpenFile* file) {
  g_registry.erase(std::remove(g_registry.begin(), g_registry.end(), file),
                   g_registry.end());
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
  // Nobody sees the fresh file until it is complete, so its write-outs can
  // be handed over many at a time. Without room for that, one at a time.
  std::unique_ptr<uint8_t[]> room(new (std::nothrow) uint8_t[kTextGatherSize]);
  if (room) {
    file.writing().buffer = std::move(room);
    file.writing().gathers = true;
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

void hold_write_out(OpenFile& file) {
  TextWriting& out = file.writing();
  out.gathered += kTextBufferSize;
  if (out.gathered + kTextBufferSize > kTextGatherSize) {
    write_out_held(file);
  }
}

void commit_at_close(OpenFile& file) {
  // Readers see the old file until the new one is whole on the disk. A
  // failure on the way leaves the fresh file to go with the OpenFile.
  // What was held before the run last moved on has been handed over then:
  // the rest is pending since.
  if (!hand_over(file, file.writing().position)) {
    raise_file_error(kDiskFull, file.replacement->target.path);
  }
  host_sync(file.host, file.use());
  file.replacement->put_in_place();
}

void commit_replacement(int number) {
  OpenFile* file = open_file_under(number);
  if (file == nullptr || !file->replacement) raise_error(kBadFileNameOrNumber);
  if (file->kind() == FileKind::text) {
    close_file(number);  // which commits it
    return;
  }
  // Taken out before the close, which would otherwise remove it with the
  // file; a failed close removes it here.
  Replacement replacement = std::move(*file->replacement);
  close_file(number);
  replacement.put_in_place();
}

void abandon_file(int number) {
  // Its contents are not wanted: closed, and a replacement's fresh file
  // goes with it.
  discard_file(number);
}

void abandon_for_disk_full(int number) {
  abandon_for_disk_full_of(*open_file_under(number));
}

void abandon_open_file(OpenFile& file) {
  const int number = number_of(file);
  if (number != 0) {
    abandon_file(number);
    return;
  }
  // Held as an object, which frees it: closed here, its fresh file removed.
  forget_replacement(&file);
  host_close_quietly(file.host, file.use());
  file.replacement.reset();
}

void abandon_for_disk_full_of(OpenFile& file) {
  const std::string shown = file.host.path;
  abandon_open_file(file);
  raise_file_error(kDiskFull, shown);
}

void abandon_replacements() {
  while (!g_registry.empty()) abandon_open_file(*g_registry.front());
}

void hand_over_held_write_outs() {
  // A failure raises at once, so the registry does not change under the
  // loop.
  for (OpenFile* file : g_registry) {
    const TextWriting* out = std::get_if<TextWriting>(&file->state);
    if (out != nullptr && out->gathered > 0) write_out_held(*file);
  }
}

}  // namespace marl
