#include "register/session_log.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/host_file.h"
#include "base/record_file.h"
#include "errors/errors.h"
#include "register/door_register.h"
#include "run/process.h"

namespace marl {
namespace {

constexpr uint8_t kMagic[4] = {'M', 'S', 'L', '1'};
constexpr int kStartOffset = 4;
constexpr int kSecondsOffset = 12;
constexpr int kNodeOffset = 16;
constexpr int kDoorOffset = 20;
constexpr int kUserOffset = kDoorOffset + kSessionDoorLength;
constexpr int kCrcOffset = kUserOffset + kSessionUserLength;
static_assert(kCrcOffset == 76 && kCrcOffset + 4 == kSessionRecordLength);

constexpr uint64_t kSlot = kSessionRecordLength;
// Slots read or written at a time: 640 KiB, whatever the log's size.
constexpr uint64_t kBlockSlots = 8192;

// The fresh log a retention pass writes before it takes the log's place; a
// pass cut short leaves it, and the next one makes it afresh.
constexpr char kFreshLogName[] = "session.$$$";

// The CRC's tables for eight bytes a step (slicing-by-8): table 0 is the
// byte-at-a-time table, table t that of a byte followed by t zero bytes.
// COMPILE checks every record of the log, so the check is most of a report
// of millions of sessions: eight bytes a step take a third of the time.
constexpr std::array<std::array<uint32_t, 256>, 8> kCrcTables = [] {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][i] = c;
  }
  for (int t = 1; t < 8; ++t) {
    for (int i = 0; i < 256; ++i) {
      const uint32_t before = tables[t - 1][i];
      tables[t][i] = (before >> 8) ^ tables[0][before & 0xFF];
    }
  }
  return tables;
}();

template <typename T>
void put_little(uint8_t* at, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    at[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  }
}

template <typename T>
T get_little(const uint8_t* at) {
  uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<uint64_t>(at[i]) << (8 * i);
  }
  return static_cast<T>(value);
}

template <std::size_t N>
Text trimmed(const std::array<uint8_t, N>& field) {
  return trim_right(Text(field.begin(), field.end()));
}

template <std::size_t N>
void set_field(std::array<uint8_t, N>& field, const Text& name) {
  const Text fixed = fixed_text(name, N);
  std::memcpy(field.data(), fixed.data(), N);
}

HostPath log_path() {
  return find_host_path(resolve_file_name_here(kSessionLogName));
}

// A log with holes reads as zeros for as long as they are (a `truncate -s`
// makes terabytes of them from nothing): refused before it is read.
void refuse_log_with_hole(RecordFile& log) {
  if (log.has_hole()) {
    const std::string path = log.host().path;
    log.close();
    raise_file_error(kDiskMediaError, path,
                     "has holes (damaged or truncated to a larger size)");
  }
}

// The existing log, for a reader or the retention; closed when there is
// none.
RecordFile open_existing_log() {
  RecordFile log =
      RecordFile::open_existing(kSessionLogName, kSessionRecordLength);
  if (log.is_open()) refuse_log_with_hole(log);
  return log;
}

// The log for an append, under the register's lock (register open as
// model): made when missing with the register's access, so that every node
// that may count may record.
RecordFile open_log_for_append(const RecordFile& model) {
  HostPath path = log_path();
  if (!path.exists) {
    HostFile made =
        host_create_replacement(path, model.host(), FileUse::record);
    host_close(made, FileUse::record);
    host_sync_directory(path);
  }
  RecordFile log = RecordFile::open(kSessionLogName, kSessionRecordLength);
  if (log.read_only()) log.raise_write_refused();
  refuse_log_with_hole(log);
  return log;
}

// Reads the slots of log from byte from (on the grid) up to to (rounded
// down to it), a block at a time, handing each block's bytes and its slot
// count to take; take returns false to stop.
void read_slots(const RecordFile& log, uint64_t from, uint64_t to,
                const std::function<bool(const uint8_t*, uint64_t)>& take) {
  to -= to % kSlot;
  if (from >= to) return;
  std::unique_ptr<uint8_t[]> block(new uint8_t[kBlockSlots * kSlot]);
  for (uint64_t at = from; at < to;) {
    const uint64_t want = std::min(kBlockSlots * kSlot, to - at);
    const std::size_t got =
        host_read_at(log.host(), block.get(), want, at, FileUse::record);
    const uint64_t slots = got / kSlot;
    if (slots == 0) return;  // cut short meanwhile (only a planted log is)
    if (!take(block.get(), slots)) return;
    at += slots * kSlot;
  }
}

// Whether a slot stays at a retention pass.
bool kept(const uint8_t* slot, int64_t keep_from) {
  Session session;
  return decode_session(slot, session) && session.start >= keep_from;
}

// Copies the kept slots of log's bytes [from, to) to the end of fresh (at
// written, which it advances); returns the slots dropped.
uint64_t copy_kept(const RecordFile& log, uint64_t from, uint64_t to,
                   int64_t keep_from, RecordFile& fresh, uint64_t& written) {
  uint64_t dropped = 0;
  std::vector<uint8_t> out;
  out.reserve(kBlockSlots * kSlot);
  read_slots(log, from, to, [&](const uint8_t* slots, uint64_t count) {
    out.clear();
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* slot = slots + i * kSlot;
      if (kept(slot, keep_from)) {
        out.insert(out.end(), slot, slot + kSlot);
      } else {
        ++dropped;
      }
    }
    if (!out.empty()) {
      const std::size_t done = host_write_at(
          fresh.host(), out.data(), out.size(), written, FileUse::record);
      if (done < out.size()) {
        const std::string shown = fresh.host().path;
        fresh.abandon();
        raise_file_error(kDiskFull, shown);
      }
      written += out.size();
    }
    return true;
  });
  return dropped;
}

}  // namespace

Text Session::door_name() const { return trimmed(door); }
Text Session::user_name() const { return trimmed(user); }
void Session::set_door(const Text& name) { set_field(door, name); }
void Session::set_user(const Text& name) { set_field(user, name); }

uint32_t session_crc32(const uint8_t* bytes, std::size_t n) {
  const auto& t = kCrcTables;
  uint32_t c = 0xFFFFFFFFu;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint32_t low =
        c ^ (bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
             static_cast<uint32_t>(bytes[i + 3]) << 24);
    c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
        t[4][low >> 24] ^ t[3][bytes[i + 4]] ^ t[2][bytes[i + 5]] ^
        t[1][bytes[i + 6]] ^ t[0][bytes[i + 7]];
  }
  for (; i < n; ++i) c = t[0][(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

SessionRecord encode_session(const Session& session) {
  SessionRecord record{};
  std::memcpy(record.data(), kMagic, sizeof kMagic);
  put_little(record.data() + kStartOffset, session.start);
  put_little(record.data() + kSecondsOffset, session.seconds);
  put_little(record.data() + kNodeOffset, session.node);
  std::memcpy(record.data() + kDoorOffset, session.door.data(),
              kSessionDoorLength);
  std::memcpy(record.data() + kUserOffset, session.user.data(),
              kSessionUserLength);
  put_little(record.data() + kCrcOffset,
             session_crc32(record.data(), kCrcOffset));
  return record;
}

bool decode_session(const uint8_t* slot, Session& session) {
  if (std::memcmp(slot, kMagic, sizeof kMagic) != 0) return false;
  if (get_little<uint32_t>(slot + kCrcOffset) !=
      session_crc32(slot, kCrcOffset)) {
    return false;
  }
  session.start = get_little<int64_t>(slot + kStartOffset);
  session.seconds = get_little<uint32_t>(slot + kSecondsOffset);
  session.node = get_little<uint32_t>(slot + kNodeOffset);
  std::memcpy(session.door.data(), slot + kDoorOffset, kSessionDoorLength);
  std::memcpy(session.user.data(), slot + kUserOffset, kSessionUserLength);
  return true;
}

void append_session(const Session& session) {
  RecordFile game = open_register(FileLock::exclusive);
  RecordFile log = open_log_for_append(game);
  const uint64_t length = host_size(log.host(), FileUse::record);
  // Padding to the next slot, then the record, in one write at the end:
  // under the lock nobody else writes, and no byte already there is cut.
  const std::size_t padding = (kSlot - length % kSlot) % kSlot;
  std::vector<uint8_t> bytes(padding, 0);
  const SessionRecord record = encode_session(session);
  bytes.insert(bytes.end(), record.begin(), record.end());
  const std::size_t done = host_write_at(log.host(), bytes.data(), bytes.size(),
                                         length, FileUse::record);
  if (done < bytes.size()) {
    // What did get written goes again, so the next append finds the log
    // as this one did.
    host_truncate(log.host(), length, FileUse::record);
    const std::string shown = log.host().path;
    log.abandon();
    raise_file_error(kDiskFull, shown);
  }
  // On the disk before the lock goes: a session recorded stays recorded.
  log.sync();
  log.close();
  close_register(game);
}

SessionLogTally for_each_session(
    const std::function<void(const Session&)>& take) {
  SessionLogTally tally;
  RecordFile log = open_existing_log();
  if (!log.is_open()) return tally;
  tally.bytes = host_size(log.host(), FileUse::record);
  Session session;
  read_slots(log, 0, tally.bytes, [&](const uint8_t* slots, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
      if (decode_session(slots + i * kSlot, session)) {
        ++tally.sessions;
        take(session);
      } else {
        ++tally.skipped_slots;
      }
    }
    return true;
  });
  // A torn tail is a slot that holds no record too.
  if (tally.bytes % kSlot != 0) ++tally.skipped_slots;
  log.close();
  return tally;
}

uint64_t prune_sessions(int64_t keep_from) {
  RecordFile log = open_existing_log();
  if (!log.is_open()) return 0;
  const HostPath path = log_path();
  const uint64_t length = host_size(log.host(), FileUse::record);
  // Looked at up to the first slot that goes: a log with none is left.
  bool any_dropped = length % kSlot != 0;
  read_slots(log, 0, length, [&](const uint8_t* slots, uint64_t count) {
    for (uint64_t i = 0; i < count && !any_dropped; ++i) {
      any_dropped = !kept(slots + i * kSlot, keep_from);
    }
    return !any_dropped;
  });
  if (!any_dropped) {
    log.close();
    return 0;
  }
  // The bulk without the lock: the slots up to length are never written
  // again by anyone but a retention pass, which only COMPILE runs, one at
  // a time. A slot still being written when length was read lies past the
  // last whole slot below it, and is copied under the lock.
  RecordFile fresh =
      RecordFile::create_replacement(log, kFreshLogName, kSessionRecordLength);
  const uint64_t bulk = length - length % kSlot;
  uint64_t written = 0;
  uint64_t dropped = copy_kept(log, 0, bulk, keep_from, fresh, written);
  fresh.sync();

  RecordFile game = open_register(FileLock::exclusive);
  if (!host_names_file(path, log.host())) {
    // Replaced meanwhile (not by an append): left to the next pass.
    fresh.abandon();
    log.close();
    close_register(game);
    return 0;
  }
  const uint64_t now = host_size(log.host(), FileUse::record);
  dropped += copy_kept(log, bulk, now, keep_from, fresh, written);
  // A torn tail is dropped with the rest.
  if (now % kSlot != 0) ++dropped;
  fresh.sync();
  fresh.commit();
  log.close();
  close_register(game);
  return dropped;
}

uint64_t apply_session_retention(int retention_days) {
  return prune_sessions(retention_start(utc_seconds_now(), retention_days));
}

int64_t retention_start(int64_t now, int retention_days) {
  return now - static_cast<int64_t>(retention_days) * 86400;
}

}  // namespace marl
