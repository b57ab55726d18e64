#include "register/remove_door.h"

#include "base/file_table.h"
#include "base/number.h"
#include "base/record_file.h"
#include "register/door_record.h"
#include "register/door_register.h"
#include "run/console.h"
#include "run/errors.h"
#include "run/line_input.h"
#include "run/run_control.h"

namespace marl {
namespace {

constexpr uint16_t kSegment = 0x0032;
// Every failure in door removal reports this line label.
constexpr uint16_t kLabel = 230;

constexpr int kRegisterFile = 1;
constexpr int kNewRegisterFile = 2;

constexpr char kPrompt[] =
    "Enter NAME OF DOOR to Delete [Enter  Q  to Abort and Quit]: ";

void step(uint16_t offset) { at_step(kLabel, kSegment, offset); }

// The number of records as a real: a damaged register with a partial last
// record shows a fraction.
Real count_records() {
  open_record_file(kRegisterName, kRegisterFile, kDoorRecordLength);
  Real records = divide(file_length(kRegisterFile), kDoorRecordLength);
  close_file(kRegisterFile);
  return records;
}

int copy_records_but(const Text& key) {
  int32_t records = file_length(kRegisterFile) / kDoorRecordLength;
  DoorRecord record;
  int32_t kept = 0;
  int removed = 0;
  for (int32_t i = 1; i <= records; ++i) {
    read_record(kRegisterFile, i, record.bytes.data());
    if (name_matches(record, key)) {
      ++removed;
    } else {
      write_record(kNewRegisterFile, ++kept, record.bytes.data());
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
  step(0x0070);
  // Held to the rename: a door counted meanwhile waits and then goes into
  // the new register.
  open_register(kRegisterFile, FileLock::exclusive);
  // Beside the register itself, with its access for the nodes that count in
  // it, whoever runs the removal.
  create_replacement(kRegisterFile, kNewRegisterName, kNewRegisterFile,
                     kDoorRecordLength);
  try {
    // A register kept read-only is not replaced behind the sysop's back,
    // just as DOS refuses to delete a read-only file.
    if (record_file_read_only(kRegisterFile)) raise_error(kPathFileAccessError);
    step(0x0080);
    int removed = copy_records_but(key);
    step(0x0090);
    if (removed > 0) {
      sync_record_file(kNewRegisterFile);
      step(0x00A0);
      replace_with(kNewRegisterFile);
    } else {
      discard_replacement(kNewRegisterFile);
    }
    close_register(kRegisterFile);
    return removed;
  } catch (...) {
    // Out of memory too: no half-made register is left behind.
    discard_replacement(kNewRegisterFile);
    throw;
  }
}

void remove_door() {
  Console& screen = console();
  step(0x0010);
  screen.clear_screen();
  screen.clear_screen();

  step(0x0020);
  Real records = count_records();

  step(0x0030);
  screen.set_colour(15);
  screen.show_line(
      join("There are Currently ", number_text(records), " Door Listings."));
  screen.show_line("");
  screen.show_line("");

  step(0x0040);
  screen.set_colour(13);
  screen.show_text(kPrompt);
  Text door = ask_line();

  step(0x0050);
  if (upper_case(door) == "Q") {
    close_all_files();
    end_run();
  }

  int removed = remove_records(door);

  step(0x00B0);
  screen.show_line("");
  screen.set_colour(12);
  screen.show_line(
      join(door, removed > 0 ? " Has Been Deleted." : " Was Not Found."));
  end_run();
}

}  // namespace marl
