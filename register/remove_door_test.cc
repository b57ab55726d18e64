#include "register/remove_door.h"
