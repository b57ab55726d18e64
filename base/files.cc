// Files as objects: what open_file.h, lock_file.h, locked_section.h,
// made_files.h, replacement.h, record_file.h, write_out_buffer.h,
// text_file.h and small_file.h declare.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_name.h"
#include "base/host_errors.h"
#include "base/host_file.h"
#include "base/host_state.h"
#include "base/host_system.h"
#include "base/lock_file.h"
#include "base/locked_section.h"
#include "base/made_files.h"
#include "base/open_file.h"
#include "base/record_file.h"
#include "base/replacement.h"
#include "base/small_file.h"
#include "base/text_file.h"
#include "base/text_lines.h"
#include "base/write_out_buffer.h"
#include "errors/errors.h"

namespace marl {

// --------------------------------------------------------------------------
// An open file: its use, and the checks of who owns it.

FileUse OpenFile::use() const {
  if (std::holds_alternative<RecordState>(state)) return FileUse::record;
  if (std::holds_alternative<TextReading>(state)) return FileUse::text_reading;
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

// --------------------------------------------------------------------------
// Lock files and the locked section.

void LockedSection::observe(const Observer* observer) {
  host_state().section_observer = observer;
}

void LockedSection::begin() {
  if (const Observer* observer = host_state().section_observer) {
    observer->section_begins();
  }
}

void LockedSection::end() {
  if (const Observer* observer = host_state().section_observer) {
    observer->section_ends();
  }
}

void FileLockHold::match_access_of(const HostFile& guarded) const {
  host_match_lock_access(file_, guarded);
}

bool FileLockHold::still_named() const {
  // Removed, or replaced by a rename over it, the file has no name left:
  // one status call, where looking the name up again would cost a count
  // the walk of its path.
  return file_.is_open() && host_link_count(file_) > 0;
}

LockFileOutcome FileLockHold::lock(const Text& lock_name,
                                   const Text& guarded_name, LockByte byte,
                                   FileLock kind, IfMissing if_missing) {
  release();
  const DosName name = resolve_file_name_here(lock_name);
  const Text guarded = upper_case(guarded_name);
  // One bound for the whole wait, however often the lock file is replaced
  // meanwhile.
  const LockDeadline deadline = lock_deadline();
  for (;;) {
    HostPath path = find_host_path(name);
    HostFile file;
    const LockFileOutcome outcome =
        host_open_lock_file(path, guarded, &file, if_missing);
    if (outcome != LockFileOutcome::opened) return outcome;
    // A run that fails takes back a lock file it made (made_files.h).
    note_lock_file(path, guarded);
    if (!path.exists) note_made_file(path, file.identity, MadeKind::lock_file);
    host_lock_byte(file, static_cast<int>(byte), kind, deadline);
    // A lock on a file that no longer has the name keeps out nobody who
    // comes after: the lock file was removed or replaced while this run
    // waited, and the others take their locks on the one there now.
    if (host_names_file(find_host_path(name), file)) {
      file_ = std::move(file);
      return LockFileOutcome::opened;
    }
    file.release();
    if (std::chrono::steady_clock::now() >= deadline) {
      raise_file_error(kPermissionDenied, path.path);
    }
  }
}

void FileLockHold::take(const Text& lock_name, const Text& guarded_name,
                        LockByte byte, FileLock kind) {
  const LockFileOutcome outcome =
      lock(lock_name, guarded_name, byte, kind, IfMissing::make);
  if (outcome == LockFileOutcome::opened) return;
  // A writer never goes on without the lock: one who cannot take it is
  // refused, whatever else it could open. Where the permission bits refuse
  // the user (the lock file's, or the directory's while there is none),
  // the line says so and names the one change that mends it.
  const Text guarded = upper_case(guarded_name);
  const HostPath path = find_host_path(resolve_file_name_here(lock_name));
  const bool missing = outcome != LockFileOutcome::refused;
  RunError error{kPathFileAccessError, current_step(), path.path};
  if (host_explain_write_refusal(
          path, missing ? RefusedBy::directory : RefusedBy::file, error) &&
      !error.fix.empty()) {
    throw error;
  }
  error.reason.clear();
  error.file = path.path;
  error.fix = missing ? join("none yet, and only a user who may write ",
                             guarded, " and its directory makes one")
                      : join("give it ", guarded,
                             "'s group, mode and ACL, or remove it while no "
                             "node counts");
  throw error;
}

bool FileLockHold::take_if_open_to_user(const Text& lock_name,
                                        const Text& guarded_name, LockByte byte,
                                        FileLock kind) {
  return lock(lock_name, guarded_name, byte, kind, IfMissing::leave) ==
         LockFileOutcome::opened;
}

// --------------------------------------------------------------------------
// What a run made, and its take-back.

namespace {

// Whether the name still leads to the very file made (a link's own entry
// counts as itself: nothing is followed).
bool still_there(const MadeFileNote& made) {
  FileIdentity now;
  return host_identity(made.path, &now, AtLink::stop) && now == made.identity;
}

// Every call here gives back what it found and raises nothing: what cannot
// be looked at stays.
void take_back(const std::vector<MadeFileNote>& made,
               const std::optional<LockFileNote>& lock_file) {
  HostFile lock;
  bool have_lock = false;
  // The lock file made here and now, taken back with what it guards.
  std::optional<FileIdentity> lock_made;
  if (lock_file) {
    have_lock = host_open_lock_file_quietly(
        lock_file->path, lock_file->guarded_name, &lock, IfMissing::leave);
    if (!have_lock && !lock_file->path.exists) {
      // None yet (the run failed before it took a lock): one is made, as
      // any writer would make it, so that no other run can be using what
      // this one made while it is taken back; it goes too once its register
      // is gone.
      have_lock = host_open_lock_file_quietly(
          lock_file->path, lock_file->guarded_name, &lock, IfMissing::make);
      if (have_lock) lock_made = lock.identity;
    }
  }
  // Every run that writes the register or compiles holds a lock on the
  // lock file: without it (none to be opened) nothing is known to be
  // unused, and a run that holds either lock is using what this one made.
  const auto at_once = [&](LockByte byte) {
    return have_lock && host_try_lock_byte(lock, static_cast<int>(byte),
                                           FileLock::exclusive);
  };
  const bool turn = at_once(LockByte::compile_turn);
  const bool use = at_once(LockByte::register_use);
  // The register only while it is the very file made and empty: nobody
  // counted into it since. A file that stays is made or used as it is by
  // the next run.
  for (const MadeFileNote& file : made) {
    if (file.kind == MadeKind::list && turn && still_there(file)) {
      host_discard(file.path);
    }
    if (file.kind == MadeKind::empty_file && use &&
        host_is_empty_file(file.path, file.identity)) {
      host_discard(file.path);
    }
  }
  // The lock file last, once the register it guards is gone (a register
  // that stays is the board's, and so is its lock), while both its locks
  // are held, and only the very file made: a run that waits on it takes its
  // lock again by the name.
  if (!have_lock || !turn || !use ||
      host_sibling(lock_file->path, lock_file->guarded_name).exists) {
    return;
  }
  for (const MadeFileNote& file : made) {
    if (file.kind == MadeKind::lock_file && lock.identity == file.identity &&
        still_there(file)) {
      host_discard(file.path);
    }
  }
  if (lock_made &&
      still_there({lock_file->path, *lock_made, MadeKind::lock_file})) {
    host_discard(lock_file->path);
  }
}

}  // namespace

void note_made_file(const HostPath& path, const FileIdentity& identity,
                    MadeKind kind) {
  host_state().made.push_back(MadeFileNote{path, identity, kind});
}

void note_lock_file(const HostPath& path, const Text& guarded_name) {
  std::optional<LockFileNote>& noted = host_state().lock_file;
  if (!noted) noted = LockFileNote{path, guarded_name};
}

void forget_made_files() {
  host_state().made.clear();
  host_state().lock_file.reset();
}

void take_back_made_files() {
  HostState& state = host_state();
  const std::vector<MadeFileNote> made = std::exchange(state.made, {});
  const std::optional<LockFileNote> lock_file =
      std::exchange(state.lock_file, std::nullopt);
  if (!made.empty()) take_back(made, lock_file);
}

// --------------------------------------------------------------------------
// Replacements: made beside the old file, put in place, or abandoned.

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

// --------------------------------------------------------------------------
// Record files.

namespace {

constexpr int kMaxRecordLength = 32767;
constexpr uint64_t kMaxPosition = std::numeric_limits<uint32_t>::max();
// Records up to this length are read through a buffer on the stack.
constexpr std::size_t kSmallRecord = 64;

// Opens the file of file.name: read-write, else write-only, else read-only,
// creating it empty when missing (unless create is false: then false).
bool open_with_fallback(OpenFile& file, bool create = true) {
  constexpr HostAccess kAttempts[] = {
      HostAccess::read_write, HostAccess::write_only, HostAccess::read_only};
  HostPath path = find_host_path(file.name);
  for (int round = 0; round < 2; ++round) {
    for (HostAccess access : kAttempts) {
      bool last = access == HostAccess::read_only;
      HostOpen open = host_open(path, access, FileUse::record,
                                last ? OnRefusal::raise : OnRefusal::give_back);
      if (open.outcome == OpenOutcome::opened) {
        file.host = std::move(open.file);
        file.record().access = access;
        file.not_at_end = true;
        return true;
      }
      if (open.outcome == OpenOutcome::missing) break;
    }
    if (!create) return false;
    host_create(path, FileUse::record);
    // Made empty here: a run that fails takes it back (made_files.h).
    FileIdentity made;
    if (round == 0 && host_identity(path, &made, AtLink::stop)) {
      note_made_file(path, made, MadeKind::empty_file);
    }
  }
  // Removed again as soon as it was made.
  raise_file_error(kPathFileAccessError, path.path);
}

// A record file of that name, not yet opened (nothing is resolved again
// at a reopen).
std::unique_ptr<OpenFile> new_record_entry(const Text& name,
                                           int record_length) {
  if (record_length < 1 || record_length > kMaxRecordLength) {
    raise_error(kIllegalFunctionCall);
  }
  auto file = std::make_unique<OpenFile>();
  file->name = resolve_file_name_here(name);
  file->state = RecordState{record_length};
  return file;
}

uint64_t record_position(const OpenFile& file, int32_t k) {
  if (k < 1) raise_file_error(kBadRecordNumber, file.host.path);
  uint64_t position = static_cast<uint64_t>(file.record().record_length) *
                      static_cast<uint64_t>(k - 1);
  if (position > kMaxPosition) {
    raise_file_error(kBadRecordNumber, file.host.path);
  }
  return position;
}

}  // namespace

namespace {

void read_in(OpenFile& file, int32_t k, uint8_t* buffer) {
  uint64_t position = record_position(file, k);
  if (file.record().access == HostAccess::write_only) {
    raise_file_error(kPathFileAccessError, file.host.path);
  }
  // Read aside first: a refused read leaves the caller's buffer alone.
  std::size_t length = static_cast<std::size_t>(file.record().record_length);
  std::array<uint8_t, kSmallRecord> small;
  std::unique_ptr<uint8_t[]> large;
  uint8_t* record = small.data();
  if (length > small.size()) {
    large.reset(new (std::nothrow) uint8_t[length]);
    if (!large) raise_error(kOutOfMemory);
    record = large.get();
  }
  std::size_t got =
      host_read_at(file.host, record, length, position, FileUse::record);
  std::memcpy(buffer, record, got);
  std::memset(buffer + got, 0, length - got);
  file.not_at_end = got == length;
}

// False when fewer than L bytes could be written: the caller closes the
// file and raises 61.
bool write_in(OpenFile& file, int32_t k, const uint8_t* buffer) {
  uint64_t position = record_position(file, k);
  if (file.record().access == HostAccess::read_only) {
    raise_file_error(kPathFileAccessError, file.host.path);
  }
  std::size_t length = static_cast<std::size_t>(file.record().record_length);
  uint64_t old_size = host_size(file.host, FileUse::record);
  std::size_t wrote =
      host_write_at(file.host, buffer, length, position, FileUse::record);
  if (wrote < length) {
    // A torn record at the end would be read as a record of its own by the
    // next run; a record that was to extend the file is taken back whole.
    // Disk full is still the error to report.
    if (position + length > old_size)
      host_truncate_quietly(file.host, old_size);
    return false;
  }
  file.not_at_end = true;
  return true;
}

int32_t length_of(const OpenFile& file) {
  uint64_t size = host_size(file.host, FileUse::record);
  if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    raise_file_error(kOverflow, file.host.path);
  }
  return static_cast<int32_t>(size);
}

}  // namespace

bool record_at_end(const OpenFile& file) { return !file.not_at_end; }

int32_t read_records_in(OpenFile& file, int32_t first, int32_t count,
                        uint8_t* buffer) {
  uint64_t position = record_position(file, first);
  if (file.record().access == HostAccess::write_only) {
    raise_file_error(kPathFileAccessError, file.host.path);
  }
  if (count < 1) return 0;
  const uint64_t length = static_cast<uint64_t>(file.record().record_length);
  // Records past the last addressable one are left to read_record, which
  // refuses them.
  const uint64_t addressable = (kMaxPosition - position) / length + 1;
  if (static_cast<uint64_t>(count) > addressable) {
    count = static_cast<int32_t>(addressable);
  }
  const std::size_t wanted = static_cast<std::size_t>(length * count);
  std::size_t got =
      host_read_at(file.host, buffer, wanted, position, FileUse::record);
  std::memset(buffer + got, 0, wanted - got);
  if (got == wanted) {
    file.not_at_end = true;
    return count;
  }
  // The first record read short ends the reads, as it would one at a time.
  file.not_at_end = false;
  return static_cast<int32_t>(got / length) + 1;
}

// RecordFile

RecordFile::RecordFile() = default;
RecordFile::RecordFile(std::unique_ptr<OpenFile> file)
    : file_(std::move(file)) {}
RecordFile::RecordFile(RecordFile&&) noexcept = default;
RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    abandon();
    file_ = std::move(other.file_);
  }
  return *this;
}
RecordFile::~RecordFile() { abandon(); }

RecordFile RecordFile::open(const Text& name, int record_length) {
  std::unique_ptr<OpenFile> file = new_record_entry(name, record_length);
  open_with_fallback(*file);
  return RecordFile(std::move(file));
}

RecordFile RecordFile::open_existing(const Text& name, int record_length) {
  std::unique_ptr<OpenFile> file = new_record_entry(name, record_length);
  if (!open_with_fallback(*file, false)) return RecordFile();
  return RecordFile(std::move(file));
}

RecordFile RecordFile::create_replacement(const RecordFile& model,
                                          const Text& name, int record_length) {
  std::unique_ptr<OpenFile> file = new_record_entry(name, record_length);
  make_record_replacement(*file, *model.file_, name);
  file->record().access = HostAccess::read_write;
  file->not_at_end = true;
  return RecordFile(std::move(file));
}

void RecordFile::read(int32_t k, uint8_t* buffer) {
  read_in(*file_, k, buffer);
}

int32_t RecordFile::read_many(int32_t first, int32_t count, uint8_t* buffer) {
  return read_records_in(*file_, first, count, buffer);
}

void RecordFile::write(int32_t k, const uint8_t* buffer) {
  if (!write_in(*file_, k, buffer)) {
    const std::string shown = file_->host.path;
    abandon();
    raise_file_error(kDiskFull, shown);
  }
}

bool RecordFile::read_only() const {
  return file_->record().access == HostAccess::read_only;
}

bool RecordFile::has_hole() const {
  return host_has_hole(file_->host, FileUse::record);
}

int32_t RecordFile::length() const { return length_of(*file_); }

void RecordFile::sync() { host_sync(file_->host, FileUse::record); }

bool RecordFile::at_end() const { return record_at_end(*file_); }

const HostFile& RecordFile::host() const { return file_->host; }

void RecordFile::raise_write_refused() const { raise_write_refused_of(*file_); }

void RecordFile::keep_lock(FileLockHold&& lock) {
  file_->lock = std::move(lock);
}

bool RecordFile::lock_still_named() const {
  return file_ && file_->lock.still_named();
}

void RecordFile::close() {
  if (!file_) return;
  // Closed before anything can fail; the lock goes with the OpenFile.
  std::unique_ptr<OpenFile> file = std::move(file_);
  host_close(file->host, FileUse::record);
}

void RecordFile::commit() {
  // Taken out before the close, which would otherwise remove it with the
  // file; a failed close removes it here.
  Replacement replacement = std::move(*file_->replacement);
  close();
  replacement.put_in_place();
}

void RecordFile::abandon() {
  if (!file_) return;
  std::unique_ptr<OpenFile> file = std::move(file_);
  host_close_quietly(file->host, FileUse::record);
}

// --------------------------------------------------------------------------
// TextWriter's writes (text_file.h) through the write-out buffer of
// write_out_buffer.h.

namespace {

constexpr uint8_t kLineEnd[] = {kCarriageReturn, kLineFeed};

// The step the run is in, put back when this goes: a write is handed over
// under the step that asked for it.
class StepAside {
 public:
  explicit StepAside(const StepLocation& asking) : was_(current_step()) {
    step(asking);
  }
  StepAside(const StepAside&) = delete;
  StepAside& operator=(const StepAside&) = delete;
  ~StepAside() { step(was_); }

 private:
  StepLocation was_;
};

uint64_t stored(const TextWriting& out) { return out.handed + out.position; }

// The step under which the write-out that ends at byte `end` (of what the
// file was given) was asked for: the one the next byte came under, or the
// step the run is in when no byte came after it yet (the closing, or the
// byte that fills the buffer over).
StepLocation asking_step(const TextWriting& out, uint64_t end) {
  if (end >= stored(out)) return current_step();
  auto after = std::upper_bound(
      out.marks.begin(), out.marks.end(), end,
      [](uint64_t at, const TextMark& mark) { return at < mark.from; });
  return std::prev(after)->step;
}

// The end of the 512-byte write-out that holds byte `at`, at most `end`.
uint64_t write_out_end(uint64_t at, uint64_t end) {
  return std::min(end, (at / kTextBufferSize + 1) * kTextBufferSize);
}

// Hands bytes [from, to) of what the file was given (pending, from `handed`
// on) over, under the step that asked for them, as the file system would
// have taken each 512-byte write-out of them: a write taken only in part up
// to a point inside a write-out ends there, as that write-out would have;
// one taken up to a write-out's start goes on with the next write-out's own
// write. A refusal raises under that step. Returns how far the bytes were
// taken (to, when all were).
uint64_t hand_over_part(OpenFile& file, TextWriting& out, uint64_t from,
                        uint64_t to, const StepLocation& asking) {
  StepAside aside(asking);
  const uint8_t* bytes = out.buffer.get() + (from - out.handed);
  uint64_t done = from;
  while (done < to) {
    std::size_t wrote =
        host_write(file.host, bytes + (done - from), to - done, file.use());
    done += wrote;
    if (done < to && (wrote == 0 || done % kTextBufferSize != 0)) break;
  }
  return done;
}

// Hands every pending byte over, one write for each run of write-outs asked
// for under one step. The step of the write-out taken only in part, when
// one was; none when all were taken.
std::optional<StepLocation> hand_over(OpenFile& file, TextWriting& out) {
  const uint64_t end = stored(out);
  uint64_t from = out.handed;
  while (from < end) {
    uint64_t to = write_out_end(from, end);
    const StepLocation asking = asking_step(out, to);
    while (to < end && asking_step(out, write_out_end(to, end)) == asking) {
      to = write_out_end(to, end);
    }
    const uint64_t done = hand_over_part(file, out, from, to, asking);
    if (done < to) return asking_step(out, write_out_end(done, end));
    from = to;
  }
  out.handed = end;
  out.position = 0;
  // Of the marks, only the last one at or before what is handed on is
  // still needed.
  auto first = std::upper_bound(
      out.marks.begin(), out.marks.end(), out.handed,
      [](uint64_t at, const TextMark& mark) { return at < mark.from; });
  if (first != out.marks.begin()) out.marks.erase(out.marks.begin(), first - 1);
  return std::nullopt;
}

void store(OpenFile& file, const uint8_t* bytes, std::size_t n) {
  TextWriting& out = file.writing();
  const StepLocation now = current_step();
  if (out.marks.empty() || !(out.marks.back().step == now)) {
    out.marks.push_back({stored(out), now});
  }
  while (n > 0) {
    if (out.position == out.room) {
      if (const std::optional<StepLocation> failed = hand_over(file, out)) {
        // A replacement goes, the old file stays.
        StepAside aside(*failed);
        abandon_for_disk_full_of(file);
      }
    }
    std::size_t room = std::min(n, out.room - out.position);
    std::memcpy(out.buffer.get() + out.position, bytes, room);
    out.position += room;
    bytes += room;
    n -= room;
  }
}

void store(OpenFile& file, const Text& t) {
  store(file, reinterpret_cast<const uint8_t*>(t.data()), t.size());
}

}  // namespace

void give_write_buffer(TextWriting& out) {
  out.buffer.reset(new (std::nothrow) uint8_t[kTextBlockSize]);
  out.room = kTextBlockSize;
  if (!out.buffer) {
    out.buffer.reset(new (std::nothrow) uint8_t[kTextBufferSize]);
    out.room = kTextBufferSize;
  }
  if (!out.buffer) raise_error(kOutOfMemory);
}

void write_text_in(OpenFile& file, const Text& t) { store(file, t); }

void write_line_in(OpenFile& file, const Text& t) {
  store(file, t);
  store(file, kLineEnd, sizeof kLineEnd);
}

void write_template_line_in(OpenFile& file, const Text& field_template,
                            std::initializer_list<Text> items) {
  const Text* item = items.begin();
  for (char c : field_template) {
    if (item == items.end()) break;
    if (c == '&') store(file, *item++);
  }
  store(file, kLineEnd, sizeof kLineEnd);
}

void write_out_at_close(OpenFile& file, const std::string& shown) {
  if (const std::optional<StepLocation> failed =
          hand_over(file, file.writing())) {
    StepAside aside(*failed);
    raise_file_error(kDiskFull, shown);
  }
}

// --------------------------------------------------------------------------
// Opening a text file by its mode: the mode table, and what each mode does
// to open, make or replace the file (reading lines is text.cc's, writing
// is the section above).

namespace {

// How a text file is opened: for reading, for writing from its start (a
// device: NUL or CON), for appending, or for replacing (written into a
// fresh file beside the old one that takes its place when it is complete).
enum class TextMode { reading, writing, appending, replacing };

// The mode table: how a file is opened for each TextMode.
struct ModeEntry {
  HostAccess access;
  bool reads;     // read line by line through a read-ahead buffer
  bool appends;   // written from append_start on
  bool replaces;  // written to a fresh file that takes the old one's place
};

constexpr ModeEntry kModes[] = {
    // reading: a missing file is error 53
    {HostAccess::read_only, true, false, false},
    // writing: made empty when missing
    {HostAccess::write_only, false, false, false},
    // appending: made empty when missing
    {HostAccess::read_write, false, true, false},
    // replacing: written as a file open for writing is; only its making
    // and its closing differ (replacement.h)
    {HostAccess::write_only, false, false, true},
};
static_assert(static_cast<int>(TextMode::reading) == 0 &&
              static_cast<int>(TextMode::writing) == 1 &&
              static_cast<int>(TextMode::appending) == 2 &&
              static_cast<int>(TextMode::replacing) == 3);

const ModeEntry& mode_entry(TextMode mode) {
  return kModes[static_cast<int>(mode)];
}

// Gives file the state of a text file open in mode, with its buffer: a
// read-ahead block for reading, the write-out buffer otherwise
// (write_out_buffer.h).
// Error 7 without room for it.
void give_text_state(OpenFile& file, TextMode mode) {
  if (mode_entry(mode).reads) {
    TextReading reading;
    reading.buffer.reset(new (std::nothrow) uint8_t[kTextReadBlock]);
    if (!reading.buffer) raise_error(kOutOfMemory);
    file.state = std::move(reading);
    return;
  }
  TextWriting writing;
  writing.appending = mode_entry(mode).appends;
  give_write_buffer(writing);
  file.state = std::move(writing);
}

HostFile open_or_create(const HostPath& path, TextMode mode, FileUse use,
                        AtLink at_link = AtLink::follow) {
  const ModeEntry& how = mode_entry(mode);
  HostOpen open = host_open(path, how.access, use, OnRefusal::raise, at_link);
  if (open.outcome == OpenOutcome::missing) {
    if (how.reads) {
      raise_file_error(kFileNotFound,
                       path.missing_as.empty() ? path.path : path.missing_as);
    }
    host_create(path, use);
    open = host_open(path, how.access, use, OnRefusal::raise, at_link);
    if (open.outcome == OpenOutcome::missing) {
      raise_file_error(missing_file_error(HostCall::open, use), path.path);
    }
  }
  return std::move(open.file);
}

// Places the file where appending starts (see append_start).
void seek_append_start(OpenFile& file) {
  uint64_t size = host_size(file.host, file.use());
  if (size == 0) return;
  uint64_t from = size > kAppendLookBack ? size - kAppendLookBack : 0;
  uint8_t tail[kAppendLookBack];
  std::size_t got =
      host_read_at(file.host, tail, size - from, from, file.use());
  std::string_view last(reinterpret_cast<const char*>(tail), got);
  host_seek(file.host, from + append_start(last), file.use());
}

// The file of a resolved name opened in mode.
std::unique_ptr<OpenFile> opened_resolved(const DosName& resolved,
                                          TextMode mode, AtLink at_link,
                                          const OpenNaming& naming = {}) {
  const ModeEntry& how = mode_entry(mode);
  auto file = std::make_unique<OpenFile>();
  file->name = resolved;
  HostPath path = find_host_path(resolved);
  path.missing_as = naming.missing;
  give_text_state(*file, mode);

  if (how.replaces) {
    // A device is no file that readers find whole: refused.
    if (resolved.device != DosDevice::none) {
      raise_file_error(kPathFileAccessError, resolved.text());
    }
    make_text_replacement(*file, path);
    return file;
  }
  file->host = open_or_create(path, mode, file->use(), at_link);
  // A failure from here on closes the file with its OpenFile.
  if (how.appends) seek_append_start(*file);
  file->not_at_end = true;
  return file;
}

// The file of name opened in mode.
std::unique_ptr<OpenFile> opened_text(const Text& name, TextMode mode,
                                      AtLink at_link,
                                      const OpenNaming& naming = {}) {
  return opened_resolved(resolve_file_name_here(name, naming.bad_name), mode,
                         at_link, naming);
}

KeptList* made_file(const std::string& name) {
  for (KeptList& made : host_state().kept_lists) {
    if (made.name == name) return &made;
  }
  return nullptr;
}

void keep_made_file(const std::string& name, const HostFile& host,
                    FileUse use) {
  HostFile kept = host_duplicate(host, use);
  if (KeptList* made = made_file(name)) {
    // Made again: the old one is no longer this run's to read.
    made->host = std::move(kept);
    return;
  }
  host_state().kept_lists.push_back({name, std::move(kept)});
}

// Opens the file made under resolved again, through its own descriptor,
// from its start (appending moves on to where appending starts).
std::unique_ptr<OpenFile> reopened_made(const KeptList& made,
                                        const DosName& resolved,
                                        TextMode mode) {
  auto file = std::make_unique<OpenFile>();
  file->name = resolved;
  give_text_state(*file, mode);
  file->host = host_duplicate(made.host, file->use());
  host_seek(file->host, 0, file->use());
  if (mode_entry(mode).appends) seek_append_start(*file);
  file->not_at_end = true;
  return file;
}

// A file this run made, opened again in mode (TextReader::open_made).
std::unique_ptr<OpenFile> opened_made(const Text& name, TextMode mode) {
  const DosName resolved = resolve_file_name_here(name);
  if (const KeptList* made = made_file(resolved.text())) {
    return reopened_made(*made, resolved, mode);
  }
  return opened_text(name, mode, AtLink::stop);
}

}  // namespace

// TextReader

TextReader::TextReader(std::unique_ptr<OpenFile> file)
    : file_(std::move(file)) {}
TextReader::TextReader(TextReader&&) noexcept = default;
TextReader::~TextReader() {
  if (file_) host_close_quietly(file_->host, file_->use());
}

TextReader TextReader::open(const Text& name, const OpenNaming& naming) {
  return TextReader(
      opened_text(name, TextMode::reading, AtLink::follow, naming));
}

TextReader TextReader::open_made(const Text& name) {
  return TextReader(opened_made(name, TextMode::reading));
}

bool TextReader::at_end() { return text_at_end(*file_); }

Text TextReader::read_line() {
  Text line;
  read_line(line);
  return line;
}

void TextReader::read_line(Text& line) { read_line_in(*file_, line); }

void TextReader::require_owned_by_user_or_root() const {
  require_owned_of(*file_);
}

// TextWriter

TextWriter::TextWriter(std::unique_ptr<OpenFile> file)
    : file_(std::move(file)) {}
TextWriter::TextWriter(TextWriter&&) noexcept = default;
TextWriter::~TextWriter() {
  if (file_) abandon_open_file(*file_);
}

TextWriter TextWriter::open_replacing(const Text& name,
                                      const OpenNaming& naming) {
  return TextWriter(
      opened_text(name, TextMode::replacing, AtLink::follow, naming));
}

TextWriter TextWriter::open_replacing(const DosName& name) {
  return TextWriter(opened_resolved(name, TextMode::replacing, AtLink::follow));
}

OpenFile& TextWriter::open_file() {
  if (!file_ || !file_->host.is_open()) raise_error(kBadFileNameOrNumber);
  return *file_;
}

void TextWriter::write_line(const Text& t) { write_line_in(open_file(), t); }

void TextWriter::write_text(const Text& t) { write_text_in(open_file(), t); }

void TextWriter::write_template_line(const Text& field_template,
                                     std::initializer_list<Text> items) {
  write_template_line_in(open_file(), field_template, items);
}

void TextWriter::close() {
  if (!file_) return;
  std::unique_ptr<OpenFile> file = std::move(file_);
  if (!file->host.is_open()) return;  // abandoned after a failed write
  // A failure leaves the file (a replacement's fresh one removed) to go
  // with the OpenFile.
  if (file->replacement) {
    commit_at_close(*file);
  } else {
    write_out_at_close(*file, file->host.path);
  }
  host_close(file->host, file->use());
}

void close_all(std::span<TextWriter> writers) {
  for (TextWriter& writer : writers) writer.close();
}

void TextReader::close() {
  if (!file_) return;
  std::unique_ptr<OpenFile> file = std::move(file_);
  host_close(file->host, file->use());
}

void forget_made_text_files() {
  host_state().kept_lists.clear();  // each closes itself
}

namespace {

// TextWriter::create's file.
std::unique_ptr<OpenFile> created_text(const Text& name) {
  DosName resolved = resolve_file_name_here(name);
  if (resolved.device != DosDevice::none) {
    // NUL and CON are no files to make: opened for writing as they are.
    return opened_text(name, TextMode::writing, AtLink::follow);
  }
  auto file = std::make_unique<OpenFile>();
  file->name = resolved;
  HostPath path = find_host_path(resolved);
  give_text_state(*file, TextMode::writing);
  // Only this run writes it: no one else may put bytes in it meanwhile.
  file->host = host_create_fresh(path, file->use(), NewFile::maker_only);
  // A run that fails takes it back (made_files.h).
  note_made_file(path, file->host.identity, MadeKind::list);
  keep_made_file(resolved.text(), file->host, file->use());
  file->not_at_end = true;
  return file;
}

}  // namespace

TextWriter TextWriter::create(const Text& name) {
  return TextWriter(created_text(name));
}

TextWriter TextWriter::open_made_appending(const Text& name) {
  return TextWriter(opened_made(name, TextMode::appending));
}

// --- Small files read or written whole (small_file.h) ---------------------

namespace {

// A descriptor that closes itself, reporting nothing.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) real_host_system().release(fd);
  }
};

SmallFileRead failed_read(int number, const char* name,
                          std::string reason = {}) {
  SmallFileRead read;
  read.outcome = SmallFileOutcome::failed;
  read.error = RunError{number, current_step(), name, std::move(reason)};
  return read;
}

}  // namespace

SmallFileRead read_small_file(const char* name, std::size_t limit,
                              SmallFileOwner owner) {
  HostSystem& system = real_host_system();
  Descriptor file;
  // O_NONBLOCK: a FIFO planted under the name opens without a writer, and
  // is then refused as no plain file.
  const HostResult opened = system.open(
      AT_FDCWD, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (opened.failed()) {
    if (opened.error == ENOENT) return SmallFileRead{};
    if (opened.error == ELOOP) {
      return failed_read(kPathFileAccessError, name, "a symbolic link");
    }
    return failed_read(
        host_error_number(opened.error, HostCall::open, FileUse::text_reading),
        name);
  }
  file.fd = static_cast<int>(opened.value);
  struct stat status;
  const HostResult stated = system.status(file.fd, &status);
  if (stated.failed()) {
    return failed_read(host_error_number(stated.error, HostCall::status,
                                         FileUse::text_reading),
                       name);
  }
  if (!S_ISREG(status.st_mode)) {
    return failed_read(kPathFileAccessError, name, "not a plain file");
  }
  if (owner == SmallFileOwner::user_or_root) {
    HostFile held;
    held.descriptor = file.fd;
    const bool trusted = host_owned_by_user_or_root(held);
    held.descriptor = -1;
    if (!trusted) {
      SmallFileRead read = failed_read(kPathFileAccessError, name);
      explain_foreign_owner(file.fd, read.error);
      return read;
    }
  }
  if (static_cast<uint64_t>(status.st_size) > limit) {
    return failed_read(kPathFileAccessError, name,
                       "larger than " + std::to_string(limit) + " bytes");
  }
  SmallFileRead read;
  read.outcome = SmallFileOutcome::read;
  // One byte more than the limit: a file that grew since its status is
  // caught too.
  read.bytes.resize(limit + 1);
  std::size_t got = 0;
  while (got < read.bytes.size()) {
    const HostResult part =
        system.read(file.fd, read.bytes.data() + got, read.bytes.size() - got);
    if (part.failed()) {
      if (part.error == EINTR) continue;
      return failed_read(
          host_error_number(part.error, HostCall::read, FileUse::text_reading),
          name);
    }
    if (part.value == 0) break;
    got += static_cast<std::size_t>(part.value);
  }
  if (got > limit) {
    return failed_read(kPathFileAccessError, name,
                       "larger than " + std::to_string(limit) + " bytes");
  }
  read.bytes.resize(got);
  return read;
}

bool small_file_there(const char* name) {
  struct stat status;
  const HostResult found = real_host_system().status_at(
      AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, &status);
  return !found.failed() || found.error != ENOENT;
}

int replace_small_file(const char* name, const std::string& bytes) {
  HostSystem& system = real_host_system();
  const auto number = [](const HostResult& result, HostCall call) {
    return host_error_number(result.error, call, FileUse::text_writing);
  };
  // A fresh name of its own: the name, a dot and a number from the clock,
  // made exclusively; another is tried while one is taken.
  std::string fresh;
  Descriptor file;
  for (int attempt = 0; attempt < 16 && file.fd < 0; ++attempt) {
    const auto tick =
        std::chrono::steady_clock::now().time_since_epoch().count();
    fresh =
        std::string(name) + "." + std::to_string((tick + attempt) % 1000000);
    const HostResult made = system.create(
        AT_FDCWD, fresh.c_str(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (made.failed()) {
      if (made.error == EEXIST) continue;
      return number(made, HostCall::create);
    }
    file.fd = static_cast<int>(made.value);
  }
  if (file.fd < 0) return kPathFileAccessError;
  const auto give_up = [&](int error) {
    system.remove(AT_FDCWD, fresh.c_str());
    return error;
  };
  std::size_t put = 0;
  while (put < bytes.size()) {
    const HostResult part =
        system.write(file.fd, bytes.data() + put, bytes.size() - put);
    if (part.failed()) {
      if (part.error == EINTR) continue;
      return give_up(number(part, HostCall::write));
    }
    if (part.value == 0) return give_up(kDiskFull);
    put += static_cast<std::size_t>(part.value);
  }
  const HostResult synced = system.sync(file.fd);
  if (synced.failed()) return give_up(number(synced, HostCall::sync));
  const HostResult closed = system.close(file.fd);
  file.fd = -1;
  if (closed.failed()) return give_up(number(closed, HostCall::close));
  const HostResult renamed =
      system.rename(AT_FDCWD, fresh.c_str(), AT_FDCWD, name);
  if (renamed.failed()) return give_up(number(renamed, HostCall::rename));
  Descriptor directory;
  const HostResult here =
      system.open(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (!here.failed()) {
    directory.fd = static_cast<int>(here.value);
    system.sync(directory.fd);
  }
  return 0;
}

}  // namespace marl
