#include "register/count_use.h"

#include "base/file_table.h"
#include "base/number.h"
#include "base/record_file.h"
#include "register/door_record.h"
#include "register/door_register.h"
#include "run/console.h"
#include "run/errors.h"
#include "run/run_control.h"

namespace marl {
namespace {

constexpr int kRegisterFile = 1;
constexpr uint16_t kSegment = 0x0031;

void show_incrementing(const Text& argument_text) {
  console().show_line(join("Incrementing ", argument_text));
}

}  // namespace

void count_use_of_overlong_name() {
  at_step(0, kSegment, 0x0010);
  console().clear_screen();
  install_quiet_end_trap();
  raise_error(kIllegalFunctionCall);
}

void count_use(const Text& argument_text) {
  Console& screen = console();
  at_step(0, kSegment, 0x0010);
  screen.clear_screen();
  install_quiet_end_trap();

  at_step(0, kSegment, 0x0020);
  screen.clear_screen();
  screen.set_colour(12);
  show_incrementing(argument_text);

  // The lock holds from the open to the close, so two nodes counting at the
  // same moment never both read the old count.
  at_step(0, kSegment, 0x0030);
  open_register(kRegisterFile, FileLock::exclusive);

  at_step(0, kSegment, 0x0040);
  Real records = divide(file_length(kRegisterFile), kDoorRecordLength);
  Text key = door_key(argument_text);

  at_step(0, kSegment, 0x0060);
  DoorRecord record;
  Real rec = 1;
  bool found = false;
  while (!at_end(kRegisterFile)) {
    read_record(kRegisterFile, nearest_int32(rec), record.bytes.data());
    if (name_matches(record, key)) {
      found = true;
      break;
    }
    rec = add(rec, 1);
  }

  if (!found) {
    at_step(0, kSegment, 0x0070);
    record.set_name(key);
    record.set_count(1.0);
    rec = add(records, 1);
  } else {
    at_step(0, kSegment, 0x0080);
    screen.clear_screen();
    screen.set_colour(12, 0);
    show_incrementing(argument_text);
    record.set_count(add(record.count(), 1.0));
  }
  write_record(kRegisterFile, nearest_int32(rec), record.bytes.data());
  // On the disk before the door starts: a power cut after this launch can no
  // longer take its count back.
  sync_record_file(kRegisterFile);
  close_register(kRegisterFile);

  at_step(0, kSegment, 0x0090);
  screen.clear_screen();
  end_run();
}

}  // namespace marl
