/* A session log in SQLite (Debian's libsqlite3): SESSIONS.DB beside the
 * register, table sessions(start, seconds, node, door, user). Each append is
 * what a one-shot process does: open the database, make sure of its
 * journal mode and table, insert one row, close; under the register's lock
 * (byte 0 of GAME.LCK) unless SESSION_LOCK=sqlite, which leaves the
 * writers to SQLite's own locks and a 10 s busy timeout.
 *
 *   SESSION_JOURNAL=wal|delete (default wal)
 *   SESSION_SYNC=full|normal   (default full)
 *   SESSION_LEAN=1             an existing database: no journal mode pragma
 *                              nor CREATE TABLE at each open
 *
 * Run in the directory of GAME.DAT; the modes are those of
 * bench/session_file.c:
 *   session_sqlite count DOOR | count-append DOOR | append DOOR
 *   session_sqlite writers N EACH | count-under N COUNTS
 *   session_sqlite make N DOORS DB      N sessions in one transaction
 *   session_sqlite summary DB           the summary, rows read into C
 *   session_sqlite summary-sql DB       the summary as one GROUP BY
 *   session_sqlite crash-writer ID | verify WRITERS
 * Linked as NAME.MODE it takes MODE from its name (bench/alternate.c).
 */
#include <sqlite3.h>

#include "session_common.h"

/* Stores door sessions as rows in an SQLite table, and reads them back as timed summaries or as a
   check after a crash test. main picks the mode. The appending modes go through sqlite_append,
   which opens, inserts and closes once per session, while make keeps one connection and one
   transaction for the whole set. crash_writer and verify share a convention: node holds the
   writer's id and seconds its sequence number from 1, with the last completed one noted in
   done.ID. The environment is read again at each open, so forked writers follow the same settings. */
static const char* kDb = "SESSIONS.DB";

/* Unset means WAL; a value other than exactly "wal" gives the rollback journal, since open_db
   knows only the two. */
static int wal(void) {
  const char* j = getenv("SESSION_JOURNAL");
  return !j || strcmp(j, "wal") == 0;
}
static int sync_full(void) {
  const char* s = getenv("SESSION_SYNC");
  return !s || strcmp(s, "full") == 0;
}
/* True unless SESSION_LOCK is exactly "sqlite", so a misspelt value keeps the register's lock. */
static int register_lock(void) {
  const char* l = getenv("SESSION_LOCK");
  return !l || strcmp(l, "sqlite") != 0;
}

/* Returns a connection ready for insert, or NULL with nothing left to close. The caller owns it
   and must finalize its statements before closing it. */
static sqlite3* open_db(const char* name) {
  sqlite3* db = NULL;
  if (sqlite3_open_v2(
          name, &db,
          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
          NULL) != SQLITE_OK) {
    /* SQLite usually hands back a handle even when the open fails, and it has to be released;
       closing NULL does nothing. */
    sqlite3_close(db);
    return NULL;
  }
  /* Set before the setup statements run, as they too may meet another writer's lock. */
  sqlite3_busy_timeout(db, 10000);
  char setup[256];
  /* The synchronous setting belongs to the connection and is not kept in the database, so even a
     lean open sets it; WAL mode and the table do persist in the file. */
  if (getenv("SESSION_LEAN"))
    /* An existing database only: its journal mode and table left as found. */
    snprintf(setup, sizeof setup, "PRAGMA synchronous=%s;",
             sync_full() ? "FULL" : "NORMAL");
  else
    snprintf(
        setup, sizeof setup,
        "PRAGMA journal_mode=%s; PRAGMA synchronous=%s;"
        "CREATE TABLE IF NOT EXISTS sessions(start INTEGER, seconds INTEGER,"
        " node INTEGER, door TEXT, user TEXT);",
        wal() ? "WAL" : "DELETE", sync_full() ? "FULL" : "NORMAL");
  if (sqlite3_exec(db, setup, NULL, NULL, NULL) != SQLITE_OK) {
    fprintf(stderr, "open: %s (%d)\n", sqlite3_errmsg(db),
            sqlite3_extended_errcode(db));
    sqlite3_close(db);
    return NULL;
  }
  return db;
}

/* The length of a blank-padded field without its trailing blanks: "CHESS" and three blanks in a
   field of 8 gives 5, and an all-blank field gives 0. The field needs no terminator, as the length
   is passed to the bind. */
static int trimmed(const char* field, int size) {
  while (size > 0 && field[size - 1] == ' ') --size;
  return size;
}

/* Prepares the statement on the first call, when *statement is NULL, and reuses it afterwards; the
   caller finalizes it. Outside a transaction the step also commits the row. */
static int insert(sqlite3* db, sqlite3_stmt** statement,
                  const struct session* s) {
  if (!*statement &&
      sqlite3_prepare_v2(db, "INSERT INTO sessions VALUES(?,?,?,?,?)", -1,
                         statement, NULL) != SQLITE_OK)
    return -1;
  sqlite3_stmt* st = *statement;
  sqlite3_bind_int64(st, 1, s->start);
  sqlite3_bind_int64(st, 2, s->seconds);
  sqlite3_bind_int64(st, 3, s->node);
  /* SQLITE_STATIC makes SQLite keep the pointer and not a copy, so s must stay unchanged until the
     step is done. The bindings outlive the reset, but the next call replaces all five before it
     steps again. */
  sqlite3_bind_text(st, 4, s->door, trimmed(s->door, kName), SQLITE_STATIC);
  sqlite3_bind_text(st, 5, s->user, trimmed(s->user, kUser), SQLITE_STATIC);
  int rc = sqlite3_step(st);
  /* A statement must be reset before it can be bound again. The step's own result is kept in rc
     and decides the return value. */
  sqlite3_reset(st);
  return rc == SQLITE_DONE ? 0 : -1;
}

static int sqlite_append(const struct session* s) {
  int lock = -1;
  /* The lock is taken before the database is opened and let go after it is closed, so the setup,
     the commit and any WAL checkpoint made by the last close all fall under it. A lock of -1 past
     this line means none was asked for. */
  if (register_lock() && (lock = take_lock()) < 0) return -1;
  int result = -1;
  sqlite3* db = open_db(kDb);
  if (db) {
    sqlite3_stmt* st = NULL;
    result = insert(db, &st, s);
    if (result != 0)
      fprintf(stderr, "insert: %s (%d)\n", sqlite3_errmsg(db),
              sqlite3_extended_errcode(db));
    /* Must come before the close: sqlite3_close refuses with SQLITE_BUSY while a statement is
       left. Finalizing NULL, after a failed prepare, does nothing. */
    sqlite3_finalize(st);
    if (sqlite3_close(db) != SQLITE_OK) result = -1;
  }
  if (lock >= 0) close(lock);
  return result;
}

static void one_session(struct session* s, const char* door) {
  make_session(s, 10000, 1);
  /* Comes after make_session so that the door given on the command line replaces the generated
     one. */
  pad_copy(s->door, kName, door);
}

/* --- reading ------------------------------------------------------------ */
static sqlite3* open_read(const char* name) {
  sqlite3* db = NULL;
  /* Read-only and without SQLITE_OPEN_CREATE, so a mistyped name is an error and not a new empty
     database. */
  if (sqlite3_open_v2(name, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW,
                      NULL) != SQLITE_OK) {
    fprintf(stderr, "%s: %s\n", name, sqlite3_errmsg(db));
    exit(1);
  }
  return db;
}

/* Brings each row into C and lets summary_add do the grouping, where summary_sql leaves it to
   SQLite. The time covers prepare, steps and finalize, not the open. */
static int summary_rows(const char* name) {
  sqlite3* db = open_read(name);
  struct summary m = {0};
  double a = now_ms();
  sqlite3_stmt* st;
  int rc = sqlite3_prepare_v2(db, "SELECT door, start, seconds FROM sessions",
                              -1, &st, NULL);
  if (rc == SQLITE_OK) {
    /* rc ends as SQLITE_DONE only after a full read; a failed prepare or a step that broke off
       leaves its error there, so the single test below covers both. */
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      char door[kName];
      const unsigned char* text = sqlite3_column_text(st, 0);
      /* insert stored the door without its trailing blanks, so it is padded to kName again before
         it is looked up; a NULL door counts as an empty name. */
      pad_copy(door, kName, text ? (const char*)text : "");
      summary_add(&m, door, sqlite3_column_int64(st, 1),
                  (uint32_t)sqlite3_column_int64(st, 2));
    }
    sqlite3_finalize(st);
  }
  double ms = now_ms() - a;
  summary_print(&m, "sqlite rows", ms);
  if (rc != SQLITE_DONE) fprintf(stderr, "%s: %s\n", name, sqlite3_errmsg(db));
  printf("%.0f\n", ms);
  sqlite3_close(db);
  return rc == SQLITE_DONE ? 0 : 1;
}

static int summary_sql(const char* name) {
  sqlite3* db = open_read(name);
  double a = now_ms();
  sqlite3_stmt* st;
  int rc = sqlite3_prepare_v2(
      db,
      "SELECT door, count(*), sum(seconds), max(start),"
      " sum(start >= ?1), sum(CASE WHEN start >= ?1 THEN seconds ELSE 0 END),"
      " sum(start >= ?2), sum(CASE WHEN start >= ?2 THEN seconds ELSE 0 END)"
      " FROM sessions GROUP BY door",
      -1, &st, NULL);
  uint64_t doors = 0, l = 0, s = 0, l7 = 0, s7 = 0, l30 = 0, s30 = 0;
  if (rc == SQLITE_OK) {
    /* ?1 and ?2 each appear twice in the query but are bound once. A comparison yields 0 or 1 in
       SQLite, so its sum counts launches: starts of kNow - 604800 or later fall in the 7 days,
       that very second included. */
    sqlite3_bind_int64(st, 1, kNow - 7 * 86400);
    sqlite3_bind_int64(st, 2, kNow - 30 * 86400);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      doors++;
      /* One row comes back per door; adding them up gives board-wide totals to hold against those
         of the other summaries. */
      l += sqlite3_column_int64(st, 1), s += sqlite3_column_int64(st, 2);
      l7 += sqlite3_column_int64(st, 4), s7 += sqlite3_column_int64(st, 5);
      l30 += sqlite3_column_int64(st, 6), s30 += sqlite3_column_int64(st, 7);
    }
    sqlite3_finalize(st);
  }
  double ms = now_ms() - a;
  fprintf(stderr,
          "sqlite GROUP BY: %llu doors, launches %llu seconds %llu, 7 days "
          "%llu/%llu, "
          "30 days %llu/%llu, %.0f ms\n",
          (unsigned long long)doors, (unsigned long long)l,
          (unsigned long long)s, (unsigned long long)l7, (unsigned long long)s7,
          (unsigned long long)l30, (unsigned long long)s30, ms);
  if (rc != SQLITE_DONE) fprintf(stderr, "%s: %s\n", name, sqlite3_errmsg(db));
  /* Standard output gets the milliseconds alone; the totals and errors go to stderr. */
  printf("%.0f\n", ms);
  sqlite3_close(db);
  return rc == SQLITE_DONE ? 0 : 1;
}

/* Uses open_db, so the table is created unless SESSION_LEAN is set, in which case it must exist
   already. */
static int make(long n, long doors, const char* name) {
  sqlite3* db = open_db(name);
  if (!db) return 1;
  /* Without this each insert would be a transaction of its own, with its own sync. */
  sqlite3_exec(db, "BEGIN", NULL, NULL, NULL);
  sqlite3_stmt* st = NULL;
  for (long i = 0; i < n; ++i) {
    struct session s;
    /* Nodes run from 1 to 32 and round again: i = 0 gives 1, 31 gives 32, 32 gives 1. */
    make_session(&s, doors, 1 + (uint32_t)(i % 32));
    if (insert(db, &st, &s) != 0) return 1;
  }
  sqlite3_finalize(st);
  int rc = sqlite3_exec(db, "COMMIT", NULL, NULL, NULL);
  sqlite3_close(db);
  return rc == SQLITE_OK ? 0 : 1;
}

/* --- crash test --------------------------------------------------------- */
static int crash_writer(int id) {
  char name[32];
  snprintf(name, sizeof name, "done.%d", id);
  /* Truncated at the start, so a note from an earlier run is not taken for this one's. */
  int done = open(name, O_RDWR | O_CREAT | O_TRUNC, 0644);
  /* Mixes the id into the random state so that writers started alike do not make the same
     sessions. */
  rng_state ^= (uint64_t)id * 0x2545F4914F6CDD1Du;
  for (long seq = 1;; ++seq) {
    struct session s;
    make_session(&s, 10000, (uint32_t)id);
    /* Replaces the generated duration with the sequence number, by which verify finds gaps and
       repeats. */
    s.seconds = (uint32_t)seq;
    if (sqlite_append(&s) != 0) return 1;
    /* Written only after the append has returned, over the previous number at offset 0. A kill in
       between leaves one row more than noted, which verify counts as extra and not as an error. */
    pwrite(done, &seq, sizeof seq, 0);
  }
}

static int verify(int writers) {
  /* Opened read-write as a compile would be: a hot journal left by a
   * killed writer is rolled back, a WAL is recovered. */
  sqlite3* db = open_db(kDb);
  if (!db) {
    fprintf(stderr, "cannot open %s\n", kDb);
    return 1;
  }
  sqlite3_stmt* st;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, NULL);
  const char* verdict = "?";
  char said[128] = "";
  /* A sound database gives the single row "ok"; otherwise only the first problem reported is kept,
     cut to fit. */
  if (sqlite3_step(st) == SQLITE_ROW)
    snprintf(said, sizeof said, "%s", (const char*)sqlite3_column_text(st, 0));
  verdict = said;
  sqlite3_finalize(st);
  long missing = 0, extra = 0, twice = 0, noted = 0, rows = 0;
  sqlite3_prepare_v2(db,
                     "SELECT count(*), count(DISTINCT seconds), max(seconds)"
                     " FROM sessions WHERE node = ?",
                     -1, &st, NULL);
  for (int id = 1; id <= writers; ++id) {
    char name[32];
    long done = 0;
    snprintf(name, sizeof name, "done.%d", id);
    int fd = open(name, O_RDONLY);
    if (fd >= 0) {
      /* A file cut short or still empty, from a writer killed before its first note, counts as
         nothing noted. */
      if (pread(fd, &done, sizeof done, 0) != sizeof done) done = 0;
      close(fd);
    }
    noted += done;
    sqlite3_bind_int(st, 1, id);
    /* An aggregate without GROUP BY gives a row even when no session matches; max is then NULL,
       which reads as 0, so all noted appends count as missing. */
    if (sqlite3_step(st) == SQLITE_ROW) {
      long count = sqlite3_column_int64(st, 0),
           distinct = sqlite3_column_int64(st, 1);
      long top = sqlite3_column_int64(st, 2);
      rows += count;
      /* Sequence numbers 1, 2, 2, 3 give count 4 and distinct 3: one row twice. */
      twice += count - distinct;
      /* seq 1..top are all there when distinct == top (seq start at 1) */
      if (top < done) missing += done - top;
      /* With done = 5 and rows 1, 2, 4, top is 4 and distinct 3: one is missing past the top (5)
         and one below it (3), two in all. */
      if (distinct < top) missing += top - distinct;
      extra += top > done;
    }
    /* Needed before the next id is bound, as a bind on a statement still stepping is refused. */
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  printf(
      "integrity_check %s, noted appends %ld, rows %ld, unnoted rows (written, "
      "killed before noting) %ld, missing %ld, twice %ld\n",
      verdict, noted, rows, extra, missing, twice);
  /* Unnoted rows do not fail the check; a missing or repeated row, or a verdict other than "ok",
     does. */
  return missing || twice || strcmp(verdict, "ok") != 0;
}

int main(int argc, char** argv) {
  crc_init();
  const char* mode = argc > 1 ? argv[1] : "";
  char** rest = argv + 2;
  const char* dot = strrchr(argv[0], '.');
  const char* slash = strrchr(argv[0], '/');
  /* The dot counts only in the last part of the path: "./sq.append CHESS" gives mode append with
     left = 1, while in "./session_sqlite" the dot stands before the slash and the mode is argv[1]. */
  if (dot && (!slash || dot > slash)) {
    mode = dot + 1;
    rest = argv + 1;
  }
  /* With no arguments and no mode in the name this is -1, so the modes' tests fail and the usage
     line is reached. */
  int left = argc - (int)(rest - argv);
  if (strcmp(mode, "count") == 0 && left >= 1) {
    count_launch(rest[0]);
    return 0;
  }
  if (strcmp(mode, "count-append") == 0 && left >= 1) {
    /* Done before the append, so the launch stays counted even when the session cannot be written;
       the exit status tells of the append only. */
    count_launch(rest[0]);
    struct session s;
    one_session(&s, rest[0]);
    return sqlite_append(&s) ? 1 : 0;
  }
  if (strcmp(mode, "append") == 0 && left >= 1) {
    struct session s;
    one_session(&s, rest[0]);
    return sqlite_append(&s) ? 1 : 0;
  }
  if (strcmp(mode, "writers") == 0 && left >= 2) {
    char label[96];
    snprintf(label, sizeof label, "SQLite %s, synchronous=%s%s",
             wal() ? "WAL" : "rollback", sync_full() ? "FULL" : "NORMAL",
             register_lock() ? "" : ", SQLite's locks only");
    run_writers(label, atoi(rest[0]), atoi(rest[1]), sqlite_append);
    return 0;
  }
  if (strcmp(mode, "count-under") == 0 && left >= 2) {
    char label[96];
    snprintf(label, sizeof label, "SQLite %s, synchronous=%s",
             wal() ? "WAL" : "rollback", sync_full() ? "FULL" : "NORMAL");
    run_count_under(label, atoi(rest[0]), atoi(rest[1]), sqlite_append);
    return 0;
  }
  if (strcmp(mode, "make") == 0 && left >= 3)
    return make(atol(rest[0]), atol(rest[1]), rest[2]);
  if (strcmp(mode, "summary") == 0 && left >= 1) return summary_rows(rest[0]);
  if (strcmp(mode, "summary-sql") == 0 && left >= 1)
    return summary_sql(rest[0]);
  if (strcmp(mode, "crash-writer") == 0 && left >= 1)
    return crash_writer(atoi(rest[0]));
  if (strcmp(mode, "verify") == 0 && left >= 1) return verify(atoi(rest[0]));
  fprintf(stderr,
          "usage: see the comment at the top of bench/session_sqlite.c\n");
  /* Tells a wrong command line apart from a failed run, which exits with 1. */
  return 2;
}
