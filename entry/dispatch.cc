#include "entry/dispatch.h"

#include "bulletin/compile_run.h"
#include "register/count_use.h"
#include "register/remove_door.h"
#include "run/run_control.h"

namespace marl {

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
  if (!command_line_fits()) {
    count_use_of_overlong_name();
  } else {
    count_use(command_line_text());
  }
  return true;
}

}  // namespace marl
