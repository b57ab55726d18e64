// The one line the operator is ever asked to type: the door name at the
// removal prompt. A small line editor on the console, with its own keys, a
// 255-character limit and Ctrl+C as the break that ends the run.
#pragma once

#include "base/text.h"

namespace marl {

// Reads one line at the console cursor (from standard input byte by byte when
// it is redirected; error 62 when it ends before a carriage return). The
// cursor stays after the typed text: no line end follows.
Text ask_line();

}  // namespace marl
