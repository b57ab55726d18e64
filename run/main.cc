// marl counts door uses in the register and compiles the usage bulletins.
//
//   marl DOORNAME   count one use of the door
//   marl COMPILE    write the ranked bulletins named by marl.cfg
//   marl DELETE     remove a door from the register
#include <string>
#include <vector>

#include "bulletin/compile_run.h"
#include "register/count_use.h"
#include "register/remove_door.h"
#include "run/run_control.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  marl::start_run(arguments);
  return marl::run_mode([] {
    if (marl::command_line_text() == "COMPILE") {
      marl::compile_run();
    } else if (marl::command_line_text() == "DELETE") {
      marl::remove_door();
    } else {
      marl::count_use(marl::command_line_text());
    }
  });
}
