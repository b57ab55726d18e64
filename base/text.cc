/*
 * Builds byte strings by joining, cutting, trimming and padding, with no state kept between calls.
 * Bad arguments raise before any result is built, while a count reaching past the end just yields
 * the bytes there are.
 */
#include "base/text.h"

#include "errors/errors.h"

namespace marl {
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

}  // namespace marl
