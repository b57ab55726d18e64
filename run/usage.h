// What marl prints for a sysop who asks it how to be used: `marl --help`
// (also -h and /?) and `marl --version`. These four argument texts are
// answered before the run takes over the screen and never count a door.
//
// The choice is made on the whole argument text as the run sees it (leading
// blanks removed, letters in upper case), so "--help extra" or "--help "
// with a trailing blank is still a door's name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace marl {

enum class UsageRequest { none, help, version };

UsageRequest usage_request(const std::vector<std::string>& arguments);

// The texts to print on standard output, with plain LF line ends.
std::string usage_text();
std::string version_text(std::string_view version);

}  // namespace marl
