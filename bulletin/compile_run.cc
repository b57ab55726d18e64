#include "bulletin/compile_run.h"

#include "base/file_table.h"
#include "base/host_file.h"
#include "base/number.h"
#include "base/text_file.h"
#include "bulletin/bulletin_layout.h"
#include "bulletin/ranking.h"
#include "run/console.h"
#include "run/errors.h"
#include "run/run_control.h"

namespace marl {
namespace {

constexpr uint16_t kSegment = 0x0042;
constexpr char kConfigName[] = "marl.cfg";

constexpr int kListFile = 1;
constexpr int kConfigFile = 1;
constexpr int kColourBulletin = 1;
constexpr int kPlainBulletin = 2;
constexpr int kRankedIn = 3;

void step(uint16_t offset) { at_step(0, kSegment, offset); }

// The number of lines of the ranked list.
Real count_ranked_lines() {
  open_text_file(kRankedList, kListFile, TextMode::reading);
  Real p = 1;
  Text line;
  while (!at_end(kListFile)) {
    read_line(kListFile, line);
    p = add(p, 1);
  }
  close_file(kListFile);
  return subtract(p, 1);
}

Text read_base_name() {
  open_text_file(kConfigName, kConfigFile, TextMode::reading);
  Text base = read_line(kConfigFile);
  close_file(kConfigFile);
  return base;
}

// The count of the first ranked line, which every bar is measured against.
Real read_top() {
  open_text_file(kRankedList, kRankedIn, TextMode::reading);
  Real top = text_number(count_text_of(read_line(kRankedIn)));
  close_file(kRankedIn);
  return top;
}

void write_lines(int number, const std::vector<Text>& lines) {
  for (const Text& line : lines) write_line(number, line);
}

// The row is handed over whole, in a text kept from row to row: the file
// gets the same bytes as from one write per piece.
void write_row(int number, const Text& start, const Text& block, int bars,
               Text& row) {
  row.assign(start);
  for (int bar = 0; bar < bars; ++bar) row.append(block);
  write_line(number, row);
}

// One row per ranked line but the last, which is the extra line of the
// export (also when it is the only line: an empty register has no rows).
void write_rows(Real total, Real top) {
  open_text_file(kRankedList, kRankedIn, TextMode::reading);
  const Text colour_bar = kColourBar;
  const Text plain_bar = kPlainBar;
  Text colour_row;
  Text plain_row;
  Text line;
  for (Real p = 1; p < total && !at_end(kRankedIn); p = add(p, 1)) {
    read_line(kRankedIn, line);
    BulletinRow row = bulletin_row(line);
    int bars = bar_length(row.count, top);
    write_row(kColourBulletin, colour_row_start(row), colour_bar, bars,
              colour_row);
    write_row(kPlainBulletin, plain_row_start(row), plain_bar, bars, plain_row);
  }
  close_file(kRankedIn);
}

// Compile runs in one directory share its lists and bulletins, so they take
// turns: the turn is held from the start to the end of the run, the lists'
// deletion included, and given back however the run ends.
class CompileTurn {
 public:
  CompileTurn() : directory_(host_lock_directory(lock_deadline())) {}
  ~CompileTurn() { host_release(directory_); }
  CompileTurn(const CompileTurn&) = delete;
  CompileTurn& operator=(const CompileTurn&) = delete;

 private:
  HostFile directory_;
};

}  // namespace

void compile_run() {
  Console& screen = console();
  step(0x0010);
  screen.clear_screen();
  screen.set_colour(12);
  screen.show_line("Compiling Bulletin Listing.......");
  CompileTurn turn;

  build_ranking();

  step(0x0030);
  Real total = count_ranked_lines();
  step(0x0040);
  Text base = read_base_name();

  step(0x0050);
  open_text_file(join(base, ".ANS"), kColourBulletin, TextMode::writing);
  open_text_file(join(base, ".ASC"), kPlainBulletin, TextMode::writing);
  step(0x0060);
  write_lines(kColourBulletin, colour_headings());
  write_lines(kPlainBulletin, plain_headings());

  step(0x0070);
  Real top = read_top();
  step(0x0080);
  write_rows(total, top);

  step(0x0090);
  write_lines(kColourBulletin, colour_footer());
  write_lines(kPlainBulletin, plain_footer());

  step(0x00A0);
  close_all_files();
  run_command("DEL SCORES.FMT > NUL");
  run_command("DEL SCORES.BLT > NUL");
  screen.set_colour(7, 0);
  end_run();
}

}  // namespace marl
