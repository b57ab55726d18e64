// Reals and their text forms. Every count, record number and table index is a
// Real (an IEEE double) holding a whole number. number_text and text_number
// are the forms in which counts are written to and read back from the lists,
// bulletins and screen, so they are met byte for byte.
//
// Arithmetic faults are raised as errors: a nonzero value divided by zero 11,
// an invalid operation (0/0, inf-inf) 6, a result too large for a double 6.
#pragma once

#include <cstdint>

#include "base/text.h"

namespace marl {

using Real = double;

// " 12", "-5", " .5", " 1D+16", " 1.#INF": a blank or "-" first, up to 16
// significant digits, exponent letter D.
Text number_text(Real x);

// The number written at the start of t (blanks, tabs, CR and LF ignored
// anywhere in it); 0 when there is none. Error 6 beyond the largest double.
Real text_number(const Text& t);

// The same without raising: false, value untouched, where text_number
// raises 6.
bool text_number_fits(const Text& t, Real& value);

// To nearest, ties to even; error 6 out of range, infinite or not a number.
int16_t nearest_int16(Real x);
int32_t nearest_int32(Real x);

// Greatest whole number not above x.
Real floor_value(Real x);

// Checked arithmetic.
Real add(Real a, Real b);
Real subtract(Real a, Real b);
Real multiply(Real a, Real b);
Real divide(Real a, Real b);

// The generator: 24-bit state, kRandomStart at every start.
inline constexpr uint32_t kRandomStart = 327680;
Real random_fraction();
void reset_random();

}  // namespace marl
