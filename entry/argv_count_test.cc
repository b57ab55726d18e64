#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry/usage.h"
#include "run/run_control.h"

namespace marl {
namespace {

using Words = std::vector<std::string>;

// The command lines a sysop or a board's script types, and what marl makes
// of each before a run: the directories to enter, the request, the mode's
// arguments, or what is wrong (usage_test.cc tests the reading itself).
struct Case {
  Words argv;  // argv[1] on
  UsageRequest request;
  Words directories;
  Words arguments;        // for none
  std::string complaint;  // for wrong
};

const Case kCases[] = {
    {{"LORD"}, UsageRequest::none, {}, {"LORD"}, ""},
    {{"legend", "of", "red"},
     UsageRequest::none,
     {},
     {"legend", "of", "red"},
     ""},
    {{"COMPILE"}, UsageRequest::none, {}, {"COMPILE"}, ""},
    {{"DELETE", "BRE"}, UsageRequest::none, {}, {"DELETE", "BRE"}, ""},
    {{"-C", "/bbs", "-C", "doors", "LORD"},
     UsageRequest::none,
     {"/bbs", "doors"},
     {"LORD"},
     ""},
    {{"--", "-X"}, UsageRequest::none, {}, {"-X"}, ""},
    {{"--", "COMPILE"}, UsageRequest::none, {}, {"COMPILE"}, ""},
    {{"--help"}, UsageRequest::help, {}, {}, ""},
    {{"  --Help"}, UsageRequest::help, {}, {}, ""},
    {{"", "-h"}, UsageRequest::help, {}, {}, ""},
    {{"/?"}, UsageRequest::help, {}, {}, ""},
    {{"--VERSION"}, UsageRequest::version, {}, {}, ""},
    {{"-C", "/bbs", "--list"}, UsageRequest::list, {"/bbs"}, {}, ""},
    {{"--json"}, UsageRequest::json, {}, {}, ""},
    {{}, UsageRequest::wrong, {}, {}, "missing operand"},
    {{"-C", "/bbs"}, UsageRequest::wrong, {}, {}, "missing operand"},
    {{"", "  "}, UsageRequest::wrong, {}, {}, "empty door name"},
    {{"-C"}, UsageRequest::wrong, {}, {}, "option requires an argument -- 'C'"},
    {{"-C", ""}, UsageRequest::wrong, {}, {}, "invalid argument '' for '-C'"},
    {{"--lsit"}, UsageRequest::wrong, {}, {}, "unrecognized option '--lsit'"},
    {{"-x"}, UsageRequest::wrong, {}, {}, "invalid option -- 'x'"},
    {{"LORD", "-C", "x"},
     UsageRequest::wrong,
     {},
     {},
     "option '-C' must come first"},
    {{"--list", "x"}, UsageRequest::wrong, {}, {}, "extra operand 'x'"},
    {{"LORD", "--help"}, UsageRequest::wrong, {}, {}, "extra operand 'LORD'"},
    {{"COMPILE", "NOW", "PLEASE"},
     UsageRequest::wrong,
     {},
     {},
     "extra operand 'NOW'"},
    {{"-\x1b[2J"},
     UsageRequest::wrong,
     {},
     {},
     "unrecognized option '-\\x1B[2J'"},
};

// The exit status of a process without memory is chosen from argv alone,
// before anything is allocated: it must call a count what the whole reading
// does, or a door launch would be held up (or a sysop's failure hidden). A
// usage error further on than the argument text's start ("LORD -x") is
// read there as a count (run_control.h).
TEST(ReadCommandLine, ArgvAloneTellsACountAsTheWholeReadingDoes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    const CommandLine line = read_command_line(c.argv);
    const bool count = counts_a_door(line);
    std::vector<std::string> words = c.argv;
    std::vector<char*> argv = {const_cast<char*>("marl")};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const bool argv_count =
        argv_names_a_door(static_cast<int>(argv.size()) - 1, argv.data());
    if (count) {
      EXPECT_TRUE(argv_count);
    }
    if (c.request != UsageRequest::wrong) {
      EXPECT_EQ(argv_count, count);
    }
  }
}

}  // namespace
}  // namespace marl
