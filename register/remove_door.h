// Door removal: marl DELETE asks for a door name and rewrites the register
// without every record of that name.
#pragma once

namespace marl {

// The removal mode; ends the run.
[[noreturn]] void remove_door();

}  // namespace marl
