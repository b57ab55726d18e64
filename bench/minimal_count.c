/* The least a use count can cost: the same register reads as marl (preads
 * of 32 records, then twice as many each time up to 2,048, until the door or
 * a short read), the same lock (byte 0 of GAME.LCK, taken before the
 * register is opened), one write and the sync that puts the count
 * on the disk before the door starts. marl's time over this one is what its run
 * control, console and file layer add.
 *
 *   minimal_count DOORNAME   (in the directory of GAME.DAT)
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kRecord = 33, kName = 25 };

int main(int argc, char** argv) {
  const char* door = argc > 1 ? argv[1] : "";
  size_t length = strlen(door);
  if (length > kName) length = kName;
  while (length > 0 && door[length - 1] == ' ') --length;

  int lock = open("GAME.LCK", O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  if (lock < 0) return 0;
  struct flock range = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_len = 1};
  fcntl(lock, F_OFD_SETLKW, &range);
  int fd = open("GAME.DAT", O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
  if (fd < 0) return 0;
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
        return 0;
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
  return 0;
}
