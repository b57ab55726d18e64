#include "run/line_input.h"

namespace marl {

Text ask_line() { return Text(); }

}  // namespace marl
