// The choice of mode (dispatch.h), and the session marl-door records
// (session_option.h).

#include "entry/dispatch.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "bulletin/compile_run.h"
#include "entry/session_option.h"
#include "register/count_use.h"
#include "register/door_register.h"
#include "register/remove_door.h"
#include "register/session_log.h"
#include "run/run_control.h"

namespace marl {

// False can come only from remove_named_door, when it finds no such door. A count reports true
// whatever became of it, since a door launch must not be held up.
bool run_chosen_mode() {
  switch (mode_words()) {
    case ModeWords::compile:
      compile_run();
      return true;
    case ModeWords::remove:
      remove_door();
    case ModeWords::remove_named:
      return remove_named_door(words_after_mode_word());
    case ModeWords::compile_and_more:
      // A usage error, answered before the run began.
      return true;
    case ModeWords::door:
      break;
  }
  // Asked before command_line_text() is used. The 70000-byte name in dispatch_test.cc goes this
  // way: the register stays as it was and the run still exits 0.
  if (!command_line_fits()) {
    count_use_of_overlong_name();
  } else {
    count_use(command_line_text());
  }
  return true;
}

// --- --record-session, the session marl-door passes -----------------------

namespace {

// The option, its four values and "--".
constexpr std::size_t kDoorWordsAt = 6;

// The whole text must be the number: "12x" stops early and fails, and 4294967296 overflows a
// uint32_t. from_chars accepts a minus sign for signed types, hence the test for value >= 0.
template <typename T>
bool read_number(const std::string& text, T& value) {
  if (text.empty() || text.size() > 20) return false;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc{} && stop == end && value >= 0;
}

// Needs at least kDoorWordsAt arguments, or the range would start past the end;
// record_session_complaint checks the size before calling it.
std::vector<std::string> door_words(const std::vector<std::string>& arguments) {
  return {arguments.begin() + kDoorWordsAt, arguments.end()};
}

}  // namespace

bool asks_to_record_session(const std::vector<std::string>& arguments) {
  return !arguments.empty() && arguments[0] == kRecordSessionOption;
}

// An empty result means the arguments can be recorded. USER is not checked, so an empty one
// passes.
std::string record_session_complaint(
    const std::vector<std::string>& arguments) {
  if (arguments.size() <= kDoorWordsAt || arguments[5] != "--") {
    return "usage: --record-session START SECONDS NODE USER -- DOORNAME";
  }
  int64_t start = 0;
  uint32_t seconds = 0;
  uint32_t node = 0;
  // All three numbers are read before the loop starts, and the first bad one in argument order is
  // reported. The values are dropped; record_session reads them again.
  for (const auto& [text, ok] :
       {std::pair{&arguments[1], read_number(arguments[1], start)},
        std::pair{&arguments[2], read_number(arguments[2], seconds)},
        std::pair{&arguments[3], read_number(arguments[3], node)}}) {
    if (!ok) {
      return "invalid number '" + printable_text(text->substr(0, 30)) +
             "' for '--record-session'";
    }
  }
  const std::vector<std::string> door = door_words(arguments);
  if (command_line_empty_from(door) || !names_a_door(door)) {
    return "no door's name for '--record-session'";
  }
  return {};
}

// Call only after record_session_complaint returned empty: the indexes and the ignored results of
// read_number rely on it.
int record_session(const std::vector<std::string>& arguments) {
  Session session;
  read_number(arguments[1], session.start);
  read_number(arguments[2], session.seconds);
  read_number(arguments[3], session.node);
  session.set_user(arguments[4]);
  // No count: a failure says why on standard error, for marl-door to log.
  start_run(arguments, false);
  install_quiet_end_trap();
  session.set_door(door_key(command_line_text_from(door_words(arguments))));
  append_session(session);
  close_run();
  return 0;
}

}  // namespace marl
