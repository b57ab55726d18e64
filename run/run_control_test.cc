#include "run/run_control.h"

#include <gtest/gtest.h>

#include "run/errors.h"

namespace marl {
namespace {

TEST(CommandLineText, ArgumentRules) {
  struct Case {
    std::vector<std::string> arguments;
    Text expected;
  } cases[] = {
      {{}, ""},
      {{"compile"}, "COMPILE"},
      {{"  compile"}, "COMPILE"},
      {{"", "compile"}, "COMPILE"},  // a blank then the word
      {{"compile", ""}, "COMPILE "},  // the word then a blank
      {{"lord  "}, "LORD  "},
      {{"\tlord"}, "\tLORD"},
      {{"Legend", "of", "the", "Red", "Dragon"}, "LEGEND OF THE RED DRAGON"},
      {{"lord\rjunk"}, "LORD"},
      {{"caf\x82"}, "CAF\x82"},
      {{"a-z{|}~"}, "A-Z{|}~"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command_line_text_from(c.arguments), c.expected)
        << ::testing::PrintToString(c.arguments);
  }
}

TEST(CommandLineText, LongerThanATextIsIllegal) {
  try {
    command_line_text_from({std::string(40000, 'x')});
    FAIL();
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, 5);
  }
}

}  // namespace
}  // namespace marl
