/* A session log of fixed 80-byte records (bench/session_common.h), appended
 * beside the register under its lock: the lock on byte 0 of GAME.LCK, then
 * SESSION.LOG opened O_APPEND, a record written in one write, fdatasync,
 * close. A log whose length is not a whole number of records (a write cut
 * short by a full disk or a power loss, or bytes planted by a node) gets
 * zero bytes up to the next record's place in the same write: every record
 * a writer wrote starts at a multiple of 80, nothing already in the log is
 * ever cut, and the reader takes each slot whose magic and CRC32 hold.
 *
 * Run in the directory of GAME.DAT:
 *   session_file count DOOR          the launch's count alone
 *   session_file count-append DOOR   the count, then a session appended
 *   session_file append DOOR         one session appended (a later process)
 *   session_file writers N EACH      N processes append EACH sessions each
 *   session_file count-under N COUNTS   COUNTS counts while N processes append
 *   session_file make N DOORS FILE [SECONDS.TXT]   N sessions of DOORS doors
 *   session_file summary FILE        per door: launches, seconds, last
 *                                    played, 7 and 30 days
 *   session_file crash-writer ID [torn]   appends until killed; notes each
 *                                    append done (after its sync) in done.ID
 *   session_file verify WRITERS      every noted append is in the log
 *   session_file plant BYTES         appends BYTES of garbage (under the lock)
 * Linked as NAME.MODE (e.g. file.count), it takes MODE from its name and
 * the door as its one argument (for bench/alternate.c).
 */
#include "session_common.h"

static const char* kLog = "SESSION.LOG";

/* Writes record r (kSession bytes at buffer + kSession) and, first, the
 * zero bytes that bring the log to a multiple of kSession; when torn, in
 * two writes 1 ms apart, so that a kill falls between them as often as
 * not: the half record left behind stands for a write cut short by a full
 * disk or a power loss. */
static int append_record(const struct session* s, int torn, long seq) {
  unsigned char buffer[2 * kSession];
  int lock = take_lock();
  if (lock < 0) return -1;
  int fd =
      open(kLog, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    close(lock);
    return -1;
  }
  struct stat info;
  int result = -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    size_t pad =
        info.st_size % kSession ? kSession - info.st_size % kSession : 0;
    memset(buffer, 0, pad);
    encode(s, buffer + pad);
    size_t length = pad + kSession;
    ssize_t wrote;
    if (torn) {
      size_t half = pad + kSession / 2;
      wrote = write(fd, buffer, half);
      usleep(1000); /* a kill is likely to fall here */
      if (wrote == (ssize_t)half) {
        ssize_t more = write(fd, buffer + half, length - half);
        wrote = more < 0 ? more : wrote + more;
      }
    } else {
      wrote = write(fd, buffer, length);
    }
    if (wrote == (ssize_t)length && fdatasync(fd) == 0) result = 0;
  }
  close(fd);
  close(lock);
  (void)seq;
  return result;
}

static int file_append(const struct session* s) {
  return append_record(s, 0, 0);
}

static void one_session(struct session* s, const char* door) {
  make_session(s, 10000, 1);
  pad_copy(s->door, kName, door);
}

/* Reads the log 13,107 records at a time; calls each slot that holds a
 * record. Returns the slots that hold none; *tail gets the bytes after the
 * last whole slot. */
static uint64_t read_log(const char* name,
                         void (*take)(const struct session*, void*),
                         void* context, uint64_t* records, uint64_t* tail) {
  enum { kBlock = 13107 * kSession };
  int fd = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    perror(name);
    exit(1);
  }
  static unsigned char block[kBlock];
  uint64_t bad = 0;
  *records = 0;
  *tail = 0;
  off_t at = 0;
  for (;;) {
    ssize_t got = pread(fd, block, kBlock, at);
    if (got <= 0) break;
    size_t whole = (size_t)got / kSession;
    for (size_t i = 0; i < whole; ++i) {
      struct session s;
      if (decode(block + i * kSession, &s)) {
        ++*records;
        take(&s, context);
      } else {
        ++bad;
      }
    }
    at += (off_t)whole * kSession;
    if ((size_t)got < kBlock) {
      *tail = (size_t)got - whole * kSession;
      break;
    }
  }
  close(fd);
  return bad;
}

static void take_summary(const struct session* s, void* context) {
  summary_add(context, s->door, s->start, s->seconds);
}

/* --- crash test --------------------------------------------------------- */
static int crash_writer(int id, int torn) {
  char name[32];
  snprintf(name, sizeof name, "done.%d", id);
  int done = open(name, O_RDWR | O_CREAT | O_TRUNC, 0644);
  rng_state ^= (uint64_t)id * 0x2545F4914F6CDD1Du;
  for (long seq = 1;; ++seq) {
    struct session s;
    make_session(&s, 10000, (uint32_t)id);
    s.seconds = (uint32_t)seq;
    if (append_record(&s, torn, seq) != 0) return 1;
    /* Noted only once the record is on the disk; a kill after the sync and
     * before this leaves one record in the log that is not noted. */
    pwrite(done, &seq, sizeof seq, 0);
  }
}

struct seen {
  int writers;
  long* done;
  unsigned char** got;
  long unexpected, twice;
};

static void take_seen(const struct session* s, void* context) {
  struct seen* v = context;
  int id = (int)s->node;
  if (id < 1 || id > v->writers || s->seconds > (uint32_t)v->done[id] + 1 ||
      s->seconds == 0) {
    v->unexpected++;
    return;
  }
  if (v->got[id][s->seconds]++) v->twice++;
}

static int verify(int writers) {
  struct seen v = {.writers = writers};
  v.done = calloc(writers + 1, sizeof *v.done);
  v.got = calloc(writers + 1, sizeof *v.got);
  long noted = 0;
  for (int id = 1; id <= writers; ++id) {
    char name[32];
    snprintf(name, sizeof name, "done.%d", id);
    int fd = open(name, O_RDONLY);
    if (fd >= 0) {
      if (pread(fd, &v.done[id], sizeof(long), 0) != sizeof(long))
        v.done[id] = 0;
      close(fd);
    }
    v.got[id] = calloc(v.done[id] + 2, 1);
    noted += v.done[id];
  }
  uint64_t records, tail;
  uint64_t bad = read_log(kLog, take_seen, &v, &records, &tail);
  long missing = 0, extra = 0;
  for (int id = 1; id <= writers; ++id) {
    for (long seq = 1; seq <= v.done[id]; ++seq) missing += !v.got[id][seq];
    extra += v.got[id][v.done[id] + 1] != 0;
  }
  printf(
      "noted appends %ld, records read %llu, unnoted records (written, killed "
      "before noting) %ld, slots without a record %llu, torn tail bytes %llu, "
      "missing %ld, twice %ld, unexpected %ld\n",
      noted, (unsigned long long)records, extra, (unsigned long long)bad,
      (unsigned long long)tail, missing, v.twice, v.unexpected);
  return missing || v.twice || v.unexpected ? 1 : 0;
}

static int plant(long bytes) {
  int lock = take_lock();
  int fd = open(kLog, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
  if (fd < 0 || lock < 0) return 1;
  unsigned char garbage[4096];
  rng_state ^= (uint64_t)time(NULL) ^ (uint64_t)getpid();
  while (bytes > 0) {
    size_t n = bytes < (long)sizeof garbage ? (size_t)bytes : sizeof garbage;
    for (size_t i = 0; i < n; ++i) garbage[i] = (unsigned char)rng();
    /* Now and then a magic that is not followed by a record. */
    if (n > 8) memcpy(garbage + rng() % (n - 4), "MSL1", 4);
    if (write(fd, garbage, n) != (ssize_t)n) return 1;
    bytes -= (long)n;
  }
  close(fd);
  close(lock);
  return 0;
}

/* --- generation --------------------------------------------------------- */
static int make(long n, long doors, const char* name,
                const char* seconds_name) {
  FILE* out = fopen(name, "wb");
  FILE* seconds = seconds_name ? fopen(seconds_name, "w") : NULL;
  if (!out || (seconds_name && !seconds)) {
    perror("make");
    return 1;
  }
  unsigned char r[kSession];
  for (long i = 0; i < n; ++i) {
    struct session s;
    make_session(&s, doors, 1 + (uint32_t)(i % 32));
    encode(&s, r);
    fwrite(r, kSession, 1, out);
    if (seconds) fprintf(seconds, "%u\n", s.seconds);
  }
  if (seconds) fclose(seconds);
  return fclose(out) ? 1 : 0;
}

int main(int argc, char** argv) {
  crc_init();
  const char* mode = argc > 1 ? argv[1] : "";
  char** rest = argv + 2;
  const char* dot = strrchr(argv[0], '.');
  const char* slash = strrchr(argv[0], '/');
  if (dot && (!slash || dot > slash)) {
    mode = dot + 1;
    rest = argv + 1;
  }
  int left = argc - (int)(rest - argv);
  if (strcmp(mode, "count") == 0 && left >= 1) {
    count_launch(rest[0]);
    return 0;
  }
  if (strcmp(mode, "count-append") == 0 && left >= 1) {
    count_launch(rest[0]);
    struct session s;
    one_session(&s, rest[0]);
    return file_append(&s) ? 1 : 0;
  }
  if (strcmp(mode, "append") == 0 && left >= 1) {
    struct session s;
    one_session(&s, rest[0]);
    return file_append(&s) ? 1 : 0;
  }
  if (strcmp(mode, "writers") == 0 && left >= 2) {
    run_writers("fixed records, O_APPEND + fdatasync", atoi(rest[0]),
                atoi(rest[1]), file_append);
    return 0;
  }
  if (strcmp(mode, "count-under") == 0 && left >= 2) {
    run_count_under("fixed records", atoi(rest[0]), atoi(rest[1]), file_append);
    return 0;
  }
  if (strcmp(mode, "make") == 0 && left >= 3)
    return make(atol(rest[0]), atol(rest[1]), rest[2],
                left >= 4 ? rest[3] : NULL);
  if (strcmp(mode, "summary") == 0 && left >= 1) {
    struct summary m = {0};
    double a = now_ms();
    uint64_t records, tail;
    uint64_t bad = read_log(rest[0], take_summary, &m, &records, &tail);
    double ms = now_ms() - a;
    summary_print(&m, "fixed records", ms);
    fprintf(stderr, "slots without a record %llu, tail bytes %llu\n",
            (unsigned long long)bad, (unsigned long long)tail);
    printf("%.0f\n", ms);
    return 0;
  }
  if (strcmp(mode, "crash-writer") == 0 && left >= 1)
    return crash_writer(atoi(rest[0]),
                        left >= 2 && strcmp(rest[1], "torn") == 0);
  if (strcmp(mode, "verify") == 0 && left >= 1) return verify(atoi(rest[0]));
  if (strcmp(mode, "plant") == 0 && left >= 1) return plant(atol(rest[0]));
  fprintf(stderr,
          "usage: see the comment at the top of bench/session_file.c\n");
  return 2;
}
