/*
 * Checks number texts, rounding, arithmetic faults and the random sequence, mostly by running
 * tables of inputs against exact expected results. Written forms are compared as text and read
 * values as doubles, and whole numbers are also sent out and back through both directions. Where a
 * row expects an error, marked by kOut or a nonzero error field, RAISED yields the error number to
 * compare. The generator keeps its state between calls, so its tests begin from a reset.
 */
#include "base/number.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/test_support.h"
#include "errors/errors.h"

namespace marl {
namespace {

using namespace std::string_literals;

constexpr Real kInf = std::numeric_limits<Real>::infinity();
constexpr Real kMax = std::numeric_limits<Real>::max();
// The smallest positive subnormal: halving it gives 0, and dividing kMax by it overflows.
constexpr Real kSmallest = std::numeric_limits<Real>::denorm_min();

Real from_bits(uint64_t bits) { return std::bit_cast<Real>(bits); }

// Sign and quiet bit set, the rest of the fraction clear: number_text compares all 64 bits with
// this pattern before writing 1.#IND.
const Real kIndefinite = from_bits(0xFFF8000000000000);
const Real kQuietNan = from_bits(0x7FF8000000000000);
// The quiet bit is clear, which makes it signaling. The low bit must be set, since an all-zero
// fraction would make this infinity.
const Real kSignalingNan = from_bits(0x7FF0000000000001);

struct FormCase {
  Real x;
  const char* text;
};

// The choice between plain and exponent form depends on how many digits are needed, not on size
// alone. With n digits and the last at power q, plain needs n + q <= 16 and q >= -16. So 1e15 (n
// 1, q 15) is plain but 1e16 (1 + 16 = 17) is not, and .0001 (q -4) is plain while
// 0.0123456789012345678, cut to 16 digits with q = -2 - 15 = -17, takes an exponent.
TEST(NumberText, Forms) {
  const FormCase cases[] = {
      {0, " 0"},
      {-0.0, " 0"},
      {1, " 1"},
      {12, " 12"},
      {48, " 48"},
      {-5, "-5"},
      {1234567, " 1234567"},
      {1e15, " 1000000000000000"},
      {1e16, " 1D+16"},
      {34.0 / 33, " 1.03030303030303"},
      {100.0 / 33, " 3.03030303030303"},
      {7.0 / 33, " .2121212121212121"},
      {2.0 / 3, " .6666666666666666"},
      {0.1 + 0.2, " .3"},
      {0.5, " .5"},
      {-0.25, "-.25"},
      {0.0001, " .0001"},
      {1e-16, " .0000000000000001"},
      {1.5e-16, " 1.5D-16"},
      {1e-17, " 1D-17"},
      {-1e-17, "-1D-17"},
      {0.0123456789012345678, " 1.234567890123457D-02"},
      {1.5e300, " 1.5D+300"},
      {12345678901234567.0, " 1.234567890123457D+16"},
      // The longest plain forms, 16 digits before or after the point.
      {1234567890123456, " 1234567890123456"},
      {9007199254740992, " 9007199254740992"},
      {-999999999999999, "-999999999999999"},
      {123456789012345.6, " 123456789012345.6"},
      {0.1234567890123456, " .1234567890123456"},
      {2e16, " 2D+16"},
      {1e100, " 1D+100"},
      {1e-100, " 1D-100"},
      {1.25e-5, " .0000125"},
      {kMax, " 1.797693134862316D+308"},
      {-kSmallest, "-4.940656458412465D-324"},
      {65.0 / 33 + 1, " 2.96969696969697"},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(number_text(c.x), c.text) << c.text;
  }
}

// A not-a-number compares false with 0, so its minus comes from the sign bit, while that of -kInf
// comes from x < 0. One extra low bit turns the indefinite value into -1.#NAN.
TEST(NumberText, DamagedValues) {
  const FormCase cases[] = {
      {kInf, " 1.#INF"},
      {-kInf, "-1.#INF"},
      {kIndefinite, "-1.#IND"},
      {kQuietNan, " 1.#NAN"},
      {kSignalingNan, " 1.#NAN"},
      {from_bits(0xFFF8000000000001), "-1.#NAN"},
      {from_bits(0xFFF0000000000001), "-1.#NAN"},
      {from_bits(0x7FFFFFFFFFFFFFFF), " 1.#NAN"},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(number_text(c.x), c.text) << c.text;
  }
}

struct ReadCase {
  // A Text rather than a C string, so that an input can contain a NUL byte.
  Text t;
  Real value;
};

// Short whole numbers are settled by read_whole; a point, an exponent mark or a 16th digit sends
// the text to read_decimal. That keeps 18 significant digits and counts later ones before the
// point in the power: 12345678901234567890123 becomes 123456789012345678 x 10^5. A zero mantissa
// returns before the power is looked at, which is why 0E999999 is 0 and not an overflow.
TEST(TextNumber, Reads) {
  // The NUL rows are split into two literals because \02 or \012 written together would be a
  // single octal escape. NUL is not an ignored character, so it ends the number.
  const ReadCase cases[] = {
      {" 12", 12},
      {"00012", 12},
      {" 123", 123},
      {"", 0},
      {"12AB", 12},
      {" 1 2", 12},
      {"- 5", -5},
      {".5", 0.5},
      {"1.2.3", 1.2},
      {"1.5D+3", 1500},
      {"1e2", 100},
      {"1E", 1},
      {"\t\r\n+\t7", 7},
      {"1\t2\r3\n4", 1234},
      {"1 .  5", 1.5},
      {"1.5 d 3", 1500},
      {"1.5D -  3", 0.0015},
      {"25d-2", 0.25},
      {"5.E1", 50},
      {".5e1", 5},
      {"1E+", 1},
      {"1e-", 1},
      {"1E5X", 100000},
      {"1E2.5", 100},
      {"1E2E3", 100},
      {"-0", 0},
      {"- 0.000", 0},
      {"0E999999", 0},
      {".", 0},
      {"-", 0},
      {"+", 0},
      {"ABC", 0},
      {"E5", 0},
      {".E5", 0},
      {"+-5", 0},
      {"1\0"
       "2"s,
       1},
      {"\0"
       "12"s,
       0},
      {" 1.#INF", 1},
      {"-1.#IND", -1},
      {"0.0000000000000001", 1e-16},
      {" 1.234567890123457D-02", 1.234567890123457e-2},
      {" 1.5D+300", 1.5e300},
      {"1.7976931348623157D+308", kMax},
      {"-1.7976931348623157e308", -kMax},
      {"4.9D-324", kSmallest},
      {"1E-320", 1e-320},
      {"1E-400", 0},
      {"1E-330", 0},
      {"-2E-324", 0},
      {"-3E-324", -kSmallest},
      {"-1E-99999", 0},
      // Counted from the first digit that is not zero.
      {"000000000000000000000123", 123},
      {".000000000000000000000123", 1.23e-22},
      // The 19th significant digit counts as zero: 3943307451531552009 lies
      // nearer the next double up, 3943307451531552000 does not.
      {"3943307451531552009", 3.943307451531552e18},
      {"3943307451531552000", 3.943307451531552e18},
      {"394330745153155200.9", 3.943307451531552e17},
      {"12345678901234567890123", 1.2345678901234567e22},
  };
  for (const ReadCase& c : cases) {
    const Real value = text_number(c.t);
    EXPECT_EQ(value, c.value) << "[" << c.t << "]";
    // Minus zero equals 0, so the comparison above would let it through; only the sign bit shows
    // it.
    EXPECT_FALSE(std::signbit(value) && value == 0) << "[" << c.t << "]";
    // Starts at 7 so that a true return with nothing stored shows up below, except in the one row
    // that reads 7.
    Real fitted = 7;
    EXPECT_TRUE(text_number_fits(c.t, fitted)) << "[" << c.t << "]";
    EXPECT_EQ(std::bit_cast<uint64_t>(fitted), std::bit_cast<uint64_t>(value))
        << "[" << c.t << "]";
  }
}

// Overflow is found in two places. 1E309 has a leading power of 309, under the limit of 400, so
// the conversion itself reports it; the exponent of 1E99999999999999999 is capped at 1000000 and
// is refused before converting. The long row has no exponent: its digits past the 18th build up
// the power.
TEST(TextNumber, BeyondTheLargestDoubleIsOverflow) {
  for (const char* t : {"1.8D+308", "1E309", "-1e309", "1E99999999999999999",
                        "1797693134862316000000000000000000000000000000000000"
                        "0000000000000000000000000000000000000000000000000000"
                        "0000000000000000000000000000000000000000000000000000"
                        "0000000000000000000000000000000000000000000000000000"
                        "0000000000000000000000000000000000000000000000000000"
                        "0000000000000000000000000000000000000000000000000000"
                        "0"}) {
    EXPECT_EQ(RAISED(text_number(t)), kOverflow) << t;
    Real value = 7;
    EXPECT_FALSE(text_number_fits(t, value)) << t;
    EXPECT_EQ(value, 7) << t;
  }
}

// Counts are written with number_text and read back with text_number.
TEST(TextNumber, ReadsBackEveryWholeNumberOfUpTo15Digits) {
  uint64_t step = 1;
  for (int digits = 1; digits <= 15; ++digits, step *= 10) {
    // One-digit numbers start at 0 instead of 1, so zero is covered too.
    const uint64_t low = digits == 1 ? 0 : step;
    const uint64_t high = step * 10 - 1;
    // The ends of the range and a spread of values between them.
    for (uint64_t v = low; v <= high; v += 1 + (high - low) / 9973) {
      // The stride is 1 up to four digits, so those numbers are all tried, and 1 + 89999 / 9973 =
      // 10 for five. The third value mirrors v from the top, which reaches high itself on the
      // first pass whatever the stride.
      for (Real x : {Real(v), -Real(v), Real(high - (v - low))}) {
        ASSERT_EQ(text_number(number_text(x)), x) << number_text(x);
      }
    }
  }
}

struct RoundCase {
  Real x;
  int64_t expected;  // kOut: error 6
};

// Lies outside both int16_t and int32_t, so it cannot be mistaken for a rounded result.
constexpr int64_t kOut = std::numeric_limits<int64_t>::min();

// The range is tested after rounding: 32767.5 ties to the even 32768 and is refused, while
// -32768.5 ties to -32768 and fits. For -2.5 the floor is -3, which is odd, so the result is -3 +
// 1 = -2. 0.49999999999999994 would come out as 1 if rounding were done by adding 0.5 and taking
// the floor.
TEST(NearestInt16, TiesGoToEven) {
  const RoundCase cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-3.5, -4},
      {0.5, 0},
      {1.5, 2},
      {-0.5, 0},
      {0.49999999999999994, 0},
      {2.5000000000000004, 3},
      {2.4, 2},
      {-2.6, -3},
      {32767.4, 32767},
      {32766.5, 32766},
      {32767.5, kOut},
      {-32768.5, -32768},
      {-32768.6, kOut},
      {40000, kOut},
      {1e300, kOut},
      {kInf, kOut},
      {-kInf, kOut},
      {kQuietNan, kOut},
      {kIndefinite, kOut},
  };
  for (const RoundCase& c : cases) {
    if (c.expected == kOut) {
      EXPECT_EQ(RAISED(nearest_int16(c.x)), kOverflow) << c.x;
    } else {
      EXPECT_EQ(nearest_int16(c.x), c.expected) << c.x;
    }
  }
}

TEST(NearestInt32, TiesGoToEven) {
  const RoundCase cases[] = {
      {65.0 / 33 + 1, 3},
      {2.5, 2},
      {-3.5, -4},
      {40000, 40000},
      {2147483646.5, 2147483646},
      {2147483647.4, 2147483647},
      {2147483647.5, kOut},
      {-2147483648.5, -2147483648},
      {-2147483649.0, kOut},
      {4503599627370497.0, kOut},
      {kInf, kOut},
      {kSignalingNan, kOut},
  };
  for (const RoundCase& c : cases) {
    if (c.expected == kOut) {
      EXPECT_EQ(RAISED(nearest_int32(c.x)), kOverflow) << c.x;
    } else {
      EXPECT_EQ(nearest_int32(c.x), c.expected) << c.x;
    }
  }
}

// -0.5 must give -1, where truncation would give 0. 4503599627370495.5 is the largest double that
// still has a fraction.
TEST(FloorValue, TowardsMinusInfinity) {
  const struct {
    Real x;
    Real floor;
  } cases[] = {
      {48.5, 48},    {0.5, 0},
      {-0.5, -1},    {48, 48},
      {-48, -48},    {1e300, 1e300},
      {-1e-300, -1}, {4503599627370495.5, 4503599627370495},
  };
  for (const auto& c : cases) EXPECT_EQ(floor_value(c.x), c.floor) << c.x;
}

enum class Op { kAdd, kSubtract, kMultiply, kDivide };

Real apply(Op op, Real a, Real b) {
  switch (op) {
    case Op::kAdd:
      return add(a, b);
    case Op::kSubtract:
      return subtract(a, b);
    case Op::kMultiply:
      return multiply(a, b);
    case Op::kDivide:
      return divide(a, b);
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return 0;
}

struct ArithmeticCase {
  Op op;
  Real a;
  Real b;
  int error;    // 0: none
  Real result;  // when no error; NaN: any not-a-number
};

// These rows pin the order of the tests in divide: signaling operands first, then quiet ones pass
// through, then the zero divisor, then two infinities. Hence a quiet not-a-number over 0 raises
// nothing, infinity over 0 is a division by zero, and 0 over 0 is an overflow.
TEST(Arithmetic, Faults) {
  const Real nan = kQuietNan;
  const ArithmeticCase cases[] = {
      {Op::kAdd, 1, 1, 0, 2},
      {Op::kSubtract, 5, 9, 0, -4},
      {Op::kMultiply, 5, 48, 0, 240},
      {Op::kDivide, 240, 9, 0, 240.0 / 9},
      // Division by zero.
      {Op::kDivide, 5, 0, kDivisionByZero, 0},
      {Op::kDivide, -5, 0, kDivisionByZero, 0},
      {Op::kDivide, 5, -0.0, kDivisionByZero, 0},
      {Op::kDivide, kSmallest, 0, kDivisionByZero, 0},
      {Op::kDivide, kInf, 0, kDivisionByZero, 0},
      {Op::kDivide, 0, 0, kOverflow, 0},
      {Op::kDivide, -0.0, 0, kOverflow, 0},
      // Too large for a double.
      {Op::kAdd, kMax, kMax, kOverflow, 0},
      {Op::kSubtract, -kMax, kMax, kOverflow, 0},
      {Op::kMultiply, 1e308, 10, kOverflow, 0},
      {Op::kMultiply, -1e200, 1e200, kOverflow, 0},
      {Op::kDivide, 1e308, 0.1, kOverflow, 0},
      {Op::kDivide, kMax, kSmallest, kOverflow, 0},
      {Op::kAdd, kMax, 1, 0, kMax},
      // Too small: silently 0 or subnormal.
      {Op::kMultiply, 1e-300, 1e-300, 0, 0},
      {Op::kDivide, 1e-308, 1e10, 0, 1e-318},
      {Op::kDivide, kSmallest, 2, 0, 0},
      {Op::kSubtract, 3e-308, 2.9e-308, 0, 3e-308 - 2.9e-308},
      // Invalid operations.
      {Op::kAdd, kInf, -kInf, kOverflow, 0},
      {Op::kSubtract, kInf, kInf, kOverflow, 0},
      {Op::kMultiply, 0, kInf, kOverflow, 0},
      {Op::kMultiply, -kInf, 0, kOverflow, 0},
      {Op::kDivide, kInf, -kInf, kOverflow, 0},
      // An infinite operand gives an infinite result without a fault.
      {Op::kAdd, kInf, 1, 0, kInf},
      {Op::kSubtract, -kInf, kMax, 0, -kInf},
      {Op::kSubtract, kInf, -kInf, 0, kInf},
      {Op::kMultiply, kInf, -2, 0, -kInf},
      {Op::kDivide, kInf, 2, 0, kInf},
      {Op::kDivide, 1, kInf, 0, 0},
      // A quiet not-a-number passes through; a signaling one is invalid.
      {Op::kAdd, kQuietNan, 1, 0, nan},
      {Op::kMultiply, 0, kIndefinite, 0, nan},
      {Op::kDivide, kQuietNan, 0, 0, nan},
      {Op::kAdd, kSignalingNan, 1, kOverflow, 0},
      {Op::kDivide, 1, kSignalingNan, kOverflow, 0},
  };
  for (const ArithmeticCase& c : cases) {
    // A scoped enum does not stream, hence the cast; a trace of "3 5 0" means 5 divided by 0.
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(c.op) << " " << c.a << " " << c.b);
    if (c.error != 0) {
      EXPECT_EQ(RAISED(apply(c.op, c.a, c.b)), c.error);
    } else if (std::isnan(c.result)) {
      // A not-a-number is unequal even to itself, so EXPECT_EQ could not match it.
      EXPECT_TRUE(std::isnan(apply(c.op, c.a, c.b)));
    } else {
      EXPECT_EQ(apply(c.op, c.a, c.b), c.result);
    }
  }
}

// The product is 0, so the division is 0 / 0 and gives error 6 rather than 11.
TEST(Arithmetic, ZeroTimesCountOverZeroIsOverflow) {
  EXPECT_EQ(RAISED(divide(multiply(0, 48), 0)), kOverflow);
}

class RandomFraction : public testing::Test {
 protected:
  // The state outlives a single test, so without this the draws would depend on what ran before.
  void SetUp() override { reset_random(); }
};

// The first state is (327680 * 16598013 + 12820163) mod 2^24 = 11837123, and dividing it by 2^24
// gives the first value.
TEST_F(RandomFraction, FirstValuesOfEveryRun) {
  const struct {
    uint32_t state;
    Real value;
  } draws[] = {
      {11837123, 0.7055475115776062},
      {8949370, 0.5334240198135376},
      {9722709, 0.5795186161994934},
      {4858052, 0.289562463760376},
  };
  for (const auto& d : draws) {
    const Real r = random_fraction();
    EXPECT_EQ(r, d.value);
    // Scaling by 2^24 is exact in a double, so this recovers the whole state.
    EXPECT_EQ(r * 16777216, d.state);
  }
}

TEST_F(RandomFraction, ResetStartsTheSequenceAgain) {
  // Moves the state off its start; otherwise a reset that did nothing would pass.
  for (int i = 0; i < 10; ++i) random_fraction();
  reset_random();
  EXPECT_EQ(random_fraction(), 0.7055475115776062);
}

}  // namespace
}  // namespace marl
