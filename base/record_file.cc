#include "base/record_file.h"

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "base/made_files.h"
#include "base/open_file.h"
#include "base/replacement.h"
#include "errors/errors.h"

namespace marl {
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

}  // namespace marl
