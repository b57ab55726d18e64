// Screen text for the console tests: rows are easier to spell out as runs of
// blanks and letters than as literals 80 bytes long.
#pragma once

#include <cstddef>

#include "base/text.h"

namespace marl {

inline Text blanks(int n) { return Text(static_cast<std::size_t>(n), ' '); }

// "a" followed by the letters b, c, ... round the alphabet, n bytes in all.
inline Text letters(int n) {
  Text text;
  for (int i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

}  // namespace marl
