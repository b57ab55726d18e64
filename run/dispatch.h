// The choice of mode: the whole argument text picks one.
#pragma once

#include <string>
#include <vector>

namespace marl {

// COMPILE compiles the bulletins, DELETE removes a door, any other text is
// the name of a door whose use is counted. Run inside run_mode.
void run_chosen_mode();

// Whether run_chosen_mode, started with these arguments, counts a door.
bool chosen_mode_counts(const std::vector<std::string>& arguments);

}  // namespace marl
