// Texts: byte strings of 0 to 32767 bytes in code page 437. Any byte value may
// occur, zero bytes included; nothing here converts bytes. Equality is plain
// byte-for-byte std::string equality. Operations that cannot deliver their
// result raise error 5 (Illegal function call).
#pragma once

#include <string>

namespace marl {

using Text = std::string;

inline constexpr std::size_t kMaxTextLength = 32767;

// a + b; error 5 when the result would be longer than kMaxTextLength.
Text join(const Text& a, const Text& b);
Text join(const Text& a, const Text& b, const Text& c);

// Raises error 5 when t is longer than kMaxTextLength; returns t.
const Text& checked_text(const Text& t);

int text_length(const Text& t);
Text byte_text(int c);                       // c outside 0..255: error 5
Text left_part(const Text& t, int n);        // n < 0: error 5
Text mid_part(const Text& t, int p, int n);  // p < 1 or n < 0: error 5
Text trim_left(const Text& t);               // removes leading 0x20 only
Text trim_right(const Text& t);              // removes trailing 0x20 only
Text upper_case(const Text& t);              // folds a-z only

// The bytes a text leaves in a fixed field of width bytes inside a record:
// its first min(length, width) bytes, then blanks (0x20) to fill the field.
Text fixed_text(const Text& t, std::size_t width);

// t after as many blanks as bring it to width bytes (none when it is that
// long already), for a column of figures.
Text right_aligned(const Text& t, std::size_t width);

}  // namespace marl
