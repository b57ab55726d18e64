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

#include "base/text.h"

namespace marl {

inline constexpr char kNewRegisterName[] = "game.$$$";

// The removal mode; ends the run.
[[noreturn]] void remove_door();

// What a typed name is compared with: folded to upper case and not trimmed;
// a name longer than the 25 bytes of a record in the stored form that use
// counting gives it (its first 25 bytes, trailing blanks removed).
Text removal_key(const Text& door);

// Rewrites the register without every record whose trimmed, upper-cased name
// is removal_key(door), keeping the others in order byte for byte. Returns
// how many records were removed; with none the register is left as it is.
int remove_records(const Text& door);

}  // namespace marl
