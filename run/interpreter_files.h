// The file operations of the built-in command interpreter: DEL of a file,
// REN of one, and the "> file" redirection. The interpreter answers with its
// own messages rather than with the system's errors, so each gives an
// outcome instead of raising.
#pragma once

#include "base/text.h"

namespace marl {

enum class FileOutcome { done, not_found, exists, failed };

// DEL of one file.
FileOutcome remove_named_file(const Text& name);
// REN from to: to is a bare name for the file in from's directory; a file
// that already has that name is not replaced (exists).
FileOutcome rename_named_file(const Text& from, const Text& to);
// The "> file" redirection: the file made or emptied, then given bytes.
FileOutcome write_named_file(const Text& name, const Text& bytes);

}  // namespace marl
