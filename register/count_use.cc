#include "register/count_use.h"

#include "base/number.h"
#include "base/record_file.h"
#include "errors/errors.h"
#include "register/door_record.h"
#include "register/door_register.h"
#include "run/console.h"
#include "run/run_control.h"

namespace marl {
namespace {

constexpr uint16_t kSegment = 0x0031;

// The steps of use counting, as the error report names them.
namespace count_step {
constexpr StepLocation set_quiet_end{0, kSegment, 0x0010};
constexpr StepLocation show_door{0, kSegment, 0x0020};
constexpr StepLocation open_register{0, kSegment, 0x0030};
constexpr StepLocation measure_register{0, kSegment, 0x0040};
constexpr StepLocation search{0, kSegment, 0x0060};
constexpr StepLocation add_door{0, kSegment, 0x0070};
constexpr StepLocation count_found_door{0, kSegment, 0x0080};
constexpr StepLocation finish{0, kSegment, 0x0090};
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

}  // namespace marl
