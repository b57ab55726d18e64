// The write-out buffer of a text file open for writing or appending: what is
// written gathers in a 512-byte buffer, which is handed to the file system
// (a write-out) when a 513th byte comes and at closing, bytes written
// literally. A file opened for writing loses its old contents at its first
// write-out. A write-out done only in part closes the file (a replacement is
// removed) and raises 61; a refusal keeps the file open with its bytes
// pending. A replacement holds its write-outs back (replacement.h).
#pragma once

#include <cstddef>

#include "base/text.h"

namespace marl {

struct OpenFile;

inline constexpr std::size_t kTextBufferSize = 512;

// write_line (text_file.h) to the open file.
void write_line_in(OpenFile& file, const Text& t);

// The last write-out of the file, which the file table has taken out under
// its number, at its closing; a replacement is committed.
void write_out_at_close(OpenFile& file);

}  // namespace marl
