#include "bulletin/door_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace marl {
namespace {

const ListSource kSource = {"2026-12-25T07:00:00Z", "/bbs/doors"};

// The --json document of one door, as a test writes it: the total is its
// count.
std::string one_door_json(const std::string& name, const std::string& count) {
  return "{\n"
         "  \"format\": 1,\n"
         "  \"generated\": \"2026-12-25T07:00:00Z\",\n"
         "  \"directory\": \"/bbs/doors\",\n"
         "  \"total\": " +
         count +
         ",\n"
         "  \"doors\": [\n"
         "    {\"rank\": 1, \"name\": " +
         name + ", \"count\": " + count +
         "}\n"
         "  ]\n"
         "}\n";
}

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
    EXPECT_EQ(list_json(doors, kSource), one_door_json("\"X\"", c.json));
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
  EXPECT_EQ(list_json({}, kSource),
            "{\n"
            "  \"format\": 1,\n"
            "  \"generated\": \"2026-12-25T07:00:00Z\",\n"
            "  \"directory\": \"/bbs/doors\",\n"
            "  \"total\": 0,\n"
            "  \"doors\": []\n"
            "}\n");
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
    EXPECT_EQ(list_json(doors, kSource), one_door_json(c.json, "1"));
  }
}

// The total is the sum of the rows' counts in their order, spelt as a count
// is: negative counts take from it, a sum beyond a double is null.
TEST(DoorList, TotalOfTheCounts) {
  const Real max = std::numeric_limits<Real>::max();
  struct Case {
    std::vector<Real> counts;
    const char* total;
  } cases[] = {
      {{12, 9, 9, 1, 1}, "32"},
      {{5, 0, -3, -1}, "1"},
      {{-2, -3}, "-5"},
      {{0.5, 0.25}, "0.75"},
      {{0.1, 0.2}, "0.30000000000000004"},
      {{1e16, 1}, "1e+16"},
      {{max, max}, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    std::vector<ListedDoor> doors;
    for (Real count : c.counts) doors.push_back({1, count, "X"});
    const std::string json = list_json(doors, kSource);
    EXPECT_NE(json.find(std::string("\n  \"total\": ") + c.total + ",\n"),
              std::string::npos)
        << json;
  }
}

// The directory's bytes as the host gives them, read as UTF-8 and escaped
// for a JSON string: a byte that is no part of UTF-8 becomes U+FFFD, so
// that any JSON reader takes the document.
TEST(DoorList, DirectoryAsAJsonString) {
  struct Case {
    std::string bytes;
    std::string json;
  } cases[] = {
      {"/bbs/doors", "\"/bbs/doors\""},
      {"/bbs/caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\xaa",
       "\"/bbs/caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\xaa\""},
      {"/say \"hi\"\\x", "\"/say \\\"hi\\\"\\\\x\""},
      {"/a\nb\x01\x1f", "\"/a\\u000Ab\\u0001\\u001F\""},
      {"/latin1 caf\xe9", "\"/latin1 caf\xef\xbf\xbd\""},
      {"/\xff\xfe", "\"/\xef\xbf\xbd\xef\xbf\xbd\""},
      {"/cut \xe2\x82", "\"/cut \xef\xbf\xbd\xef\xbf\xbd\""},
      {"/overlong \xc0\xaf", "\"/overlong \xef\xbf\xbd\xef\xbf\xbd\""},
      {"/surrogate \xed\xa0\x80",
       "\"/surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"/above \xf4\x90\x80\x80",
       "\"/above "
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string json = list_json({}, {"2026-12-25T07:00:00Z", c.bytes});
    EXPECT_NE(json.find("\n  \"directory\": " + c.json + ",\n"),
              std::string::npos)
        << json;
  }
}

}  // namespace
}  // namespace marl
