// Code page 437, the character set of the console's cells, the register's
// names and the bulletins: the standard glyph of each of its 256 bytes as
// UTF-8, for the terminal, for the keys typed on one, and for --list and
// --json, which show the names to people and scripts that read UTF-8.
#pragma once

#include <cstdint>
#include <string_view>

namespace marl {

// The UTF-8 form of the standard glyph of a code page 437 byte (0x00 as a
// blank, 0x01-0x1F and 0x7F as their pictures, 0xFF as a no-break space).
std::string_view cp437_glyph(uint8_t byte);

}  // namespace marl
