// File numbers. Every open file, text or record file, is held under a file
// number from 1 to 255 chosen by the caller; a number holds at most one open
// file. close_file and close_all_files close either kind. The run's end
// closes everything through close_all_files, writing out buffered text.
#pragma once

namespace marl {

// Closes the file under number (writing out a text file's buffer first); a
// number with no open file is ignored.
void close_file(int number);

// Closes every open file. Every file is closed and freed even when a
// write-out fails; the first such failure is raised after all are closed.
void close_all_files();

// The end-of-file test of either kind (text: error 54 when open for writing
// or appending). Error 52 for a number with no open file.
bool at_end(int number);

}  // namespace marl
