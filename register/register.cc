// The door register: its record (door_record.h), the register opened under
// its lock and read in blocks (door_register.h), counting a use
// (count_use.h), removing a door (remove_door.h), and the session log
// beside it (session_log.h).

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "base/host_file.h"
#include "base/lock_file.h"
#include "base/locked_section.h"
#include "base/made_files.h"
#include "base/number.h"
#include "base/record_file.h"
#include "errors/errors.h"
#include "register/count_use.h"
#include "register/door_record.h"
#include "register/door_register.h"
#include "register/remove_door.h"
#include "register/session_log.h"
#include "run/console.h"
#include "run/line_input.h"
#include "run/process.h"
#include "run/run_control.h"

namespace marl {

// --- The door record

Text DoorRecord::name() const {
  return Text(reinterpret_cast<const char*>(bytes.data()) + kNameOffset,
              kNameLength);
}

void DoorRecord::set_name(const Text& name) {
  std::size_t stored = name.size() < kNameLength ? name.size() : kNameLength;
  std::memset(bytes.data() + kNameOffset, 0x20, kNameLength);
  std::memcpy(bytes.data() + kNameOffset, name.data(), stored);
}

Real DoorRecord::count() const {
  uint64_t bits = 0;
  for (int i = kCountLength - 1; i >= 0; --i) {
    bits = (bits << 8) | bytes[kCountOffset + i];
  }
  return std::bit_cast<Real>(bits);
}

void DoorRecord::set_count(Real count) {
  uint64_t bits = std::bit_cast<uint64_t>(count);
  for (int i = 0; i < kCountLength; ++i) {
    bytes[kCountOffset + i] = static_cast<uint8_t>(bits >> (8 * i));
  }
}

namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101;

uint64_t word_at(const void* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The eight bytes of word with a-z in upper case, all at once: a byte below
// 0x80 has its top bit set by adding 0x80 - 'a' when it is 'a' or above, and
// by adding 0x80 - 'z' - 1 when it is above 'z' (neither sum carries into
// the next byte); 0x20 is taken from exactly the bytes in between.
uint64_t upper_case_word(uint64_t word) {
  const uint64_t low = word & (0x7F * kEveryByte);
  const uint64_t from_a = low + (0x80 - 'a') * kEveryByte;
  const uint64_t past_z = low + (0x80 - 'z' - 1) * kEveryByte;
  const uint64_t lower = from_a & ~past_z & ~word & (0x80 * kEveryByte);
  return word - (lower >> 2);
}

}  // namespace

// Compared in place, eight bytes at a time where it can: the search calls
// this for every record of the register. A name whose blanks are trimmed
// neither ends in a blank nor is longer than 25 bytes, so such a key matches
// nothing; otherwise the name matches when its first bytes are the key's, in
// upper case (compared first: most names differ from the key there), and the
// rest of the 25 are blanks.
bool name_matches(const DoorRecord& record, const Text& key) {
  const std::size_t length = key.size();
  if (length > kNameLength) return false;
  if (length > 0 && key[length - 1] == ' ') return false;
  const uint8_t* name = record.bytes.data() + kNameOffset;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    if (upper_case_word(word_at(name + i)) != word_at(key.data() + i)) {
      return false;
    }
  }
  for (; i < length; ++i) {
    uint8_t c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - ('a' - 'A'));
    if (c != static_cast<uint8_t>(key[i])) return false;
  }
  for (; i + 8 <= kNameLength; i += 8) {
    if (word_at(name + i) != ' ' * kEveryByte) return false;
  }
  for (; i < kNameLength; ++i) {
    if (name[i] != ' ') return false;
  }
  return true;
}

// --- The register: its key, its lock, its reader

namespace {

// Register records fetched by the first read, and by any read at most.
constexpr int32_t kFirstRead = 32;
constexpr int32_t kMostPerRead = 2048;

// A register with a hole is damaged: a file system gives zero bytes for a
// hole, which read as doors of 25 zero bytes, as many as the hole is long
// (a `truncate -s 330000000` of a few bytes would be ten million records to
// rank and show). Refused before anything is read from it or written.
// A file with holes (host_file.h: host_has_hole) is refused with error 72,
// closed first, with the reason given.
void refuse_file_with_hole(RecordFile& file, const char* reason) {
  if (file.has_hole()) {
    const std::string path = file.host().path;
    file.close();
    raise_file_error(kDiskMediaError, path, reason);
  }
}

void refuse_register_with_hole(RecordFile& file) {
  refuse_file_with_hole(file, kRegisterHoleReason);
}

}  // namespace

Text door_key(const Text& argument_text) {
  return trim_right(left_part(argument_text, kNameLength));
}

RecordFile open_register(FileLock kind) {
  // Nothing waits on the caller's side while the lock is held, and a stop
  // or end signal acts only once it is released.
  LockedSection::begin();
  // Opened once the lock is had: whoever replaced the register before has
  // put the new one in place by then. A user who cannot take the lock
  // never gets to the register.
  FileLockHold lock;
  lock.take(kRegisterLockName, kRegisterName, LockByte::register_use, kind);
  RecordFile file = RecordFile::open(kRegisterName, kDoorRecordLength);
  lock.match_access_of(file.host());
  refuse_register_with_hole(file);
  file.keep_lock(std::move(lock));
  return file;
}

void close_register(RecordFile& file) {
  file.close();  // which lets the lock go
  LockedSection::end();
}

bool register_lock_still_held(const RecordFile& file) {
  return file.lock_still_named();
}

RecordFile open_existing_register() {
  // A reader who cannot open the lock file reads without it; none is made
  // here, where the run may be a reader's.
  FileLockHold lock;
  lock.take_if_open_to_user(kRegisterLockName, kRegisterName,
                            LockByte::register_use, FileLock::shared);
  RecordFile file = RecordFile::open_existing(kRegisterName, kDoorRecordLength);
  if (!file.is_open()) return file;
  file.keep_lock(std::move(lock));
  refuse_register_with_hole(file);
  return file;
}

Real register_records() {
  // Made here, if missing, before any lock is taken: the lock file a run
  // that fails takes its locks on before it takes the register back.
  note_lock_file(find_host_path(resolve_file_name_here(kRegisterLockName)),
                 upper_case(kRegisterName));
  RecordFile file = RecordFile::open(kRegisterName, kDoorRecordLength);
  refuse_register_with_hole(file);
  Real records = divide(file.length(), kDoorRecordLength);
  file.close();
  return records;
}

RegisterReader::RegisterReader(RecordFile& file)
    : file_(&file), per_read_(kFirstRead) {}

bool RegisterReader::next(DoorRecord& record) {
  if (given_ == held_) {
    if (file_->at_end()) return false;
    if (held_ == per_read_ && per_read_ < kMostPerRead) per_read_ *= 2;
    if (!block_) {
      // Room for the largest read, taken once: every read fills the block
      // from its start (read_records zero-fills what it does not read) and
      // is handed out whole before the next, so nothing is copied or
      // cleared, and only the pages the reads fill are ever touched.
      block_.reset(new uint8_t[static_cast<std::size_t>(kMostPerRead) *
                               kDoorRecordLength]);
    }
    held_ = file_->read_many(next_record_, per_read_, block_.get());
    next_record_ += held_;
    given_ = 0;
  }
  // A copy of a known length, made in place rather than by a call.
  std::memcpy(record.bytes.data(), block_.get() + given_ * kDoorRecordLength,
              kDoorRecordLength);
  ++given_;
  return true;
}

// --- Counting a use

namespace {

constexpr uint16_t kCountSegment = 0x0031;
// How often a count reads again when game.lck was removed while it held it.
constexpr int kCountAttempts = 8;

// The steps of use counting, as the error report names them.
namespace count_step {
constexpr StepLocation set_quiet_end{0, kCountSegment, 0x0010};
constexpr StepLocation show_door{0, kCountSegment, 0x0020};
constexpr StepLocation open_register{0, kCountSegment, 0x0030};
constexpr StepLocation measure_register{0, kCountSegment, 0x0040};
constexpr StepLocation search{0, kCountSegment, 0x0060};
constexpr StepLocation add_door{0, kCountSegment, 0x0070};
constexpr StepLocation count_found_door{0, kCountSegment, 0x0080};
constexpr StepLocation finish{0, kCountSegment, 0x0090};
}  // namespace count_step

void show_incrementing(const Text& argument_text) {
  console().show_line(join("Incrementing ", argument_text));
}

}  // namespace

void count_use_of_overlong_name() {
  step(count_step::set_quiet_end);
  console().clear_screen();
  install_quiet_end_trap();
  raise_error(kIllegalFunctionCall);
}

void count_use(const Text& argument_text) {
  Console& screen = console();
  step(count_step::set_quiet_end);
  screen.clear_screen();
  install_quiet_end_trap();

  step(count_step::show_door);
  screen.clear_screen();
  screen.set_colour(12);
  show_incrementing(argument_text);

  // The lock holds from the open to the close, so two nodes counting at the
  // same moment never both read the old count. A game.lck removed while it
  // is held lets the next count in beside this one: this count then reads
  // again under the lock on the one there now (a few times at most, so that
  // someone removing it over and over holds no count up for long).
  RecordFile game;
  DoorRecord record;
  Real records = 0;
  Real found_at = 0;
  bool found = false;
  Text key;
  for (int attempt = 1;; ++attempt) {
    step(count_step::open_register);
    game = open_register(FileLock::exclusive);

    step(count_step::measure_register);
    records = divide(game.length(), kDoorRecordLength);
    key = door_key(argument_text);

    // Up to the first match; a door not there is looked for up to the read
    // past the end, whose bytes the new record is then made in.
    step(count_step::search);
    RegisterReader reader(game);
    found = false;
    while (!found && reader.next(record)) found = name_matches(record, key);
    if (found) found_at = reader.record_number();
    if (attempt == kCountAttempts || register_lock_still_held(game)) break;
    close_register(game);
  }

  Real rec = 0;
  if (!found) {
    step(count_step::add_door);
    record.set_name(key);
    record.set_count(1.0);
    rec = add(records, 1);
  } else {
    step(count_step::count_found_door);
    screen.clear_screen();
    screen.set_colour(12, 0);
    show_incrementing(argument_text);
    record.set_count(add(record.count(), 1.0));
    rec = found_at;
  }
  game.write(nearest_int32(rec), record.bytes.data());
  // On the disk before the door starts: a power cut after this launch can no
  // longer take its count back.
  game.sync();
  close_register(game);

  // The run is closed by run_mode once this returns: no unwinding at the
  // end of every count.
  step(count_step::finish);
  screen.clear_screen();
}

// --- Removing a door

namespace {

constexpr uint16_t kRemovalSegment = 0x0032;
// Every failure in door removal reports this line label.
constexpr uint16_t kRemovalLabel = 230;

// The steps of door removal, as the error report names them.
namespace removal_step {
constexpr StepLocation clear_screen{kRemovalLabel, kRemovalSegment, 0x0010};
constexpr StepLocation count_records{kRemovalLabel, kRemovalSegment, 0x0020};
constexpr StepLocation show_count{kRemovalLabel, kRemovalSegment, 0x0030};
constexpr StepLocation ask_door{kRemovalLabel, kRemovalSegment, 0x0040};
constexpr StepLocation check_quit{kRemovalLabel, kRemovalSegment, 0x0050};
constexpr StepLocation open_registers{kRemovalLabel, kRemovalSegment, 0x0070};
constexpr StepLocation copy_records{kRemovalLabel, kRemovalSegment, 0x0080};
constexpr StepLocation sync_new_register{kRemovalLabel, kRemovalSegment,
                                         0x0090};
constexpr StepLocation replace_register{kRemovalLabel, kRemovalSegment, 0x00A0};
constexpr StepLocation show_result{kRemovalLabel, kRemovalSegment, 0x00B0};
}  // namespace removal_step

constexpr char kPrompt[] =
    "Enter NAME OF DOOR to Delete [Enter  Q  to Abort and Quit]: ";

// Copies the whole records, all but those that match key; a partial last
// record is dropped.
int copy_records_but(RecordFile& from, RecordFile& to, const Text& key) {
  const int32_t records = from.length() / kDoorRecordLength;
  RegisterReader reader(from);
  DoorRecord record;
  int32_t kept = 0;
  int removed = 0;
  while (reader.record_number() < records && reader.next(record)) {
    if (name_matches(record, key)) {
      ++removed;
    } else {
      to.write(++kept, record.bytes.data());
    }
  }
  return removed;
}

}  // namespace

Text removal_key(const Text& door) {
  const Text key = upper_case(door);
  // A longer name was counted under its first 25 bytes without the blanks
  // after them: that stored form is what it must be typed as to match.
  return text_length(key) > kNameLength ? door_key(key) : key;
}

int remove_records(const Text& door) {
  Text key = removal_key(door);
  step(removal_step::open_registers);
  // Held to the rename: a door counted meanwhile waits and then goes into
  // the new register.
  RecordFile game = open_register(FileLock::exclusive);
  // Beside the register itself, with its access for the nodes that count in
  // it, whoever runs the removal. Whatever fails from here on (out of
  // memory too) removes it with the object: no half-made register is left.
  RecordFile fresh =
      RecordFile::create_replacement(game, kNewRegisterName, kDoorRecordLength);
  // A register kept read-only is not replaced behind the sysop's back,
  // just as DOS refuses to delete a read-only file.
  if (game.read_only()) game.raise_write_refused();
  step(removal_step::copy_records);
  int removed = copy_records_but(game, fresh, key);
  step(removal_step::sync_new_register);
  if (removed > 0) {
    fresh.sync();
    step(removal_step::replace_register);
    fresh.commit();
  } else {
    fresh.abandon();
  }
  close_register(game);
  return removed;
}

namespace {

// The screen up to the prompt: cleared, the number of records, two empty
// lines.
void show_door_listings() {
  Console& screen = console();
  step(removal_step::clear_screen);
  screen.clear_screen();
  screen.clear_screen();

  step(removal_step::count_records);
  Real records = register_records();

  step(removal_step::show_count);
  screen.set_colour(15);
  screen.show_line(
      join("There are Currently ", number_text(records), " Door Listings."));
  screen.show_line("");
  screen.show_line("");
}

// The name as the screen shows it: as written, without its trailing blanks,
// at most as long as the prompt takes a line.
constexpr std::size_t kLongestShownName = 255;
Text named_door_shown(const std::string& written) {
  return trim_right(written.substr(0, kLongestShownName));
}

// The door a count of the written words counts.
Text named_door_key(const std::string& written) {
  return door_key(upper_case(written.substr(0, kNameLength)));
}

void show_result(const Text& door, bool removed) {
  step(removal_step::show_result);
  console().set_colour(12);
  console().show_line(
      join(door, removed ? " Has Been Deleted." : " Was Not Found."));
}

}  // namespace

void remove_door() {
  show_door_listings();

  Console& screen = console();
  step(removal_step::ask_door);
  screen.set_colour(13);
  screen.show_text(kPrompt);
  Text door = ask_line();

  step(removal_step::check_quit);
  if (upper_case(door) == "Q") end_run();

  int removed = remove_records(door);

  step(removal_step::show_result);
  screen.show_line("");
  show_result(door, removed > 0);
  end_run();
}

bool remove_named_door(const std::string& written) {
  show_door_listings();
  const bool removed = remove_records(named_door_key(written)) > 0;
  show_result(named_door_shown(written), removed);
  return removed;
}

std::string door_not_found_line(const std::string& written) {
  return "marl: " + upper_case(kRegisterName) + ": door '" +
         printable_text(named_door_shown(written)) + "' not found\n";
}

// --- The session log: one record per door session (session_log.h)

namespace {

constexpr uint8_t kMagic[4] = {'M', 'S', 'L', '1'};
constexpr int kStartOffset = 4;
constexpr int kSecondsOffset = 12;
constexpr int kNodeOffset = 16;
constexpr int kDoorOffset = 20;
constexpr int kUserOffset = kDoorOffset + kSessionDoorLength;
constexpr int kCrcOffset = kUserOffset + kSessionUserLength;
static_assert(kCrcOffset == 76 && kCrcOffset + 4 == kSessionRecordLength);

constexpr uint64_t kSlot = kSessionRecordLength;
// Slots read or written at a time: 640 KiB, whatever the log's size.
constexpr uint64_t kBlockSlots = 8192;

// The fresh log a retention pass writes before it takes the log's place; a
// pass cut short leaves it, and the next one makes it afresh.
constexpr char kFreshLogName[] = "session.$$$";

// The CRC's tables for eight bytes a step (slicing-by-8): table 0 is the
// byte-at-a-time table, table t that of a byte followed by t zero bytes.
// COMPILE checks every record of the log, so the check is most of a report
// of millions of sessions: eight bytes a step take a third of the time.
constexpr std::array<std::array<uint32_t, 256>, 8> kCrcTables = [] {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][i] = c;
  }
  for (int t = 1; t < 8; ++t) {
    for (int i = 0; i < 256; ++i) {
      const uint32_t before = tables[t - 1][i];
      tables[t][i] = (before >> 8) ^ tables[0][before & 0xFF];
    }
  }
  return tables;
}();

template <typename T>
void put_little(uint8_t* at, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    at[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  }
}

template <typename T>
T get_little(const uint8_t* at) {
  uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<uint64_t>(at[i]) << (8 * i);
  }
  return static_cast<T>(value);
}

template <std::size_t N>
Text trimmed(const std::array<uint8_t, N>& field) {
  return trim_right(Text(field.begin(), field.end()));
}

template <std::size_t N>
void set_field(std::array<uint8_t, N>& field, const Text& name) {
  const Text fixed = fixed_text(name, N);
  std::memcpy(field.data(), fixed.data(), N);
}

HostPath log_path() {
  return find_host_path(resolve_file_name_here(kSessionLogName));
}

// A log with holes reads as zeros for as long as they are (a `truncate -s`
// makes terabytes of them from nothing): refused before it is read.
void refuse_log_with_hole(RecordFile& log) {
  refuse_file_with_hole(log,
                        "has holes (damaged or truncated to a larger size)");
}

// The existing log, for a reader or the retention; closed when there is
// none.
RecordFile open_existing_log() {
  RecordFile log =
      RecordFile::open_existing(kSessionLogName, kSessionRecordLength);
  if (log.is_open()) refuse_log_with_hole(log);
  return log;
}

// The log for an append, under the register's lock (register open as
// model): made when missing with the register's access, so that every node
// that may count may record.
RecordFile open_log_for_append(const RecordFile& model) {
  HostPath path = log_path();
  if (!path.exists) {
    HostFile made =
        host_create_replacement(path, model.host(), FileUse::record);
    host_close(made, FileUse::record);
    host_sync_directory(path);
  }
  RecordFile log = RecordFile::open(kSessionLogName, kSessionRecordLength);
  if (log.read_only()) log.raise_write_refused();
  refuse_log_with_hole(log);
  return log;
}

// Reads the slots of log from byte from (on the grid) up to to (rounded
// down to it), a block at a time, handing each block's bytes and its slot
// count to take; take returns false to stop.
void read_slots(const RecordFile& log, uint64_t from, uint64_t to,
                const std::function<bool(const uint8_t*, uint64_t)>& take) {
  to -= to % kSlot;
  if (from >= to) return;
  std::unique_ptr<uint8_t[]> block(new uint8_t[kBlockSlots * kSlot]);
  for (uint64_t at = from; at < to;) {
    const uint64_t want = std::min(kBlockSlots * kSlot, to - at);
    const std::size_t got =
        host_read_at(log.host(), block.get(), want, at, FileUse::record);
    const uint64_t slots = got / kSlot;
    if (slots == 0) return;  // cut short meanwhile (only a planted log is)
    if (!take(block.get(), slots)) return;
    at += slots * kSlot;
  }
}

// Whether a slot stays at a retention pass.
bool kept(const uint8_t* slot, int64_t keep_from) {
  Session session;
  return decode_session(slot, session) && session.start >= keep_from;
}

// Copies the kept slots of log's bytes [from, to) to the end of fresh (at
// written, which it advances); returns the slots dropped.
uint64_t copy_kept(const RecordFile& log, uint64_t from, uint64_t to,
                   int64_t keep_from, RecordFile& fresh, uint64_t& written) {
  uint64_t dropped = 0;
  std::vector<uint8_t> out;
  out.reserve(kBlockSlots * kSlot);
  read_slots(log, from, to, [&](const uint8_t* slots, uint64_t count) {
    out.clear();
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* slot = slots + i * kSlot;
      if (kept(slot, keep_from)) {
        out.insert(out.end(), slot, slot + kSlot);
      } else {
        ++dropped;
      }
    }
    if (!out.empty()) {
      const std::size_t done = host_write_at(
          fresh.host(), out.data(), out.size(), written, FileUse::record);
      if (done < out.size()) {
        const std::string shown = fresh.host().path;
        fresh.abandon();
        raise_file_error(kDiskFull, shown);
      }
      written += out.size();
    }
    return true;
  });
  return dropped;
}

}  // namespace

Text Session::door_name() const { return trimmed(door); }
Text Session::user_name() const { return trimmed(user); }
void Session::set_door(const Text& name) { set_field(door, name); }
void Session::set_user(const Text& name) { set_field(user, name); }

uint32_t session_crc32(const uint8_t* bytes, std::size_t n) {
  const auto& t = kCrcTables;
  uint32_t c = 0xFFFFFFFFu;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint32_t low =
        c ^ (bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
             static_cast<uint32_t>(bytes[i + 3]) << 24);
    c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
        t[4][low >> 24] ^ t[3][bytes[i + 4]] ^ t[2][bytes[i + 5]] ^
        t[1][bytes[i + 6]] ^ t[0][bytes[i + 7]];
  }
  for (; i < n; ++i) c = t[0][(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

SessionRecord encode_session(const Session& session) {
  SessionRecord record{};
  std::memcpy(record.data(), kMagic, sizeof kMagic);
  put_little(record.data() + kStartOffset, session.start);
  put_little(record.data() + kSecondsOffset, session.seconds);
  put_little(record.data() + kNodeOffset, session.node);
  std::memcpy(record.data() + kDoorOffset, session.door.data(),
              kSessionDoorLength);
  std::memcpy(record.data() + kUserOffset, session.user.data(),
              kSessionUserLength);
  put_little(record.data() + kCrcOffset,
             session_crc32(record.data(), kCrcOffset));
  return record;
}

bool decode_session(const uint8_t* slot, Session& session) {
  if (std::memcmp(slot, kMagic, sizeof kMagic) != 0) return false;
  if (get_little<uint32_t>(slot + kCrcOffset) !=
      session_crc32(slot, kCrcOffset)) {
    return false;
  }
  session.start = get_little<int64_t>(slot + kStartOffset);
  session.seconds = get_little<uint32_t>(slot + kSecondsOffset);
  session.node = get_little<uint32_t>(slot + kNodeOffset);
  std::memcpy(session.door.data(), slot + kDoorOffset, kSessionDoorLength);
  std::memcpy(session.user.data(), slot + kUserOffset, kSessionUserLength);
  return true;
}

void append_session(const Session& session) {
  RecordFile game = open_register(FileLock::exclusive);
  RecordFile log = open_log_for_append(game);
  const uint64_t length = host_size(log.host(), FileUse::record);
  // Padding to the next slot, then the record, in one write at the end:
  // under the lock nobody else writes, and no byte already there is cut.
  const std::size_t padding = (kSlot - length % kSlot) % kSlot;
  std::vector<uint8_t> bytes(padding, 0);
  const SessionRecord record = encode_session(session);
  bytes.insert(bytes.end(), record.begin(), record.end());
  const std::size_t done = host_write_at(log.host(), bytes.data(), bytes.size(),
                                         length, FileUse::record);
  if (done < bytes.size()) {
    // What did get written goes again, so the next append finds the log
    // as this one did.
    host_truncate(log.host(), length, FileUse::record);
    const std::string shown = log.host().path;
    log.abandon();
    raise_file_error(kDiskFull, shown);
  }
  // On the disk before the lock goes: a session recorded stays recorded.
  log.sync();
  log.close();
  close_register(game);
}

SessionLogTally for_each_session(
    const std::function<void(const Session&)>& take) {
  SessionLogTally tally;
  RecordFile log = open_existing_log();
  if (!log.is_open()) return tally;
  tally.bytes = host_size(log.host(), FileUse::record);
  Session session;
  read_slots(log, 0, tally.bytes, [&](const uint8_t* slots, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
      if (decode_session(slots + i * kSlot, session)) {
        ++tally.sessions;
        take(session);
      } else {
        ++tally.skipped_slots;
      }
    }
    return true;
  });
  // A torn tail is a slot that holds no record too.
  if (tally.bytes % kSlot != 0) ++tally.skipped_slots;
  log.close();
  return tally;
}

uint64_t prune_sessions(int64_t keep_from) {
  RecordFile log = open_existing_log();
  if (!log.is_open()) return 0;
  const HostPath path = log_path();
  const uint64_t length = host_size(log.host(), FileUse::record);
  // Looked at up to the first slot that goes: a log with none is left.
  bool any_dropped = length % kSlot != 0;
  read_slots(log, 0, length, [&](const uint8_t* slots, uint64_t count) {
    for (uint64_t i = 0; i < count && !any_dropped; ++i) {
      any_dropped = !kept(slots + i * kSlot, keep_from);
    }
    return !any_dropped;
  });
  if (!any_dropped) {
    log.close();
    return 0;
  }
  // The bulk without the lock: the slots up to length are never written
  // again by anyone but a retention pass, which only COMPILE runs, one at
  // a time. A slot still being written when length was read lies past the
  // last whole slot below it, and is copied under the lock.
  RecordFile fresh =
      RecordFile::create_replacement(log, kFreshLogName, kSessionRecordLength);
  const uint64_t bulk = length - length % kSlot;
  uint64_t written = 0;
  uint64_t dropped = copy_kept(log, 0, bulk, keep_from, fresh, written);
  fresh.sync();

  RecordFile game = open_register(FileLock::exclusive);
  if (!host_names_file(path, log.host())) {
    // Replaced meanwhile (not by an append): left to the next pass.
    fresh.abandon();
    log.close();
    close_register(game);
    return 0;
  }
  const uint64_t now = host_size(log.host(), FileUse::record);
  dropped += copy_kept(log, bulk, now, keep_from, fresh, written);
  // A torn tail is dropped with the rest.
  if (now % kSlot != 0) ++dropped;
  fresh.sync();
  fresh.commit();
  log.close();
  close_register(game);
  return dropped;
}

uint64_t apply_session_retention(int retention_days) {
  return prune_sessions(retention_start(utc_seconds_now(), retention_days));
}

int64_t retention_start(int64_t now, int retention_days) {
  return now - static_cast<int64_t>(retention_days) * 86400;
}

}  // namespace marl
