#include "register/remove_door.h"

#include "base/number.h"
#include "base/record_file.h"
#include "errors/errors.h"
#include "register/door_record.h"
#include "register/door_register.h"
#include "run/console.h"
#include "run/line_input.h"
#include "run/run_control.h"

namespace marl {
namespace {

constexpr uint16_t kSegment = 0x0032;
// Every failure in door removal reports this line label.
constexpr uint16_t kLabel = 230;

// The steps of door removal, as the error report names them.
namespace removal_step {
constexpr StepLocation clear_screen{kLabel, kSegment, 0x0010};
constexpr StepLocation count_records{kLabel, kSegment, 0x0020};
constexpr StepLocation show_count{kLabel, kSegment, 0x0030};
constexpr StepLocation ask_door{kLabel, kSegment, 0x0040};
constexpr StepLocation check_quit{kLabel, kSegment, 0x0050};
constexpr StepLocation open_registers{kLabel, kSegment, 0x0070};
constexpr StepLocation copy_records{kLabel, kSegment, 0x0080};
constexpr StepLocation sync_new_register{kLabel, kSegment, 0x0090};
constexpr StepLocation replace_register{kLabel, kSegment, 0x00A0};
constexpr StepLocation show_result{kLabel, kSegment, 0x00B0};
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
