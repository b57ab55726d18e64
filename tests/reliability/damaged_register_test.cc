// Registers damaged on purpose (by a crash of another program, a bad copy, a
// hand edit): counts that are no ordinary count, names with control bytes,
// a partial last record, files of 0 and 1 bytes. Use counting, the compile
// run and door removal each end on every one of them (exit status 0, no
// crash, no hang), with the result that the rules of the record, text and
// number forms give, byte for byte:
//
// - counting adds 1.0 in double arithmetic (a not-a-number stays one, an
//   infinity stays infinite, 2^60 + 1 is 2^60; a signaling not-a-number is an
//   invalid operation, error 6, which ends the count quietly);
// - the compile run ranks by the count text read back: "1.#NAN" and "1.#INF"
//   read as 1, "-1.#IND" and "-1.#INF" as -1; a negative count ranks below
//   the export's extra line and still gets its row, with no blocks (the
//   extra line never gets one); a count whose bar overflows a double ends
//   with "Overflow";
// - names are written to the lists as they are, so a CR in a name splits
//   its line, a 0x1A ends the list where the closing empty line is appended,
//   and zero bytes are dropped on reading;
// - door removal copies every other record byte for byte and drops a partial
//   last record.
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bulletin/bulletin_layout.h"
#include "tests/reliability/mode_runner.h"

namespace marl_reliability {
namespace {

std::string padded(const std::string& name) {
  std::string field = name;
  field.resize(25, ' ');
  return field;
}

std::string with_bits(const std::string& name, uint64_t bits) {
  return door_record(name, std::bit_cast<double>(bits));
}

// A row of the plain bulletin with its line end; name as it stands.
std::string row(const std::string& name, const std::string& count, int bars) {
  return name + count + "\xb3" + std::string(bars, '\xdf') + "\r\n";
}

// The plain bulletin's format.
const marl::BulletinFormat& plain() {
  for (const marl::BulletinFormat& format : marl::bulletin_formats()) {
    if (format.extension == ".ASC") return format;
  }
  ADD_FAILURE() << "no plain bulletin";
  return marl::bulletin_formats().front();
}

std::string lines(std::span<const std::string_view> each) {
  std::string all;
  for (std::string_view line : each) all += std::string(line) + "\r\n";
  return all;
}

const std::string kBre = door_record("BRE", 9);
const std::string kBreRow = row(padded("BRE"), "00009", 48);

struct Damage {
  const char* what;
  std::string before;
  // Counting the door (its argument) and a new door.
  std::string door;
  std::string after_door;
  std::string after_new_door;
  // The compile run: its report ("" for none), then the rows of the plain
  // bulletin (nullopt when no bulletin is written).
  std::string compile_report;
  std::optional<std::string> rows;
  // Door removal of BRE: the count shown, then the register.
  std::string listed;
  std::string after_removal;
};

const std::string kNewDoor = door_record("NEWDOOR", 1);

std::vector<Damage> damages() {
  const std::string lord_row = row(padded("LORD"), "00001", 5);
  // Below the export's extra line (key 0): a row of its own all the same,
  // with the count text as it reads back, zeros in front up to five
  // characters, and no blocks.
  const std::string minus_one = kBreRow + row(padded("LORD"), "000-1", 0);
  const std::string minus_five = kBreRow + row(padded("LORD"), "000-5", 0);
  const double kMax = std::numeric_limits<double>::max();
  return {
      {"quiet not-a-number", with_bits("LORD", 0x7FF8000000000000) + kBre,
       "lord", with_bits("LORD", 0x7FF8000000000000) + kBre,
       with_bits("LORD", 0x7FF8000000000000) + kBre + kNewDoor, "",
       kBreRow + lord_row, " 2", with_bits("LORD", 0x7FF8000000000000)},
      {"indefinite", with_bits("LORD", 0xFFF8000000000000) + kBre, "lord",
       with_bits("LORD", 0xFFF8000000000000) + kBre,
       with_bits("LORD", 0xFFF8000000000000) + kBre + kNewDoor, "", minus_one,
       " 2", with_bits("LORD", 0xFFF8000000000000)},
      {"signaling not-a-number", with_bits("LORD", 0x7FF0000000000001) + kBre,
       "lord", with_bits("LORD", 0x7FF0000000000001) + kBre,
       with_bits("LORD", 0x7FF0000000000001) + kBre + kNewDoor, "",
       kBreRow + lord_row, " 2", with_bits("LORD", 0x7FF0000000000001)},
      {"plus infinity", door_record("LORD", INFINITY) + kBre, "lord",
       door_record("LORD", INFINITY) + kBre,
       door_record("LORD", INFINITY) + kBre + kNewDoor, "", kBreRow + lord_row,
       " 2", door_record("LORD", INFINITY)},
      {"minus infinity", door_record("LORD", -INFINITY) + kBre, "lord",
       door_record("LORD", -INFINITY) + kBre,
       door_record("LORD", -INFINITY) + kBre + kNewDoor, "", minus_one, " 2",
       door_record("LORD", -INFINITY)},
      {"negative", door_record("LORD", -5) + kBre, "lord",
       door_record("LORD", -4) + kBre,
       door_record("LORD", -5) + kBre + kNewDoor, "", minus_five, " 2",
       door_record("LORD", -5)},
      {"fractional", door_record("LORD", 2.5) + kBre, "lord",
       door_record("LORD", 3.5) + kBre,
       door_record("LORD", 2.5) + kBre + kNewDoor, "",
       kBreRow + row(padded("LORD"), "002.5", 13), " 2",
       door_record("LORD", 2.5)},
      {"above 2^53", door_record("LORD", 0x1p60) + kBre, "lord",
       door_record("LORD", 0x1p60) + kBre,
       door_record("LORD", 0x1p60) + kBre + kNewDoor, "",
       row(padded("LORD"), "1.152921504606847D+18", 48) +
           row(padded("BRE"), "00009", 0),
       " 2", door_record("LORD", 0x1p60)},
      // 1e308 x 48 is beyond a double: the first row's bar overflows.
      {"a bar beyond a double", door_record("LORD", 1e308) + kBre, "lord",
       door_record("LORD", 1e308) + kBre,
       door_record("LORD", 1e308) + kBre + kNewDoor,
       "Overflow in line No line number in module MARL1    at address "
       "0042:0080",
       "", " 2", door_record("LORD", 1e308)},
      // Its 16-digit text form, 1.797693134862316D+308, reads back as a
      // number beyond the largest double.
      {"the largest double", door_record("LORD", kMax) + kBre, "lord",
       door_record("LORD", kMax) + kBre,
       door_record("LORD", kMax) + kBre + kNewDoor,
       "Overflow in line 111 of module MARL1    at address 0041:01BC",
       std::nullopt, " 2", door_record("LORD", kMax)},
      {"subnormal", door_record("LORD", 5e-324) + kBre, "lord",
       door_record("LORD", 1) + kBre,
       door_record("LORD", 5e-324) + kBre + kNewDoor, "",
       kBreRow + row(padded("LORD"), "4.940656458412465D-324", 0), " 2",
       door_record("LORD", 5e-324)},
      // The argument text ends at a CR: "A" is another door.
      {"a CR in a name", door_record("A\rB", 5) + kBre, "a\rb",
       door_record("A\rB", 5) + kBre + door_record("A", 1),
       door_record("A\rB", 5) + kBre + kNewDoor, "",
       kBreRow + row("B" + std::string(22, ' ') + " 5", "00000", 0) +
           row("A 0", "", 0),
       " 2", door_record("A\rB", 5)},
      {"an LF in a name", door_record("C\nD", 5) + kBre, "c\nd",
       door_record("C\nD", 6) + kBre, door_record("C\nD", 5) + kBre + kNewDoor,
       // The bulletins show the LF as '?'; the register keeps it.
       "", kBreRow + row(padded("C?D"), "00005", 27), " 2",
       door_record("C\nD", 5)},
      // Appending the list's closing empty line starts at the 0x1A.
      {"a 0x1A in a name",
       door_record("E\x1A"
                   "F",
                   5) +
           kBre,
       "e\x1A"
       "f",
       door_record("E\x1A"
                   "F",
                   6) +
           kBre,
       door_record("E\x1A"
                   "F",
                   5) +
           kBre + kNewDoor,
       "",
       kBreRow + row(std::string(23, ' ') + "5 ", "00000", 0) +
           row("E 0", "", 0),
       " 2",
       door_record("E\x1A"
                   "F",
                   5)},
      {"an ESC in a name", door_record("G\x1BH", 5) + kBre, "g\x1bh",
       door_record("G\x1BH", 6) + kBre,
       door_record("G\x1BH", 5) + kBre + kNewDoor, "",
       kBreRow + row(padded("G?H"), "00005", 27), " 2",
       door_record("G\x1BH", 5)},
      {"a zero byte in a name", door_record(std::string("I\0J", 3), 5) + kBre,
       "ij",
       door_record(std::string("I\0J", 3), 5) + kBre + door_record("IJ", 1),
       door_record(std::string("I\0J", 3), 5) + kBre + kNewDoor, "",
       kBreRow + row(padded("IJ"), "00005", 27), " 2",
       door_record(std::string("I\0J", 3), 5)},
      // 76 bytes: 2.3 records. A new record goes to record 3, over the tail.
      {"a partial last record",
       door_record("LORD", 5) + kBre + std::string(10, 'X'), "lord",
       door_record("LORD", 6) + kBre + std::string(10, 'X'),
       door_record("LORD", 5) + kBre + kNewDoor, "",
       kBreRow + row(padded("LORD"), "00005", 27), " 2.303030303030303",
       door_record("LORD", 5)},
      {"an empty file", "", "lord", door_record("LORD", 1), kNewDoor, "", "",
       " 0", ""},
      // 1/33 of a record, rounded to record 1 for a new one.
      {"a file of one byte", "X", "lord", door_record("LORD", 1), kNewDoor, "",
       "", " .0303030303030303", "X"},
  };
}

class DamagedRegister : public ScratchTest,
                        public ::testing::WithParamInterface<Damage> {};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.what; }

TEST_P(DamagedRegister, UseCounting) {
  const Damage& d = GetParam();
  // The argument text ends at a CR; an LF in it is shown as a line end.
  std::string shown = "Incrementing ";
  for (char c : marl::upper_case(d.door.substr(0, d.door.find('\r')))) {
    shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  shown += "\r\n";
  put("GAME.DAT", d.before);
  ModeRun counted = run_marl({d.door});
  EXPECT_EQ(counted.status, 0);
  bool found = d.after_door.size() == d.before.size() && !d.before.empty();
  EXPECT_EQ(counted.shown, found ? shown + shown : shown);
  EXPECT_EQ(bytes_of("GAME.DAT"), d.after_door);

  put("GAME.DAT", d.before);
  ModeRun added = run_marl({"newdoor"});
  EXPECT_EQ(added.shown, "Incrementing NEWDOOR\r\n");
  EXPECT_EQ(bytes_of("GAME.DAT"), d.after_new_door);
}

TEST_P(DamagedRegister, CompileRun) {
  const Damage& d = GetParam();
  put("GAME.DAT", d.before);
  put("MARL.CFG", "BULL\r\n");
  const std::string old_bulletin = "last night's bulletin\r\n";
  put("BULL.ASC", old_bulletin);
  ModeRun run = run_marl({"COMPILE"});
  EXPECT_EQ(run.status, d.compile_report.empty() ? 0 : 1);
  std::string compiling = "Compiling Bulletin Listing.......\r\n";
  EXPECT_EQ(run.shown, d.compile_report.empty()
                           ? compiling
                           : compiling + "\r\n" + d.compile_report + "\r\n");
  EXPECT_EQ(bytes_of("GAME.DAT"), d.before);
  std::string headings = lines(plain().headings);
  if (!d.rows || !d.compile_report.empty()) {
    // A failed run, before the bulletins or on the first row's bar: callers
    // keep the old bulletin, whole.
    EXPECT_EQ(bytes_of("BULL.ASC"), old_bulletin);
    EXPECT_FALSE(exists("BULL.ANS"));
    for (const std::string& name : entries()) {
      EXPECT_EQ(name.find('$'), std::string::npos) << "left behind: " << name;
    }
  } else {
    EXPECT_EQ(bytes_of("BULL.ASC"), headings + *d.rows + lines(plain().footer));
  }
}

TEST_P(DamagedRegister, DoorRemoval) {
  const Damage& d = GetParam();
  put("GAME.DAT", d.before);
  ModeRun run = run_marl({"DELETE"}, "bre\r");
  EXPECT_EQ(run.status, 0);
  bool removed = d.before.find(kBre) != std::string::npos;
  EXPECT_EQ(run.shown,
            "There are Currently " + d.listed +
                " Door Listings.\r\n\r\n\r\n"
                "Enter NAME OF DOOR to Delete [Enter  Q  to Abort and Quit]: "
                "\r\nbre " +
                (removed ? "Has Been Deleted." : "Was Not Found.") + "\r\n");
  EXPECT_EQ(bytes_of("GAME.DAT"), d.after_removal);
  EXPECT_EQ(entries(), std::vector<std::string>{"GAME.DAT"});
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedRegister,
                         ::testing::ValuesIn(damages()), [](const auto& info) {
                           std::string name;
                           for (char c : std::string(info.param.what)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) {
                               name += c;
                             } else if (c == '^') {
                               name += "Power";
                             }
                           }
                           return name;
                         });

}  // namespace
}  // namespace marl_reliability
