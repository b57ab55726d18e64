// marl-door [-C DIRECTORY] [-n NODE] [-u USER] [-d DROPFILE] DOORNAME COMMAND
//           [ARGUMENT...]
//
// The count and the session's record are each a run of marl of their own,
// off the caller's terminal and waited for; marl bounds its own wait for
// the register's lock, so neither holds the caller longer than a count
// does. Between them the door runs as this program's child.
#include <string>
#include <vector>

#include "entry/door.h"

int main(int argc, char** argv) {
  using namespace marl::door;
  const DoorLine line = read_door_line({argv + 1, argv + argc});
  switch (line.request) {
    case DoorRequest::help:
      write_output(door_help_text());
      return 0;
    case DoorRequest::version:
      write_output(door_version_text());
      return 0;
    case DoorRequest::wrong:
      write_error(door_usage_error_text());
      return 2;
    case DoorRequest::run:
      break;
  }
  if (starts_with_mode_word(line.door)) {
    // No door's name: nothing counted, nothing recorded; the door starts.
    log_line(mode_word_line(line.door));
    const int error = replace_with(line.command);
    write_error(start_failure_line(line.command[0], error));
    return start_failure_status(error);
  }
  const std::string marl = marl_beside_me();
  std::string ignored;
  // "--": a door's name is counted even when it starts with "-". A count
  // that fails is marl's to log.
  run_off_terminal(marl, {"-C", line.directory, "--", line.door}, ignored);

  // The caller's name, read before the door starts: the door may change
  // or remove its drop file. -u, where the host can give it, wins.
  std::string user = line.user;
  if (user.empty() && !line.drop_file.empty()) {
    std::string text, reason;
    if (read_drop_file(line.drop_file, text, reason)) {
      const DropFile kind = drop_file_kind(line.drop_file, text);
      user = user_in_drop_file(kind, text);
      if (kind == DropFile::unknown)
        reason = "not a drop file marl-door reads";
      else if (user.empty())
        reason = "no user's name in it";
    }
    if (user.empty()) log_line(no_user_line(line.door, line.drop_file, reason));
  }

  const DoorEnd end = run_door(line.command);
  if (end.start_error != 0) {
    write_error(start_failure_line(line.command[0], end.start_error));
    return start_failure_status(end.start_error);
  }
  std::string reason;
  if (!run_off_terminal(
          marl,
          {"-C", line.directory, "--record-session", std::to_string(end.start),
           std::to_string(end.seconds), line.node, user, "--", line.door},
          reason, &end.host_mask)) {
    if (reason.rfind("marl: ", 0) == 0) reason.erase(0, 6);
    log_line(not_recorded_line(line.door, reason));
  }
  end_as(end);
}
