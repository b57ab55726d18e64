/* The least a use count can cost: the same register reads as marl (one
 * pread of 33 bytes per record until the door or a short read), the same
 * lock, one write and the sync that puts the count on the disk before the
 * door starts. marl's time over this one is what its run control, console
 * and file layer add.
 *
 *   minimal_count DOORNAME   (in the directory of GAME.DAT)
 */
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

  int fd = open("GAME.DAT", O_RDWR | O_CREAT, 0644);
  if (fd < 0) return 0;
  flock(fd, LOCK_EX);
  struct stat info;
  fstat(fd, &info);

  unsigned char record[kRecord];
  off_t at = 0;
  for (;; at += kRecord) {
    if (pread(fd, record, kRecord, at) < kRecord) break;
    size_t stored = kName;
    while (stored > 0 && record[stored - 1] == ' ') --stored;
    if (stored == length && memcmp(record, door, length) == 0) {
      double count;
      memcpy(&count, record + kName, 8);
      count += 1;
      memcpy(record + kName, &count, 8);
      pwrite(fd, record, kRecord, at);
      fsync(fd);
      close(fd);
      return 0;
    }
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
