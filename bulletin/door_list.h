// marl --list and marl --json: the doors of the register in the order of the
// bulletin that COMPILE would write now, for a person or for a script.
//
// A row per bulletin row: the ranked list but its last line, which is the
// extra line of the export with every register marl writes. Each row has
//   rank   1 for the first row; a row whose count equals the one before it
//          shares that row's rank, the next other count gets its row number
//          (1, 2, 2, 4: a competition ranking)
//   count  the count the ranking sorted by (as read back from the list text)
//   name   the stored name without its trailing blanks, as UTF-8 from code
//          page 437
//
// --list, one row a line, rank and count right-aligned in columns of the
// widest, two blanks between the columns:
//   1  12  LORD
//   2   9  BRE
// a whole count (below 2^53) in digits, any other in the register's number
// form without its leading blank (.5, -.25, 1D+16).
//
// --json, one object:
//   {
//     "format": 1,
//     "generated": "2026-12-25T07:00:00Z",
//     "directory": "/bbs/doors",
//     "total": 21,
//     "doors": [
//       {"rank": 1, "name": "LORD", "count": 12},
//       {"rank": 2, "name": "BRE", "count": 9}
//     ]
//   }
// format   1 for this layout; a change a reader must know of gets another
// generated the time the register was read, UTC, RFC 3339 to the second
// directory the absolute path of the directory the register is in, its
//          bytes read as UTF-8 (a byte that is no part of UTF-8 as U+FFFD)
// total    the sum of the rows' counts, in the order of the rows, in the
//          counts' number form
// counts as JSON numbers that read back as the same double, whole ones
// without a fraction, a not-a-number or infinity as null.
//
// Nothing is written and the screen is left alone. The register is read
// under the shared lock; when there is none the list is empty.
// (answer_list_request says so on standard error.)
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/number.h"
#include "base/text.h"

namespace marl {

enum class ListForm { text, json };

struct ListedDoor {
  int rank;
  Real count;
  Text name;  // code page 437, trailing blanks removed
};

// The rows of the register in the current directory; found is false when
// there is no register (no rows then). Raises the system's numbered error
// when the register cannot be read.
std::vector<ListedDoor> listed_doors(bool& found);

// What --json tells besides the doors: when and where they were read.
struct ListSource {
  std::string generated;  // RFC 3339, UTC
  std::string directory;  // the host's bytes
};

// The UTF-8 of bytes in code page 437, each byte as the glyph a caller's
// terminal draws for it (control bytes too).
std::string utf8_of(const Text& name);

// A JSON string of UTF-8 text: quoted, with " and \ escaped and control
// bytes as \u00XX.
std::string json_string(const std::string& utf8);

std::string list_text(const std::vector<ListedDoor>& doors);
std::string list_json(const std::vector<ListedDoor>& doors,
                      const ListSource& source);

// The whole request: the list on standard output. Returns the exit status,
// 0, or 1 for an output that failed (with its line, StandardAnswer). A
// failure to read the register is raised, and told in one line on standard
// error by the run's end (run_to_end), naming the file and the reason.
// Where there is no register the list is empty (the JSON document has no
// doors), and one line on standard error says so, with exit status 0:
//   marl: GAME.DAT: no register here (nothing counted yet in /bbs/doors)
int answer_list_request(ListForm form);

// What a window's answer (--window, or windows in marl.ini) adds to the
// request above. read runs where the register is read, and fails as its
// reading does (one line on standard error naming the file); rows, for
// --list, writes the rows in place of the register's; members, for
// --json, appends members after "doors" (each starting ",\n"). Each may
// be empty.
struct ListAddition {
  std::function<void()> read;
  std::function<void(std::string& text)> rows;
  std::function<void(std::string& text)> members;
};
int answer_list_request(ListForm form, const ListAddition& addition);

// The --json document of the register in the current directory, as
// answer_list_request(ListForm::json, addition) writes it, handed to put a
// block at a time (DOORS.JSON). Raises the system's numbered error when the
// register or the directory's path cannot be read.
void write_json_document(const std::function<void(const std::string&)>& put,
                         const ListAddition& addition);

}  // namespace marl
