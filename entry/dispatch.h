// The choice of mode: the whole argument text picks one.
#pragma once

namespace marl {

// COMPILE compiles the bulletins, DELETE removes a door, any other text is
// the name of a door whose use is counted. Run inside run_mode.
void run_chosen_mode();

}  // namespace marl
