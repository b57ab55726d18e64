/* Writes a register of n doors, DOOR0000001 to DOORn in that order, with
 * counts skewed as on a real board: drawn so that a count of k or more has
 * the chance 1/k (about half the doors used once, one in a thousand used a
 * thousand times or more), capped at 50,000. Also writes the counts, one a
 * line, for `sort -n` to sort the same numbers.
 *
 *   make_register N GAME.DAT COUNTS.TXT
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kRecord = 33, kName = 25 };

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: make_register N GAME.DAT COUNTS.TXT\n");
    return 2;
  }
  long n = atol(argv[1]);
  FILE* reg = fopen(argv[2], "wb");
  FILE* counts = fopen(argv[3], "w");
  if (n < 0 || reg == NULL || counts == NULL) {
    perror("make_register");
    return 1;
  }
  uint64_t state = 0x9E3779B97F4A7C15u ^ (uint64_t)n;
  for (long i = 1; i <= n; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    double u = ((double)(state >> 11) + 1) / 9007199254740992.0; /* (0, 1] */
    double count = floor(1 / u);
    if (count > 50000) count = 50000;
    unsigned char record[kRecord];
    memset(record, ' ', kName);
    char name[32];
    int length = snprintf(name, sizeof name, "DOOR%07ld", i);
    memcpy(record, name, (size_t)length);
    uint64_t bits;
    memcpy(&bits, &count, sizeof bits);
    for (int b = 0; b < 8; ++b)
      record[kName + b] = (unsigned char)(bits >> (8 * b));
    fwrite(record, 1, kRecord, reg);
    fprintf(counts, "%.0f\n", count);
  }
  if (fclose(reg) != 0 || fclose(counts) != 0) {
    perror("make_register");
    return 1;
  }
  return 0;
}
