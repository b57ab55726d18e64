// The bytes of the classic bulletins, spelt out as a sysop's tools see
// them, for the tests that compare whole bulletins.
#pragma once

#include <initializer_list>
#include <string>

namespace marl_e2e {

// A negative n would convert to a huge size and make the string constructor throw, so callers pad
// only names shorter than the field.
inline std::string blanks(int n) { return std::string(n, ' '); }
inline std::string times(char byte, int n) { return std::string(n, byte); }
// Each line followed by CR LF.
inline std::string lines(std::initializer_list<std::string> each) {
  std::string all;
  for (const std::string& line : each) all += line + "\r\n";
  return all;
}

// Stays above the colour strings: they are built from it at start-up, in order of definition.
inline const std::string kEsc = "\x1b";
inline const std::string c0 = kEsc + "[1;30;40m";
inline const std::string c1 = kEsc + "[1;36;40m";
inline const std::string c2 = kEsc + "[1;33;40m";
inline const std::string c3 = kEsc + "[1;37;40m";
inline const std::string c4 = kEsc + "[1;31;40m";
inline const std::string c5 = kEsc + "[1;34;40m";
// The footers' credit line, centred in its 79 columns.
inline const std::string kCredit =
    "         Door usage statistics compiled by MARL, the BBS door counter"
    "          ";

// Each piece ends by saving the cursor and the next begins by restoring it, so the CR LF between
// them doesn't break a screen row: 54 + 26 blocks fill 80 columns, as do 30 + 21 + 29 on the
// second row.
inline const std::string kColourHeadings = lines({
    kEsc + "[?7h" + kEsc + "[40m" + kEsc + "[2J" + kEsc + "[0;1;30m" +
        times('\xdc', 54) + kEsc + "[s",
    kEsc + "[u" + times('\xdc', 26) + kEsc + "[2;1H" + kEsc + "[47m" +
        blanks(30) + kEsc + "[40m" + kEsc + "[s",
    kEsc + "[u" + kEsc + "[0;31;47m" + "DOOR USAGE STATISTICS" + blanks(29) +
        kEsc + "[3;1H" + kEsc + "[40m" + kEsc + "[s",
    kEsc + "[u" + kEsc + "[1;30;40m" + times('\xdf', 64) + kEsc + "[s",
    kEsc + "[u" + times('\xdf', 16) + kEsc + "[0m",
    "",
    c0 + blanks(5) + c3 + "DOOR" + c0 + blanks(13) + c3 + "ACCESSED" + c0 +
        "\xb3" + c0 + times('\xc1', 48),
    blanks(30) + "\xb3",
});
inline const std::string kColourFooter =
    lines({"", c0 + times('\xcd', 80), c4 + kCredit, "", "", "\x01P", c3});

// The column heading takes 5 + 4 + 12 + 9 = 30 columns, matching a 25-byte name and a
// five-character count, so the \xb3 below lines up with the rows.
inline const std::string kPlainHeadings = lines({
    times('-', 79),
    blanks(27) + "Doors Usage Statistics",
    times('-', 79),
    "",
    "",
    blanks(5) + "DOOR" + blanks(12) + "ACCESSED " + times('\xc1', 49),
    blanks(30) + "\xb3",
});
inline const std::string kPlainFooter =
    lines({"", times('\xcd', 80), kCredit, "", "", "\x01P"});

// name25 is used as given, neither padded nor cut, which lets a test pass a broken line with an
// empty count.
inline std::string colour_row(const std::string& name25,
                              const std::string& count, int bars) {
  std::string row = c2 + name25 + c5 + count + c0 + "\xb3";
  // The colour code is repeated before every block, so 48 bars add 48 * 11 = 528 bytes; with 0
  // bars the row ends at the \xb3.
  for (int i = 0; i < bars; ++i) row += c1 + "\xdf";
  return row + "\r\n";
}

inline std::string plain_row(const std::string& name25,
                             const std::string& count, int bars) {
  return name25 + count + "\xb3" + times('\xdf', bars) + "\r\n";
}

}  // namespace marl_e2e
