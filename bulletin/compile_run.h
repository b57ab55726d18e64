// The compile run: ranks the register and writes the colour bulletin
// <base>.ANS and the plain bulletin <base>.ASC, <base> being the first line
// of marl.cfg. Failures end the run with the error report.
#pragma once

namespace marl {

[[noreturn]] void compile_run();

}  // namespace marl
