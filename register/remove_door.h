// Door removal: marl DELETE shows how many door records the register holds,
// asks for a door name and rewrites the register without every record of
// that name.
//
// The new register is written to game.$$$, made afresh, put on the disk and
// renamed over game.dat in one step while the register's exclusive lock is
// held, so that game.dat is at every moment the old register or the new
// one, and a node that counts meanwhile waits and then counts into the new
// register.
#pragma once

#include <string>

#include "base/text.h"

namespace marl {

inline constexpr char kNewRegisterName[] = "game.$$$";

// The removal mode; ends the run.
[[noreturn]] void remove_door();

// marl DELETE NAME: the removal of the door the command line names, without
// the prompt. written is the text after DELETE as the sysop wrote it; the
// door is the one a count of that text counts (upper case, trailing blanks
// removed, its first 25 bytes). The screen shows what the removal shows
// around its prompt, without the prompt's line: the number of records, two
// empty lines, then "bre Has Been Deleted." or "bre Was Not Found.", the
// name as written without its trailing blanks. Returns false when no record
// had that name (the register is left as it is). Returns to the caller,
// which ends the run.
bool remove_named_door(const std::string& written);

// The one line on standard error when remove_named_door found nothing:
// "marl: GAME.DAT: door 'bre' not found".
std::string door_not_found_line(const std::string& written);

// What a typed name is compared with: folded to upper case and not trimmed;
// a name longer than the 25 bytes of a record in the stored form that use
// counting gives it (its first 25 bytes, trailing blanks removed).
Text removal_key(const Text& door);

// Rewrites the register without every record whose trimmed, upper-cased name
// is removal_key(door), keeping the others in order byte for byte. Returns
// how many records were removed; with none the register is left as it is.
int remove_records(const Text& door);

}  // namespace marl
