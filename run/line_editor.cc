#include "run/line_editor.h"
