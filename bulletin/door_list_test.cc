#include "bulletin/door_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace marl {
namespace {

// How a count is spelt in each form.
TEST(DoorList, CountForms) {
  const Real nan = std::numeric_limits<Real>::quiet_NaN();
  const Real inf = std::numeric_limits<Real>::infinity();
  struct Case {
    Real count;
    const char* listed;
    const char* json;
  } cases[] = {
      {12, "12", "12"},
      {0, "0", "0"},
      {-0.0, "0", "0"},
      {-5, "-5", "-5"},
      {0.5, ".5", "0.5"},
      {-0.25, "-.25", "-0.25"},
      {1.0 / 3, ".3333333333333333", "0.3333333333333333"},
      {9007199254740991.0, "9007199254740991", "9007199254740991"},
      {1e16, "1D+16", "1e+16"},
      {1.5e300, "1.5D+300", "1.5e+300"},
      {inf, "1.#INF", "null"},
      {-inf, "-1.#INF", "null"},
      {nan, "1.#NAN", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    const std::vector<ListedDoor> doors = {{1, c.count, "X"}};
    EXPECT_EQ(list_text(doors), std::string("1  ") + c.listed + "  X\n");
    EXPECT_EQ(list_json(doors), std::string("{\"doors\": [\n  {\"rank\": 1, "
                                            "\"name\": \"X\", \"count\": ") +
                                    c.json + "}\n]}\n");
  }
}

TEST(DoorList, ColumnsAreAlignedOnTheWidest) {
  const std::vector<ListedDoor> doors = {
      {1, 1234, "LORD"}, {2, 9, "BRE"}, {2, 9, "TW2002"}, {10, 0.5, "X"}};
  EXPECT_EQ(list_text(doors),
            " 1  1234  LORD\n"
            " 2     9  BRE\n"
            " 2     9  TW2002\n"
            "10    .5  X\n");
}

TEST(DoorList, EmptyRegister) {
  EXPECT_EQ(list_text({}), "");
  EXPECT_EQ(list_json({}), "{\"doors\": []}\n");
}

// Names go out as UTF-8 from code page 437, so no byte of a name acts on a
// terminal; JSON escapes what its strings may not hold.
TEST(DoorList, NamesFromCodePage437) {
  struct Case {
    const char* name;
    const char* listed;
    const char* json;
  } cases[] = {
      {"CAF\x82", "CAF\xc3\xa9", "\"CAF\xc3\xa9\""},
      {"\x1b[2J", "\xe2\x86\x90[2J", "\"\xe2\x86\x90[2J\""},
      {"A\x01\x7f", "A\xe2\x98\xba\xe2\x8c\x82",
       "\"A\xe2\x98\xba\xe2\x8c\x82\""},
      {"SAY \"HI\" \\O/", "SAY \"HI\" \\O/", "\"SAY \\\"HI\\\" \\\\O/\""},
      {"\xc9\xcd\xbb", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97",
       "\"\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed);
    const std::vector<ListedDoor> doors = {{1, 1, c.name}};
    EXPECT_EQ(list_text(doors), std::string("1  1  ") + c.listed + "\n");
    EXPECT_EQ(list_json(doors),
              std::string("{\"doors\": [\n  {\"rank\": 1, \"name\": ") +
                  c.json + ", \"count\": 1}\n]}\n");
  }
}

}  // namespace
}  // namespace marl
