// The session log over a file of any bytes: the reader hands out exactly
// the 80-byte slots on the grid whose magic and CRC hold, each as its bytes
// encode, and counts every other slot (a torn tail included); a retention
// pass leaves exactly the slots it keeps, byte for byte and in order; an
// append after it lands on the grid, its record whole at the log's end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "fuzz/fuzz_support.h"
#include "register/session_log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  marl_fuzz::enter_scratch_directory();
  return 0;
}

namespace {

std::string whole_file(const char* name) {
  std::string bytes;
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return bytes;
  char block[4096];
  for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) {
    bytes.append(block, n);
  }
  std::fclose(file);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  marl_fuzz::put_file("GAME.DAT", data, 0);
  marl_fuzz::put_file("SESSION.LOG", data, size);
  const std::string log(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> whole;
  uint64_t others = 0;
  for (size_t at = 0; at < size; at += 80) {
    marl::Session session;
    if (at + 80 <= size && marl::decode_session(data + at, session)) {
      whole.push_back(log.substr(at, 80));
    } else {
      ++others;
    }
  }
  // The bound the retention keeps from: a start taken from the input.
  int64_t keep_from = 0;
  if (size >= 8) std::memcpy(&keep_from, data, 8);
  try {
    size_t handed = 0;
    const marl::SessionLogTally tally =
        marl::for_each_session([&](const marl::Session& session) {
          const marl::SessionRecord record = marl::encode_session(session);
          if (handed >= whole.size() ||
              std::string(record.begin(), record.end()) != whole[handed]) {
            std::abort();
          }
          ++handed;
        });
    if (handed != whole.size() || tally.sessions != whole.size() ||
        tally.skipped_slots != others || tally.bytes != size) {
      std::abort();
    }
    std::string kept;
    for (const std::string& slot : whole) {
      marl::Session session;
      marl::decode_session(reinterpret_cast<const uint8_t*>(slot.data()),
                           session);
      if (session.start >= keep_from) kept += slot;
    }
    const uint64_t dropped = marl::prune_sessions(keep_from);
    const std::string after = whole_file("SESSION.LOG");
    if (dropped == 0 ? after != log : after != kept) std::abort();

    marl::Session added;
    added.start = 1798848000;
    added.seconds = 61;
    added.node = 3;
    added.set_door("LORD");
    const marl::SessionRecord record = marl::encode_session(added);
    marl::append_session(added);
    const std::string appended = whole_file("SESSION.LOG");
    const size_t grid = (after.size() + 79) / 80 * 80;
    if (appended.size() != grid + 80 ||
        appended.compare(0, after.size(), after) != 0 ||
        appended.compare(after.size(), grid - after.size(),
                         std::string(grid - after.size(), '\0')) != 0 ||
        appended.compare(grid, 80, std::string(record.begin(), record.end())) !=
            0) {
      std::abort();
    }
  } catch (const marl::RunError&) {
    std::abort();  // a plain file of any bytes is no error
  }
  return 0;
}
