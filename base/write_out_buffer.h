// The write-out buffer of a text file open for writing or appending. Its
// bytes are handed to the file system in blocks of up to kTextBlockSize,
// when the block is full and more bytes come, and at closing. A failure is
// reported as if the file had been written in 512-byte write-outs, each
// handed over when a 513th byte came and the last at closing: with the
// same error, and at the step that would have asked for the write-out that
// failed (the writer keeps where the run was as its bytes came). A write
// done only in part closes the file (a replacement is removed) and raises
// 61; a refusal keeps the file open with its bytes pending.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include "base/text.h"

namespace marl {

struct OpenFile;
struct TextWriting;

// The write-out a failure is reported for.
inline constexpr std::size_t kTextBufferSize = 512;
// What is handed to the file system at once (a multiple of kTextBufferSize).
inline constexpr std::size_t kTextBlockSize = 256 * 1024;

// The buffer of a text file open for writing: kTextBlockSize, or 512 bytes
// without room for that. Error 7 without room even for those.
void give_write_buffer(TextWriting& out);

// TextWriter's write_text, write_line and write_template_line (text_file.h)
// to the open file.
void write_text_in(OpenFile& file, const Text& t);
void write_line_in(OpenFile& file, const Text& t);
void write_template_line_in(OpenFile& file, const Text& field_template,
                            std::initializer_list<Text> items);

// Hands every pending byte of the file to the file system, at its closing.
// Raises 61 naming shown when it took them only in part, and the system's
// error for a refusal, under the step that asked for the failing
// write-out; the file stays open.
void write_out_at_close(OpenFile& file, const std::string& shown);

}  // namespace marl
