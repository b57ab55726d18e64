// The choice of mode: the argument text's words pick one.
#pragma once

namespace marl {

// COMPILE compiles the bulletins, DELETE removes a door (DELETE NAME the
// door NAME, without asking), any other text is the name of a door whose
// use is counted; COMPILE with more words never gets here (a usage error).
// Run inside the run's end (run_to_end, run_mode). False when DELETE NAME
// found no such door.
bool run_chosen_mode();

}  // namespace marl
