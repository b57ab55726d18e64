// The session log session.log beside the register: one fixed record of 80
// bytes per door session (a door run from its start to its end), appended
// by marl-door when the door ends, read by COMPILE's reports.
//
//   bytes  0-3   magic   "MSL1"
//   bytes  4-11  start   seconds since 1970-01-01 00:00 UTC, int64
//   bytes 12-15  seconds played, uint32
//   bytes 16-19  node    uint32 (0: not given)
//   bytes 20-44  door    the door's name as the register keys it, blank-padded
//   bytes 45-75  user    blank-padded (all blanks: not given)
//   bytes 76-79  CRC-32 (IEEE 802.3, as zlib's) of bytes 0-75
//
// Numbers are little-endian. Record k starts at byte 80*(k-1): an append
// writes at the log's end, first padding a log whose length is off that
// grid with zero bytes to the next slot, so a write cut short (a full
// disk, a power loss, a killed node) leaves one slot that reads as nothing
// and never shifts the records after it. A reader takes each slot whose
// magic and CRC hold and skips every other one.
//
// Nodes write the log, so its bytes are input: a record with a right CRC may
// still be forged, and its names are bytes to be shown through the `?` rule
// like the register's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "base/text.h"

namespace marl {

inline constexpr char kSessionLogName[] = "session.log";
inline constexpr int kSessionRecordLength = 80;
inline constexpr int kSessionDoorLength = 25;
inline constexpr int kSessionUserLength = 31;

// How long COMPILE keeps sessions when nothing else is set.
inline constexpr int kDefaultSessionRetentionDays = 400;

struct Session {
  int64_t start = 0;  // UTC seconds since 1970
  uint32_t seconds = 0;
  uint32_t node = 0;
  std::array<uint8_t, kSessionDoorLength> door{};  // blank-padded
  std::array<uint8_t, kSessionUserLength> user{};  // blank-padded

  // The door's name and the user's, trailing blanks removed (the door's is
  // then the register's key of the door it was recorded for).
  Text door_name() const;
  Text user_name() const;
  // Store the first 25 (31) bytes of name, blank-filled.
  void set_door(const Text& name);
  void set_user(const Text& name);
};

using SessionRecord = std::array<uint8_t, kSessionRecordLength>;

// CRC-32 (IEEE, reflected, as zlib's crc32) of n bytes.
uint32_t session_crc32(const uint8_t* bytes, std::size_t n);

SessionRecord encode_session(const Session& session);
// False, session untouched, for a slot that is no whole record: wrong
// magic or wrong CRC (padding, a torn write, planted bytes).
bool decode_session(const uint8_t* slot, Session& session);

// Appends session to the log under the register's exclusive lock (byte 0
// of game.lck, as a count takes it, the same bounded wait), with the
// register's trust rules: game.dat opened (made empty when missing) as a
// count opens it, then the log, made when missing with the register's
// access (mode, group, ACL, as game.lck takes them), refused with 75 when
// it is anything but a plain file (a FIFO, a device, a link someone else
// planted) or may not be written, with 72 when it has holes. One write
// (the padding and the record), then fdatasync before the lock goes. A
// write cut short is undone (the log cut back to its old length) and
// raises 61. Errors are raised as every file error is.
void append_session(const Session& session);

// What a pass over the log met.
struct SessionLogTally {
  uint64_t sessions = 0;       // whole records handed out
  uint64_t skipped_slots = 0;  // slots that were no record
  uint64_t bytes = 0;          // the log's length when the pass began
};

// Hands each whole record of the log to take, in the log's order, reading
// a block at a time (memory bounded whatever the log's size) and no
// further than the length the log had when it was opened: a log that
// grows meanwhile or a planted one costs no more than that length. No log:
// nothing handed out. A log that is no plain file (FIFO, device, a link
// refused) is refused with 75 at once, one with holes with 72. No lock is
// taken: appends only add whole slots, and a retention pass puts a new log
// in place in one rename, so a reader sees the old log or the new one.
SessionLogTally for_each_session(
    const std::function<void(const Session&)>& take);

// Retention: the log rewritten without the sessions that started before
// keep_from (UTC seconds) and without the slots that are no record, under
// the register's exclusive lock, through a replacement (made beside it with
// its access, synced, renamed over it in one step): the kept records'
// bytes are unchanged and in their order. The bulk is copied before the
// lock is taken (nothing already in the log is ever rewritten by an
// append); under the lock only what was appended meanwhile is copied, so a
// long log holds the register's lock no longer than a count's wait. A log
// with nothing to drop is left as it is; no log, nothing done. Returns the
// number of sessions dropped. Errors as for append_session; a failure
// leaves the log as it was.
uint64_t prune_sessions(int64_t keep_from);

// The retention at COMPILE: prune_sessions of the sessions that started
// more than retention_days before now.
uint64_t apply_session_retention(int retention_days);

// The retention's bound for a run at now (UTC seconds): sessions that
// started before it go.
int64_t retention_start(int64_t now, int retention_days);

}  // namespace marl
