// The line editor's state, apart from any screen or keyboard.
#pragma once
