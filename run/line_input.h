// The one line the operator is ever asked to type: the door name at the
// removal prompt. A small line editor on the console, with its own keys, a
// 255-character limit and Ctrl+C as the break that ends the run.
#pragma once

#include "base/text.h"

namespace marl {

class Console;

// Reads one line at the console cursor (from standard input byte by byte when
// it is redirected, where a line feed ends the line as a carriage return
// does; error 62 when it ends before either). The cursor stays after the
// typed text: no line end follows.
Text ask_line();

// Where the keys come from: the terminal of the console (sequences decoded,
// raw mode while waiting), or standard input, one byte per key.
enum class KeySource { keyboard, standard_input };

// ask_line on a given console and key source. The typed line is drawn on the
// console's screen at its cursor in its attribute, even when standard output
// is redirected. With no terminal to read the keyboard from, the input ends
// at once (error 62).
Text ask_line_on(Console& screen, KeySource source);

}  // namespace marl
