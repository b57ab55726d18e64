/*
 * Runs one mode per call; length is tested first, so an overlong text is neither compared with the
 * two words nor handed to count_use.
 */
#include "entry/dispatch.h"

#include "bulletin/compile_run.h"
#include "register/count_use.h"
#include "register/remove_door.h"
#include "run/run_control.h"

namespace marl {

void run_chosen_mode() {
  if (!command_line_fits()) {
    count_use_of_overlong_name();
  } else if (command_line_text() == kCompileWord) {
    compile_run();
  } else if (command_line_text() == kDeleteWord) {
    remove_door();
  } else {
    count_use(command_line_text());
  }
}

}  // namespace marl
