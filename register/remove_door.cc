#include "register/remove_door.h"

#include "run/run_control.h"

namespace marl {

void remove_door() { end_run(); }

}  // namespace marl
