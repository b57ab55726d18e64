#include "base/number.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

#include "base/host_state.h"
#include "errors/errors.h"

namespace marl {
namespace {

constexpr int kSignificantDigits = 16;
// Digits of a written number beyond this many significant ones count as zero.
constexpr int kReadDigits = 18;

constexpr uint64_t kQuietBit = 0x0008000000000000;
// The not-a-number the coprocessor makes of an invalid operation.
constexpr uint64_t kIndefinite = 0xFFF8000000000000;

bool is_signaling(Real x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  return std::isnan(x) && (bits & kQuietBit) == 0;
}

// --- number_text ---

// The digits d1..dn of |x| rounded to 16 significant digits, trailing zeros
// dropped, and the power of ten of d1. x is finite and not zero.
struct Digits {
  char text[kSignificantDigits];
  int count;
  int lead_power;
};

Digits significant_digits(Real x) {
  // A scientific form with a fixed precision is correctly rounded, so these
  // are the nearest 16 digits: "d.ddddddddddddddde+XX".
  char buffer[64];
  const std::to_chars_result r =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x),
                    std::chars_format::scientific, kSignificantDigits - 1);
  Digits d{};
  d.count = 0;
  const char* p = buffer;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.text[d.count++] = *p;
  }
  int power = 0;
  std::from_chars(p + 1 + (p[1] == '+'), r.ptr, power);
  d.lead_power = power;
  while (d.count > 1 && d.text[d.count - 1] == '0') --d.count;
  return d;
}

// Both forms are appended to the sign, piece by piece.
void append_plain_form(const Digits& d, Text& text) {
  const int n = d.count;
  const int q = d.lead_power - (n - 1);
  if (q >= 0) {
    text.append(d.text, n);
    text.append(q, '0');
  } else if (n + q > 0) {
    text.append(d.text, n + q);
    text += '.';
    text.append(d.text + n + q, -q);
  } else {
    text += '.';
    text.append(-(n + q), '0');
    text.append(d.text, n);
  }
}

void append_exponent_form(const Digits& d, Text& text) {
  text += d.text[0];
  if (d.count > 1) {
    text += '.';
    text.append(d.text + 1, d.count - 1);
  }
  const int e = d.lead_power;
  const int size = std::abs(e);
  text += e < 0 ? "D-" : "D+";
  if (size < 10) text += '0';
  text += std::to_string(size);
}

Text special_form(Real x) {
  if (std::isinf(x)) return "1.#INF";
  if (std::bit_cast<uint64_t>(x) == kIndefinite) return "1.#IND";
  return "1.#NAN";
}

// --- text_number ---

bool is_ignored(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_exponent_mark(char c) {
  return c == 'E' || c == 'e' || c == 'D' || c == 'd';
}

// Reads characters of a text with the ignored ones skipped.
class Reader {
 public:
  explicit Reader(const Text& t) : t_(t) { skip(); }
  bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }
  bool at_digit() const { return i_ < t_.size() && is_digit(t_[i_]); }
  bool at_exponent_mark() const {
    return i_ < t_.size() && is_exponent_mark(t_[i_]);
  }
  char take() {
    const char c = t_[i_++];
    skip();
    return c;
  }

 private:
  void skip() {
    while (i_ < t_.size() && is_ignored(t_[i_])) ++i_;
  }
  const Text& t_;
  std::size_t i_ = 0;
};

// A written number as mantissa x 10^power, the mantissa holding at most 18
// digits.
struct Decimal {
  bool negative = false;
  uint64_t mantissa = 0;
  int mantissa_digits = 0;
  int64_t power = 0;
};

// Far beyond any double's range even after shifting by a text's length, yet
// small enough that no sum below can overflow.
constexpr int64_t kExponentCap = 1000000;

Decimal read_decimal(const Text& t, bool& any_digit) {
  Reader in(t);
  Decimal d;
  if (in.at('+') || in.at('-')) d.negative = in.take() == '-';
  bool seen_point = false;
  any_digit = false;
  for (;;) {
    if (in.at_digit()) {
      const int digit = in.take() - '0';
      any_digit = true;
      if (d.mantissa_digits < kReadDigits && (digit != 0 || d.mantissa != 0)) {
        d.mantissa = d.mantissa * 10 + digit;
        ++d.mantissa_digits;
        if (seen_point) --d.power;
      } else if (d.mantissa_digits >= kReadDigits && !seen_point) {
        ++d.power;  // a digit past the 18th keeps its place as a zero
      } else if (d.mantissa == 0 && seen_point) {
        --d.power;  // a leading zero after the point
      }
    } else if (in.at('.') && !seen_point) {
      in.take();
      seen_point = true;
    } else {
      break;
    }
  }
  if (!any_digit || !in.at_exponent_mark()) return d;
  in.take();
  bool negative_exponent = false;
  if (in.at('+') || in.at('-')) negative_exponent = in.take() == '-';
  int64_t exponent = 0;
  while (in.at_digit()) {
    exponent = std::min(exponent * 10 + (in.take() - '0'), kExponentCap);
  }
  d.power += negative_exponent ? -exponent : exponent;
  return d;
}

// Whole numbers below this, every count among them, are written and read
// as plain digits; their 16-digit forms have no point and no exponent.
constexpr Real kWholeLimit = 1e15;
constexpr int kWholeDigits = 15;

Text whole_form(bool negative, Real size) {
  char digits[kWholeDigits + 1];
  digits[0] = negative ? '-' : ' ';
  const std::to_chars_result r = std::to_chars(
      digits + 1, digits + sizeof digits, static_cast<uint64_t>(size));
  return Text(digits, r.ptr);
}

// The value of t when it is a whole number of at most 15 digits with
// nothing after it that could continue it (a point or an exponent), as every
// count text is; false for anything else, which read_decimal then reads.
bool read_whole(const Text& t, Real& value) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  while (i < n && is_ignored(t[i])) ++i;
  bool negative = false;
  if (i < n && (t[i] == '+' || t[i] == '-')) {
    negative = t[i++] == '-';
  }
  uint64_t mantissa = 0;
  int digits = 0;
  for (; i < n; ++i) {
    const char c = t[i];
    if (is_digit(c)) {
      if (++digits > kWholeDigits) return false;
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
    } else if (!is_ignored(c)) {
      if (c == '.' || is_exponent_mark(c)) return false;
      break;
    }
  }
  if (digits == 0) return false;
  value = static_cast<Real>(mantissa);
  if (negative && mantissa != 0) value = -value;
  return true;
}

[[noreturn]] void overflow() { raise_error(kOverflow); }

Real checked_result(Real r, Real a, Real b) {
  if (std::isinf(r) && std::isfinite(a) && std::isfinite(b)) overflow();
  return r;
}

// The coprocessor faults a signaling not-a-number operand as an invalid
// operation and passes a quiet one through.
void check_operands(Real a, Real b) {
  if (is_signaling(a) || is_signaling(b)) overflow();
}

}  // namespace

Text number_text(Real x) {
  const bool negative = x < 0 || (std::isnan(x) && std::signbit(x));
  if (x == 0) return " 0";
  if (std::fabs(x) < kWholeLimit && x == std::floor(x)) {
    return whole_form(negative, std::fabs(x));
  }
  Text text = negative ? "-" : " ";
  if (!std::isfinite(x)) return text.append(special_form(x));
  const Digits d = significant_digits(x);
  const int n = d.count;
  const int q = d.lead_power - (n - 1);
  if (n + q <= kSignificantDigits && q >= -kSignificantDigits) {
    append_plain_form(d, text);
  } else {
    append_exponent_form(d, text);
  }
  return text;
}

Real text_number(const Text& t) {
  Real whole = 0;
  if (read_whole(t, whole)) return whole;
  bool any_digit = false;
  const Decimal d = read_decimal(t, any_digit);
  if (!any_digit || d.mantissa == 0) return 0;
  // Power of ten of the leading digit; far outside the double range the
  // answer is known without converting.
  const int64_t lead = d.power + d.mantissa_digits - 1;
  if (lead > 400) overflow();
  if (lead < -400) return 0;
  // The library conversion is correctly rounded to nearest.
  const std::string scaled =
      std::to_string(d.mantissa) + "e" + std::to_string(d.power);
  Real value = 0;
  const std::from_chars_result r =
      std::from_chars(scaled.data(), scaled.data() + scaled.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range both ways; underflow gives 0 without a fault.
    if (lead > 0) overflow();
    return 0;
  }
  if (value == 0) return 0;  // underflow, never minus zero
  return d.negative ? -value : value;
}

namespace {

// Ties to even without relying on the floating-point rounding mode. x - f is
// exact: below 2^52 the fraction part is representable, above it x is whole.
Real nearest_whole(Real x) {
  const Real f = std::floor(x);
  const Real fraction = x - f;
  if (fraction > 0.5) return f + 1;
  if (fraction < 0.5) return f;
  // f is whole and below 2^52 here, so f / 2 is exact: even when it is
  // whole (no fmod, which alone would need the maths library).
  return std::floor(f / 2) == f / 2 ? f : f + 1;
}

template <typename Int>
Int nearest_int(Real x) {
  if (!std::isfinite(x)) overflow();
  const Real r = nearest_whole(x);
  if (r < std::numeric_limits<Int>::min() ||
      r > std::numeric_limits<Int>::max()) {
    overflow();
  }
  return static_cast<Int>(r);
}

}  // namespace

int16_t nearest_int16(Real x) { return nearest_int<int16_t>(x); }
int32_t nearest_int32(Real x) { return nearest_int<int32_t>(x); }

Real floor_value(Real x) { return std::floor(x); }

Real add(Real a, Real b) {
  check_operands(a, b);
  if (std::isinf(a) && std::isinf(b) && a != b) overflow();
  return checked_result(a + b, a, b);
}

Real subtract(Real a, Real b) {
  check_operands(a, b);
  if (std::isinf(a) && std::isinf(b) && a == b) overflow();
  return checked_result(a - b, a, b);
}

Real multiply(Real a, Real b) {
  check_operands(a, b);
  if ((a == 0 && std::isinf(b)) || (std::isinf(a) && b == 0)) overflow();
  return checked_result(a * b, a, b);
}

Real divide(Real a, Real b) {
  check_operands(a, b);
  if (std::isnan(a) || std::isnan(b)) return a / b;
  if (b == 0) {
    if (a == 0) overflow();
    raise_error(kDivisionByZero);
  }
  if (std::isinf(a) && std::isinf(b)) overflow();
  return checked_result(a / b, a, b);
}

namespace {

constexpr uint64_t kRandomModulus = 16777216;  // 2^24

}  // namespace

Real random_fraction() {
  uint32_t& state = host_state().random;
  state = static_cast<uint32_t>((uint64_t{state} * 16598013 + 12820163) %
                                kRandomModulus);
  return static_cast<Real>(state) / kRandomModulus;
}

void reset_random() { host_state().random = kRandomStart; }

}  // namespace marl
