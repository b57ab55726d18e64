#include "errors/errors.h"

#include <gtest/gtest.h>

namespace marl {
namespace {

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

TEST(FailureText, ReasonTakesTheMessagesPlaceAndTheFixFollows) {
  struct Case {
    RunError error;
    const char* text;
  } cases[] = {
      {{kPathFileAccessError, {}, ".", "not writable by sysop",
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
  const std::string planted("A\x1b]2;x\x07\x7f\x00\r\xb3~ ", 13);
  EXPECT_EQ(printable_text(planted), "A\\x1B]2;x\\x07\\x7F\\x00\\x0D\\xB3~ ");
}

}  // namespace
}  // namespace marl
