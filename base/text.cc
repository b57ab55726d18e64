// Texts and what is read from them: what text.h, number.h, cp437.h,
// file_name.h and text_lines.h declare.

#include "base/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/cp437.h"
#include "base/file_name.h"
#include "base/host_state.h"
#include "base/number.h"
#include "base/open_file.h"
#include "base/text_lines.h"
#include "errors/errors.h"

namespace marl {

// --------------------------------------------------------------------------
// Texts.

namespace {

constexpr char kBlank = ' ';

}  // namespace

Text join(const Text& a, const Text& b) {
  if (a.size() + b.size() > kMaxTextLength) raise_error(kIllegalFunctionCall);
  return a + b;
}

Text join(const Text& a, const Text& b, const Text& c) {
  if (a.size() + b.size() + c.size() > kMaxTextLength) {
    raise_error(kIllegalFunctionCall);
  }
  Text result;
  result.reserve(a.size() + b.size() + c.size());
  return result.append(a).append(b).append(c);
}

// Returns the caller's own object, not a copy, so the result of checking a temporary must not
// outlive it.
const Text& checked_text(const Text& t) {
  if (t.size() > kMaxTextLength) raise_error(kIllegalFunctionCall);
  return t;
}

int text_length(const Text& t) { return static_cast<int>(t.size()); }

Text byte_text(int c) {
  if (c < 0 || c > 255) raise_error(kIllegalFunctionCall);
  return Text(1, static_cast<char>(c));
}

Text left_part(const Text& t, int n) {
  // Tested before the cast, which would turn -1 into a huge count and return the whole text.
  if (n < 0) raise_error(kIllegalFunctionCall);
  return t.substr(0, static_cast<std::size_t>(n));
}

Text mid_part(const Text& t, int p, int n) {
  if (p < 1 || n < 0) raise_error(kIllegalFunctionCall);
  const std::size_t start = static_cast<std::size_t>(p) - 1;
  // For "abc" and p = 5, start is 4, where substr would throw std::out_of_range.
  if (start >= t.size()) return Text();
  return t.substr(start, static_cast<std::size_t>(n));
}

Text trim_left(const Text& t) {
  const std::size_t first = t.find_first_not_of(kBlank);
  // An empty or all-blank text gives npos, which substr would reject.
  return first == Text::npos ? Text() : t.substr(first);
}

Text trim_right(const Text& t) {
  const std::size_t last = t.find_last_not_of(kBlank);
  return last == Text::npos ? Text() : t.substr(0, last + 1);
}

Text upper_case(const Text& t) {
  Text result = t;
  for (char& c : result) {
    // Plain byte ranges: the accented letters of code page 437 stay as they
    // are, whatever the host's locale thinks of them.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return result;
}

Text fixed_text(const Text& t, std::size_t width) {
  // With width 3, "ABCDE" becomes "ABC" and "A" gains two blanks.
  Text field = t.substr(0, width);
  field.resize(width, kBlank);
  return field;
}

Text right_aligned(const Text& t, std::size_t width) {
  return t.size() >= width ? t : Text(width - t.size(), kBlank) + t;
}

// --------------------------------------------------------------------------
// Numbers.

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

bool text_number_fits(const Text& t, Real& value) {
  Real whole = 0;
  if (read_whole(t, whole)) {
    value = whole;
    return true;
  }
  bool any_digit = false;
  const Decimal d = read_decimal(t, any_digit);
  if (!any_digit || d.mantissa == 0) {
    value = 0;
    return true;
  }
  // Power of ten of the leading digit; far outside the double range the
  // answer is known without converting.
  const int64_t lead = d.power + d.mantissa_digits - 1;
  if (lead > 400) return false;
  if (lead < -400) {
    value = 0;
    return true;
  }
  // The library conversion is correctly rounded to nearest.
  const std::string scaled =
      std::to_string(d.mantissa) + "e" + std::to_string(d.power);
  Real converted = 0;
  const std::from_chars_result r =
      std::from_chars(scaled.data(), scaled.data() + scaled.size(), converted);
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range both ways; underflow gives 0 without a fault.
    if (lead > 0) return false;
    value = 0;
    return true;
  }
  // Underflow gives 0, never minus zero.
  value = converted == 0 ? 0 : d.negative ? -converted : converted;
  return true;
}

Real text_number(const Text& t) {
  Real value = 0;
  if (!text_number_fits(t, value)) overflow();
  return value;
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

// --------------------------------------------------------------------------
// Code page 437.

namespace {

// Code points of the code page 437 glyphs, in byte order.
constexpr std::array<uint16_t, 256> kCp437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// A glyph's UTF-8 form: one to three bytes.
struct Glyph {
  char bytes[3] = {};
  uint8_t size = 0;
};

constexpr Glyph utf8_of(uint16_t code) {
  Glyph out;
  if (code < 0x80) {
    out.bytes[out.size++] = static_cast<char>(code);
  } else if (code < 0x800) {
    out.bytes[out.size++] = static_cast<char>(0xC0 | (code >> 6));
    out.bytes[out.size++] = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out.bytes[out.size++] = static_cast<char>(0xE0 | (code >> 12));
    out.bytes[out.size++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out.bytes[out.size++] = static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// Every glyph's UTF-8 form, made by the compiler.
constexpr std::array<Glyph, 256> kGlyphs = [] {
  std::array<Glyph, 256> table;
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = utf8_of(kCp437[i]);
  return table;
}();

}  // namespace

std::string_view cp437_glyph(uint8_t byte) {
  const Glyph& glyph = kGlyphs[byte];
  return std::string_view(glyph.bytes, glyph.size);
}

// --------------------------------------------------------------------------
// DOS file names.

namespace {

[[noreturn]] void refuse(int number, const NameBlame& blame) {
  if (blame.file.empty()) raise_error(number);
  raise_file_error(number, blame.file, "", blame.fix);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_refused_character(unsigned char c) {
  return c < 0x20 || std::strchr("+,:;<=>[]|\"", c) != nullptr;
}

// DOS gives these names to devices in every directory; only NUL and CON
// have a counterpart here.
constexpr char kOtherDevices[][7] = {
    "AUX",  "PRN",  "CLOCK$", "COM1", "COM2", "COM3", "COM4",
    "COM5", "COM6", "COM7",   "COM8", "COM9", "LPT1", "LPT2",
    "LPT3", "LPT4", "LPT5",   "LPT6", "LPT7", "LPT8", "LPT9",
};

// A part other than . and .., already in upper case, in its 8.3 form.
Text shaped_part(const Text& part, const NameBlame& blame) {
  if (part.empty() || part[0] == '.') refuse(kBadFileName, blame);
  std::size_t dot = part.find('.');
  if (dot != Text::npos && part.find('.', dot + 1) != Text::npos) {
    refuse(kBadFileName, blame);
  }
  Text base = part.substr(0, dot);
  Text extension = dot == Text::npos ? Text() : part.substr(dot + 1);
  if (base.size() > 8) {
    // The ninth character starts the extension; a dot of its own after it
    // would be a second one.
    if (dot != Text::npos) refuse(kBadFileName, blame);
    extension = base.substr(8);
    base.resize(8);
  }
  if (extension.size() > 3) extension.resize(3);
  return extension.empty() ? base : base + "." + extension;
}

DosDevice device_of(const Text& part, const NameBlame& blame) {
  std::string_view base(part);
  base = base.substr(0, base.find('.'));
  if (base == "NUL") return DosDevice::null;
  if (base == "CON") return DosDevice::console;
  for (std::string_view other : kOtherDevices) {
    if (base == other) refuse(kDeviceUnavailable, blame);
  }
  return DosDevice::none;
}

}  // namespace

Text DosName::text() const {
  if (device == DosDevice::null) return "NUL";
  if (device == DosDevice::console) return "CON";
  Text text = absolute ? "\\" : "";
  for (int i = 0; i < parent_steps; ++i) text += "..\\";
  for (const Text& part : parts) text += part + "\\";
  if (text.size() > (absolute ? 1u : 0u)) text.pop_back();
  return text;
}

Text DosName::written_part(std::size_t i) const {
  if (i < written.size() && upper_case(written[i]) == parts[i]) {
    return written[i];
  }
  return parts[i];
}

DosName resolve_file_name(const Text& name, int current_depth,
                          const NameBlame& blame) {
  if (name.empty()) refuse(kBadFileNameOrNumber, blame);
  if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') {
    refuse(kDeviceUnavailable, blame);
  }
  Text upper = upper_case(name);
  for (unsigned char c : upper) {
    if (is_refused_character(c)) refuse(kBadFileName, blame);
  }

  std::vector<Text> given;
  std::vector<Text> spelt;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= upper.size(); ++i) {
    if (i == upper.size() || is_separator(upper[i])) {
      given.push_back(upper.substr(start, i - start));
      spelt.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }

  DosName resolved;
  resolved.absolute = is_separator(upper[0]);
  for (std::size_t i = resolved.absolute ? 1 : 0; i < given.size(); ++i) {
    const Text& part = given[i];
    if (part == ".") continue;
    if (part == "..") {
      if (!resolved.parts.empty()) {
        resolved.parts.pop_back();
        resolved.written.pop_back();
      } else if (resolved.absolute) {
        refuse(kBadFileName, blame);
      } else {
        ++resolved.parent_steps;
      }
      continue;
    }
    if (i + 1 == given.size() && part.find_first_of("*?") != Text::npos) {
      refuse(kBadFileName, blame);
    }
    resolved.parts.push_back(shaped_part(part, blame));
    resolved.written.push_back(resolved.parts.back() == part ? spelt[i] : part);
  }
  if (resolved.parent_steps > current_depth) refuse(kBadFileName, blame);
  if (static_cast<int>(resolved.text().size()) > kMaxResolvedNameLength) {
    refuse(kBadFileName, blame);
  }
  if (!resolved.parts.empty())
    resolved.device = device_of(resolved.parts.back(), blame);
  return resolved;
}

// --------------------------------------------------------------------------
// Reading lines, from bytes in memory and from a text file open for reading
// (TextReader of text_file.h), by the rules of text_lines.h.

namespace {

// A text file open for reading as a Source: its read buffer, refilled from
// the host.
class FileBytes {
 public:
  explicit FileBytes(OpenFile& file) : file_(file), read_(file.reading()) {}

  std::span<const uint8_t> at_hand() {
    if (!file_.not_at_end) return {};
    if (read_.position == read_.count && !refill()) return {};
    return {read_.buffer.get() + read_.position, read_.count - read_.position};
  }

  void take(std::size_t n) { read_.position += n; }
  void end_text() { file_.not_at_end = false; }

 private:
  // The next block of the file into the buffer; false at the end of it.
  bool refill() {
    read_.count =
        host_read(file_.host, read_.buffer.get(), kTextReadBlock, file_.use());
    read_.position = 0;
    file_.not_at_end = read_.count > 0;
    return file_.not_at_end;
  }

  OpenFile& file_;
  TextReading& read_;
};

// Bytes in memory as a Source.
class MemoryBytes {
 public:
  explicit MemoryBytes(std::string_view bytes)
      : bytes_(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}

  std::span<const uint8_t> at_hand() const { return bytes_; }
  void take(std::size_t n) { bytes_ = bytes_.subspan(n); }
  void end_text() { bytes_ = {}; }

 private:
  std::span<const uint8_t> bytes_;
};

}  // namespace

void read_line_in(OpenFile& file, Text& line) {
  FileBytes bytes(file);
  if (!take_line(bytes, line)) raise_file_error(kInputPastEnd, file.host.path);
}

bool text_at_end(OpenFile& file) {
  FileBytes bytes(file);
  return text_at_hand(bytes).empty();
}

std::vector<Text> text_lines(std::string_view bytes) {
  MemoryBytes source(bytes);
  std::vector<Text> lines;
  Text line;
  while (take_line(source, line)) lines.push_back(std::move(line));
  return lines;
}

std::size_t append_start(std::string_view file_end) {
  const std::size_t from =
      file_end.size() > kAppendLookBack ? file_end.size() - kAppendLookBack : 0;
  const std::size_t mark = file_end.find(static_cast<char>(kEndOfText), from);
  return mark == std::string_view::npos ? file_end.size() : mark;
}

}  // namespace marl
