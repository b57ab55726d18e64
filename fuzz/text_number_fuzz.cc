// text_number over any bytes: a value or error 6, never anything else; never
// a not-a-number or an infinity; a whole number of up to 2^53 (every count)
// reads back unchanged from its text form. number_text of any eight bytes
// taken as a double is a text form that begins with a blank or "-".
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/number.h"
#include "errors/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > marl::kMaxTextLength) return 0;
  const marl::Text t(reinterpret_cast<const char*>(data), size);
  marl::Real value = 0;
  try {
    value = marl::text_number(t);
  } catch (const marl::RunError& error) {
    if (error.number != marl::kOverflow) std::abort();
    return 0;
  }
  if (!std::isfinite(value)) std::abort();
  const marl::Text form = marl::number_text(value);
  if (form.empty() || (form[0] != ' ' && form[0] != '-')) std::abort();
  if (value == std::floor(value) && std::fabs(value) <= 0x1p53 &&
      marl::text_number(form) != value) {
    std::abort();
  }

  if (size >= 8) {
    double any;
    std::memcpy(&any, data, sizeof any);
    const marl::Text shown = marl::number_text(any);
    if (shown.size() < 2 || (shown[0] != ' ' && shown[0] != '-')) {
      std::abort();
    }
  }
  return 0;
}
