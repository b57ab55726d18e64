// The door register: its record (door_record.h), the register opened under
// its lock and read in blocks (door_register.h), counting a use
// (count_use.h) and removing a door (remove_door.h).

#include <bit>
#include <cstring>

#include "base/host_file.h"  // resolve_file_name_here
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
#include "run/console.h"
#include "run/line_input.h"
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
void refuse_register_with_hole(RecordFile& file) {
  if (file.has_hole()) {
    const std::string path = file.host().path;
    file.close();
    raise_file_error(kDiskMediaError, path, kRegisterHoleReason);
  }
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
  // same moment never both read the old count.
  step(count_step::open_register);
  RecordFile game = open_register(FileLock::exclusive);

  step(count_step::measure_register);
  Real records = divide(game.length(), kDoorRecordLength);
  Text key = door_key(argument_text);

  // Up to the first match; a door not there is looked for up to the read
  // past the end, whose bytes the new record is then made in.
  step(count_step::search);
  RegisterReader reader(game);
  DoorRecord record;
  bool found = false;
  while (!found && reader.next(record)) found = name_matches(record, key);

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
    rec = reader.record_number();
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

}  // namespace marl
