// The whole compile run over a register of any bytes: the run ends (exit
// status 0, the report or nothing after its first line), the register is
// never changed, and a run without a report leaves both bulletins and no
// list behind.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bulletin/compile_run.h"
#include "fuzz/fuzz_support.h"

namespace {

const char* const kLeftovers[] = {"BULL.ANS", "BULL.ASC", "SCORES.FMT",
                                  "SCORES.BLT"};

bool present(const char* name) { return access(name, F_OK) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  marl_fuzz::enter_scratch_directory();
  marl_fuzz::put_file("MARL.CFG", std::string("BULL\r\n"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const char* name : kLeftovers) unlink(name);
  const std::string registered(reinterpret_cast<const char*>(data), size);
  marl_fuzz::put_file("GAME.DAT", registered);
  std::string shown =
      marl_fuzz::run_in_process({"COMPILE"}, [] { marl::compile_run(); });
  const std::string compiling = "Compiling Bulletin Listing.......\r\n";
  if (shown.compare(0, compiling.size(), compiling) != 0) std::abort();
  if (marl_fuzz::file_bytes("GAME.DAT") != registered) std::abort();
  if (shown == compiling) {
    if (!present("BULL.ANS") || !present("BULL.ASC")) std::abort();
    if (present("SCORES.FMT") || present("SCORES.BLT")) std::abort();
  } else if (shown.find(" in line ") == std::string::npos) {
    std::abort();
  }
  return 0;
}
