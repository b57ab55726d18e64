// The argument texts that marl answers before the run takes over the screen,
// and that therefore never count a door: `marl --help` (also -h and /?),
// `marl --version`, and the read-only looks at the register `marl --list`
// and `marl --json` (bulletin/door_list.h).
//
// The choice is made on the whole argument text as the run sees it (leading
// blanks removed, letters in upper case), so "--help extra" or "--help "
// with a trailing blank is still a door's name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marl {

enum class UsageRequest { none, help, version, list, json };

UsageRequest usage_request(const std::vector<std::string>& arguments);

// The texts to print on standard output, with plain LF line ends.
std::string usage_text();
std::string version_text(std::string_view version);

}  // namespace marl
