// marl with shorter waits than a board's, for tests:
//
//   marl_limited LOCK_MS KEY_MS ARGUMENTS...
//
// runs exactly as marl ARGUMENTS... does, but waits for the register's lock
// LOCK_MS milliseconds at most and for the error report's key KEY_MS.
#include <cstdlib>
#include <string>
#include <vector>

#include "base/host_file.h"
#include "entry/dispatch.h"
#include "run/process.h"
#include "run/run_control.h"

int main(int argc, char** argv) {
  marl::prepare_process();
  if (argc < 3) return 2;
  marl::set_lock_wait_limit(std::atoi(argv[1]));
  marl::set_report_key_wait_limit(std::atoi(argv[2]));
  std::vector<std::string> arguments(argv + 3, argv + argc);
  marl::start_run(arguments);
  return marl::run_mode(marl::run_chosen_mode);
}
