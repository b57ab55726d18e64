/* What the two session log benches share: the session a door leaves, the
 * fixed record it is stored as in a flat log, its CRC32, the count of a
 * launch (bench/minimal_count.c's steps), the register's lock, a seeded
 * generator of board-like sessions, the harness that runs many writer
 * processes at once and the summary a compile would make of the log.
 *
 * Record (80 bytes, little-endian):
 *   0  magic "MSL1"
 *   4  start, seconds since 1970 UTC (int64)
 *  12  seconds played (uint32)
 *  16  node (uint32)
 *  20  door, 25 bytes, blank-padded (as in GAME.DAT)
 *  45  user, 31 bytes, blank-padded
 *  76  CRC32 of bytes 0..75
 */
#ifndef MARL_BENCH_SESSION_COMMON_H
#define MARL_BENCH_SESSION_COMMON_H

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kRecord = 33, kName = 25, kUser = 31, kSession = 80 };

struct session {
  int64_t start;
  uint32_t seconds;
  uint32_t node;
  char door[kName]; /* blank-padded */
  char user[kUser]; /* blank-padded */
};

/* --- CRC32 (IEEE, reflected), eight bytes a step ------------------------ */
static uint32_t crc_table[8][256];

static inline void crc_init(void) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[0][i] = c;
  }
  for (int t = 1; t < 8; ++t)
    for (int i = 0; i < 256; ++i)
      crc_table[t][i] =
          (crc_table[t - 1][i] >> 8) ^ crc_table[0][crc_table[t - 1][i] & 0xFF];
}

static inline uint32_t crc32_of(const unsigned char* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  while (n >= 8) {
    uint32_t a, b;
    memcpy(&a, p, 4);
    memcpy(&b, p + 4, 4);
    a ^= c;
    c = crc_table[7][a & 0xFF] ^ crc_table[6][(a >> 8) & 0xFF] ^
        crc_table[5][(a >> 16) & 0xFF] ^ crc_table[4][a >> 24] ^
        crc_table[3][b & 0xFF] ^ crc_table[2][(b >> 8) & 0xFF] ^
        crc_table[1][(b >> 16) & 0xFF] ^ crc_table[0][b >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) c = crc_table[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

static inline void encode(const struct session* s, unsigned char* r) {
  memcpy(r, "MSL1", 4);
  memcpy(r + 4, &s->start, 8);
  memcpy(r + 12, &s->seconds, 4);
  memcpy(r + 16, &s->node, 4);
  memcpy(r + 20, s->door, kName);
  memcpy(r + 45, s->user, kUser);
  uint32_t c = crc32_of(r, 76);
  memcpy(r + 76, &c, 4);
}

/* A slot that is not a whole record written by a writer (torn, padding,
 * planted) reads as nothing. */
static inline int decode(const unsigned char* r, struct session* s) {
  if (memcmp(r, "MSL1", 4) != 0) return 0;
  uint32_t c;
  memcpy(&c, r + 76, 4);
  if (crc32_of(r, 76) != c) return 0;
  memcpy(&s->start, r + 4, 8);
  memcpy(&s->seconds, r + 12, 4);
  memcpy(&s->node, r + 16, 4);
  memcpy(s->door, r + 20, kName);
  memcpy(s->user, r + 45, kUser);
  return 1;
}

static inline void pad_copy(char* to, size_t size, const char* from) {
  size_t n = strlen(from);
  if (n > size) n = size;
  memset(to, ' ', size);
  memcpy(to, from, n);
}

/* --- the register's lock and a launch's count --------------------------- */
static inline int take_lock(void) {
  int lock = open("GAME.LCK", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) return -1;
  struct flock range = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_len = 1};
  while (fcntl(lock, F_OFD_SETLKW, &range) < 0)
    if (errno != EINTR) {
      close(lock);
      return -1;
    }
  return lock;
}

/* bench/minimal_count.c's count, lock held from before the open to the
 * close. */
static inline void count_launch(const char* door) {
  size_t length = strlen(door);
  if (length > kName) length = kName;
  int lock = take_lock();
  if (lock < 0) return;
  int fd = open("GAME.DAT", O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
  if (fd < 0) {
    close(lock);
    return;
  }
  struct stat info;
  fstat(fd, &info);
  static unsigned char block[2048 * kRecord];
  unsigned char record[kRecord];
  off_t at = 0;
  size_t batch = 32;
  for (;;) {
    ssize_t got = pread(fd, block, batch * kRecord, at);
    if (got < 0) got = 0;
    size_t whole = (size_t)got / kRecord;
    for (size_t i = 0; i < whole; ++i, at += kRecord) {
      unsigned char* r = block + i * kRecord;
      size_t stored = kName;
      while (stored > 0 && r[stored - 1] == ' ') --stored;
      if (stored == length && memcmp(r, door, length) == 0) {
        double count;
        memcpy(record, r, kRecord);
        memcpy(&count, record + kName, 8);
        count += 1;
        memcpy(record + kName, &count, 8);
        pwrite(fd, record, kRecord, at);
        fsync(fd);
        close(fd);
        close(lock);
        return;
      }
    }
    if (whole < batch) break;
    if (batch < 2048) batch *= 2;
  }
  memset(record, ' ', kName);
  memcpy(record, door, length);
  double one = 1;
  memcpy(record + kName, &one, 8);
  pwrite(fd, record, kRecord,
         (off_t)(lrint(info.st_size / (double)kRecord + 1) - 1) * kRecord);
  fsync(fd);
  close(fd);
  close(lock);
}

/* --- board-like sessions ------------------------------------------------ */
static uint64_t rng_state = 0x9E3779B97F4A7C15u;
static inline uint64_t rng(void) {
  rng_state = rng_state * 6364136223846793005u + 1442695040888963407u;
  return rng_state >> 11;
}
static inline double unit(void) {
  return ((double)rng() + 1) / 9007199254740992.0;
}

/* Now, fixed so that every run summarises the same windows. */
static const int64_t kNow = 1798848000; /* 2027-01-01 00:00 UTC */

/* Door k of `doors` drawn with a chance falling as 1/k (a few doors played
 * most); starts over the last 400 days; 1 s to 2 h played. */
static inline void make_session(struct session* s, long doors, uint32_t node) {
  long k = (long)floor(exp(unit() * log((double)doors)));
  if (k < 1) k = 1;
  if (k > doors) k = doors;
  char name[32];
  snprintf(name, sizeof name, "DOOR%07ld", k);
  pad_copy(s->door, kName, name);
  s->start = kNow - (int64_t)(unit() * 400 * 86400);
  s->seconds = 1 + (uint32_t)(unit() * 7200);
  s->node = node;
  snprintf(name, sizeof name, "Caller %u", (unsigned)(rng() % 5000));
  pad_copy(s->user, kUser, name);
}

static inline double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static inline int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* --- many writer processes at once -------------------------------------- */
/* Forks `writers` processes in the current directory; each, once all are
 * ready, appends `each` sessions through `append` (a whole one-shot append:
 * open, lock, write, sync, close) and notes each one's time. Prints the
 * throughput of all together and the latency of one append. */
static inline void run_writers(const char* label, int writers, int each,
                               int (*append)(const struct session*)) {
  size_t total = (size_t)writers * each;
  double* times = mmap(NULL, total * sizeof(double), PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  int* failures = mmap(NULL, sizeof(int) * writers, PROT_READ | PROT_WRITE,
                       MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  int go[2], ready[2];
  if (pipe(go) || pipe(ready)) exit(1);
  for (int w = 0; w < writers; ++w) {
    if (fork() == 0) {
      close(go[1]);
      close(ready[0]);
      close(ready[1]);
      char c;
      read(go[0], &c, 1); /* returns 0 when the parent closes go[1] */
      rng_state ^= (uint64_t)(w + 1) * 0x2545F4914F6CDD1Du;
      for (int i = 0; i < each; ++i) {
        struct session s;
        make_session(&s, 10000, (uint32_t)w + 1);
        double a = now_ms();
        if (append(&s) != 0) failures[w]++;
        times[(size_t)w * each + i] = now_ms() - a;
      }
      _exit(0);
    }
  }
  close(ready[0]);
  close(ready[1]);
  close(go[0]);
  usleep(100000); /* all forked and waiting */
  double a = now_ms();
  close(go[1]);
  while (wait(NULL) > 0) {
  }
  double wall = now_ms() - a;
  int failed = 0;
  for (int w = 0; w < writers; ++w) failed += failures[w];
  qsort(times, total, sizeof(double), by_value);
  printf("| %s | %d | %zu | %.0f | %.2f | %.2f | %.2f | %d |\n", label, writers,
         total, total / (wall / 1e3), times[total / 2], times[total * 99 / 100],
         times[total - 1], failed);
  fflush(stdout);
  munmap(times, total * sizeof(double));
  munmap(failures, sizeof(int) * writers);
}

/* Counts `counts` launches of DOOR0010000 one after another while
 * `appenders` processes append sessions without a pause (each one-shot),
 * and prints the latency of one count: what the appends' hold of the
 * register's lock costs the launches of other nodes, at its worst. */
static inline void run_count_under(const char* label, int appenders, int counts,
                                   int (*append)(const struct session*)) {
  volatile int* stop = mmap(NULL, sizeof(int) * 2, PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  for (int w = 0; w < appenders; ++w) {
    if (fork() == 0) {
      rng_state ^= (uint64_t)(w + 1) * 0x2545F4914F6CDD1Du;
      while (!*stop) {
        struct session s;
        make_session(&s, 10000, (uint32_t)w + 2);
        append(&s);
        stop[1]++;
      }
      _exit(0);
    }
  }
  usleep(200000);
  double* times = calloc(counts, sizeof(double));
  int appended = stop[1];
  double start = now_ms();
  for (int i = 0; i < counts; ++i) {
    double a = now_ms();
    count_launch("DOOR0010000");
    times[i] = now_ms() - a;
  }
  double wall = now_ms() - start;
  appended = stop[1] - appended;
  *stop = 1;
  while (wait(NULL) > 0) {
  }
  qsort(times, counts, sizeof(double), by_value);
  printf("| %s | %d | %d | %.2f | %.2f | %.2f | %.0f |\n", label, appenders,
         counts, times[counts / 2], times[counts * 99 / 100], times[counts - 1],
         appended / (wall / 1e3));
  fflush(stdout);
  free(times);
}

/* --- the summary a compile makes ---------------------------------------- */
struct door_sum {
  char door[kName];
  int used;
  uint64_t launches, seconds;
  int64_t last;
  uint64_t launches7, seconds7, launches30, seconds30;
};

struct summary {
  struct door_sum* slots;
  size_t size, doors;
  uint64_t records;
};

static inline uint64_t name_hash(const char* door) {
  uint64_t h = 1469598103934665603u;
  for (int i = 0; i < kName; ++i)
    h = (h ^ (unsigned char)door[i]) * 1099511628211u;
  return h;
}

static inline void summary_grow(struct summary* m) {
  size_t size = m->size ? m->size * 2 : 1024;
  struct door_sum* slots = calloc(size, sizeof *slots);
  for (size_t i = 0; i < m->size; ++i)
    if (m->slots[i].used) {
      size_t j = name_hash(m->slots[i].door) & (size - 1);
      while (slots[j].used) j = (j + 1) & (size - 1);
      slots[j] = m->slots[i];
    }
  free(m->slots);
  m->slots = slots;
  m->size = size;
}

static inline struct door_sum* summary_door(struct summary* m,
                                            const char* door) {
  if ((m->doors + 1) * 2 > m->size) summary_grow(m);
  size_t j = name_hash(door) & (m->size - 1);
  while (m->slots[j].used && memcmp(m->slots[j].door, door, kName) != 0)
    j = (j + 1) & (m->size - 1);
  if (!m->slots[j].used) {
    m->slots[j].used = 1;
    memcpy(m->slots[j].door, door, kName);
    m->slots[j].last = INT64_MIN;
    m->doors++;
  }
  return &m->slots[j];
}

static inline void summary_add(struct summary* m, const char* door,
                               int64_t start, uint32_t seconds) {
  struct door_sum* d = summary_door(m, door);
  d->launches++;
  d->seconds += seconds;
  if (start > d->last) d->last = start;
  if (start >= kNow - 30 * 86400) {
    d->launches30++;
    d->seconds30 += seconds;
    if (start >= kNow - 7 * 86400) {
      d->launches7++;
      d->seconds7 += seconds;
    }
  }
  m->records++;
}

/* One line that two formats holding the same sessions print alike. */
static inline void summary_print(const struct summary* m, const char* label,
                                 double ms) {
  uint64_t l = 0, s = 0, l7 = 0, s7 = 0, l30 = 0, s30 = 0, last = 0;
  for (size_t i = 0; i < m->size; ++i)
    if (m->slots[i].used) {
      const struct door_sum* d = &m->slots[i];
      l += d->launches, s += d->seconds, l7 += d->launches7, s7 += d->seconds7;
      l30 += d->launches30, s30 += d->seconds30;
      last ^= (uint64_t)d->last * 0x9E3779B97F4A7C15u;
    }
  fprintf(stderr,
          "%s: %llu records, %zu doors, launches %llu seconds %llu, 7 days "
          "%llu/%llu, "
          "30 days %llu/%llu, last-played check %016llx, %.0f ms\n",
          label, (unsigned long long)m->records, m->doors,
          (unsigned long long)l, (unsigned long long)s, (unsigned long long)l7,
          (unsigned long long)s7, (unsigned long long)l30,
          (unsigned long long)s30, (unsigned long long)last, ms);
}

#endif
