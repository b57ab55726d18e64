/* The system calls that a compile run cannot do without, and nothing else:
 * the register read one 33-byte record at a time (records are read straight
 * from the file), and the two lists and two bulletins written and read back
 * in 512-byte blocks (each text file has one 512-byte buffer), as often as
 * the compile run writes and reads them. marl COMPILE's time over this one
 * is its own work: formatting, sorting, building rows.
 *
 *   io_floor GAME.DAT BULLETIN.ANS BULLETIN.ASC
 *
 * The bulletins are those a compile run made of the same register (only
 * their sizes are used). Writes its scratch files into the current
 * directory and removes them.
 */
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kRecord = 33, kName = 25, kBlock = 512 };

static unsigned char block[kBlock];

static void write_blocks(const char* name, long long size) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (; size > 0; size -= kBlock) {
    if (write(fd, block, size < kBlock ? (size_t)size : kBlock) < 0) break;
  }
  close(fd);
}

static void read_blocks(const char* name, long long most) {
  int fd = open(name, O_RDONLY);
  for (long long got = 0; got < most;) {
    ssize_t n = read(fd, block, kBlock);
    if (n <= 0) break;
    got += n;
  }
  close(fd);
}

static long long size_of(const char* name) {
  struct stat info;
  return stat(name, &info) == 0 ? (long long)info.st_size : 0;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: io_floor GAME.DAT BULLETIN.ANS BULLETIN.ASC\n");
    return 2;
  }
  /* The export: a record at a time up to the read past the end; a list line
   * per record of the name, a blank, the count's digits and CR LF. */
  int reg = open(argv[1], O_RDONLY);
  if (reg < 0) {
    perror(argv[1]);
    return 1;
  }
  unsigned char record[kRecord];
  long long list = 0;
  for (off_t at = 0;; at += kRecord) {
    ssize_t got = pread(reg, record, kRecord, at);
    if (got < kRecord) break;
    uint64_t bits = 0;
    for (int b = 7; b >= 0; --b) bits = bits << 8 | record[kName + b];
    double count;
    memcpy(&count, &bits, sizeof count);
    char digits[32];
    list += kName + snprintf(digits, sizeof digits, " %.0f", count) + 2;
  }
  close(reg);
  list += kName + 2 + 2 + 2; /* the extra line and the empty line */

  write_blocks("FLOOR.FMT", list);
  read_blocks("FLOOR.FMT", list); /* counting the entries */
  read_blocks("FLOOR.FMT", list); /* loading them */
  write_blocks("FLOOR.BLT", list);
  read_blocks("FLOOR.BLT", list);   /* counting the ranked lines */
  read_blocks("FLOOR.BLT", kBlock); /* the top count */
  read_blocks("FLOOR.BLT", list);   /* the rows */
  write_blocks("FLOOR.ANS", size_of(argv[2]));
  write_blocks("FLOOR.ASC", size_of(argv[3]));
  unlink("FLOOR.FMT");
  unlink("FLOOR.BLT");
  unlink("FLOOR.ANS");
  unlink("FLOOR.ASC");
  return 0;
}
