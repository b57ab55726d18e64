/*
 * Checks the texts made from error numbers, steps and exceptions, first on values built by hand
 * and then on the project's own sources. The second part opens files under MARL_SOURCE_DIR while
 * the tests run and picks names and numbers out of them with regular expressions, so it depends on
 * how those files are laid out. The marked step is shared by the whole process, so the test that
 * sets it puts it back to zero.
 */
#include "errors/errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

namespace marl {
namespace {

// The numbers are written out rather than taken from ErrorNumber, so a changed enumerator shows up
// as a failure. 56 falls in the gap between 55 and 57; 0, 1 and 255 lie outside the table's range
// of 5 to 76.
TEST(ErrorMessage, TableTextsAndUnprintable) {
  struct Case {
    int number;
    const char* message;
  } cases[] = {
      {5, "Illegal function call"},   {6, "Overflow"},
      {11, "Division by zero"},       {53, "File not found"},
      {62, "Input past end of file"}, {72, "Disk-media error"},
      {75, "Path/File access error"}, {76, "Path not found"},
      {0, "Unprintable error"},       {1, "Unprintable error"},
      {56, "Unprintable error"},      {255, "Unprintable error"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(error_message(c.number), c.message) << c.number;
  }
}

TEST(LocationText, NoLineNumberForm) {
  EXPECT_EQ(location_text({0, 0x0042, 0x00a0}),
            " in line No line number in module MARL1    at address "
            "0042:00A0");
}

TEST(LocationText, LabelledForm) {
  EXPECT_EQ(location_text({90, 0xbeef, 0x1}),
            " in line 90 of module MARL1    at address BEEF:0001");
}

TEST(RaiseError, CarriesNumberAndCurrentStep) {
  at_step(230, 0x41, 0x398);
  try {
    raise_error(kDiskFull);
    FAIL() << "raise_error returned";
  } catch (const RunError& error) {
    EXPECT_EQ(error.number, 61);
    EXPECT_EQ(error.where.label, 230);
    EXPECT_EQ(error.where.offset, 0x398);
  }
  at_step(0, 0, 0);
}

TEST(FailureText, NamesTheFileWhenThereIsOne) {
  EXPECT_EQ(failure_text({kFileNotFound, {}, "marl.cfg"}),
            "marl.cfg: File not found");
  EXPECT_EQ(failure_text({kOverflow, {}, ""}), "Overflow");
}

// The third row has a fix but an empty reason: the number's message then stands before the
// parentheses.
TEST(FailureText, ReasonTakesTheMessagesPlaceAndTheFixFollows) {
  struct Case {
    RunError error;
    const char* text;
  } cases[] = {
      {{kPathFileAccessError,
        {},
        ".",
        "not writable by sysop",
        "add sysop to group bbsnodes"},
       ".: not writable by sysop (add sysop to group bbsnodes)"},
      {{kPathFileAccessError, {}, "text", "not writable by sysop"},
       "text: not writable by sysop"},
      {{kBadFileName, {}, "marl.cfg", "", "its line must end with CR LF"},
       "marl.cfg: Bad file name (its line must end with CR LF)"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_text(c.error), c.text);
}

TEST(PrintableText, EscapesEveryByteOutsidePrintableAscii) {
  // The length is given because the text holds a zero byte, at which a plain C string would end
  // after 8 characters. The last two, ~ (0x7E) and the blank (0x20), are the edges of the range
  // kept as it is.
  const std::string planted("A\x1b]2;x\x07\x7f\x00\r\xb3~ ", 13);
  EXPECT_EQ(printable_text(planted), "A\\x1B]2;x\\x07\\x7F\\x00\\x0D\\xB3~ ");
}

// The headers against the errno table (base/host_posix.cc), the one
// place that says which number a system error becomes. A list of numbers
// in a comment ("Errors 52, 63, 70, 75") is kept by hand and drifts from it
// (one such list left out 57, which an I/O error gives); the headers say
// "the system's" errors instead and name only the numbers their own code
// raises, each of which has a message.
class HeadersAndTheErrnoTable : public ::testing::Test {
 protected:
  static std::string source(const std::filesystem::path& file) {
    std::ifstream in(std::filesystem::path(MARL_SOURCE_DIR) / file);
    // ASSERT_TRUE works only in a function returning void, so a file that cannot be opened is
    // reported here and then read as empty.
    EXPECT_TRUE(in) << file;
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  // ErrorNumber's names and numbers, as errors.h declares them.
  static std::map<std::string, int> error_numbers() {
    std::map<std::string, int> numbers;
    // Held in a variable because the regex iterator points into it for the whole loop.
    const std::string text = source("errors/errors.h");
    const std::regex entry(R"((k[A-Za-z]+) = (\d+),)");
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end;
         it != end; ++it) {
      numbers[(*it)[1]] = std::stoi((*it)[2]);
    }
    return numbers;
  }

  // The headers of every room of the product.
  static std::vector<std::filesystem::path> headers() {
    std::vector<std::filesystem::path> found;
    for (const char* room :
         {"errors", "base", "register", "bulletin", "run", "entry"}) {
      for (const auto& entry : std::filesystem::directory_iterator(
               std::filesystem::path(MARL_SOURCE_DIR) / room)) {
        if (entry.path().extension() == ".h") found.push_back(entry.path());
      }
    }
    return found;
  }
};

TEST_F(HeadersAndTheErrnoTable, EveryNumberTheTableGivesHasAMessage) {
  const std::map<std::string, int> numbers = error_numbers();
  const std::string table = source("base/host_posix.cc");
  const std::size_t start = table.find("kErrorTable[] = {");
  ASSERT_NE(start, std::string::npos);
  const std::string rows = table.substr(start, table.find("};", start) - start);
  // The middle part of a row takes no braces, so a match cannot run from one row into the next.
  const std::regex row(R"(\{E[A-Z]+,[^{}]*, (k[A-Za-z]+)\})");
  std::set<int> given;
  for (std::sregex_iterator it(rows.begin(), rows.end(), row), end; it != end;
       ++it) {
    // Stops the test at a name errors.h does not declare, for which at() would throw.
    ASSERT_TRUE(numbers.contains((*it)[1])) << (*it)[1];
    given.insert(numbers.at((*it)[1]));
  }
  // Shows that rows were found: if the pattern matched none, the loop below would check nothing
  // and pass.
  EXPECT_TRUE(given.contains(kDeviceIoError));
  for (int number : given) {
    EXPECT_STRNE(error_message(number), "Unprintable error") << number;
  }
}

TEST_F(HeadersAndTheErrnoTable, NoHeaderKeepsAListOfErrorNumbers) {
  // "Errors 52, 63" or "Errors 52 and 63": a list; "Error 52 for ..." is
  // one number the code raises itself.
  const std::regex list(R"(Errors:? \d+(,| and) \d+)");
  // Takes one number at a time: "error 7" in errors.h gives 7, which has the message "Out of
  // memory".
  const std::regex named(R"(\b[Ee]rrors? (\d+))");
  for (const std::filesystem::path& header : headers()) {
    std::ifstream in(header);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      // Only the text from the first // on is searched, one line at a time, so numbers in code do
      // not count.
      const std::size_t comment = line.find("//");
      if (comment == std::string::npos) continue;
      const std::string text = line.substr(comment);
      EXPECT_FALSE(std::regex_search(text, list))
          << header << ":" << number << ": " << text;
      for (std::sregex_iterator it(text.begin(), text.end(), named), end;
           it != end; ++it) {
        EXPECT_STRNE(error_message(std::stoi((*it)[1])), "Unprintable error")
            << header << ":" << number << ": " << text;
      }
    }
  }
}

}  // namespace
}  // namespace marl
