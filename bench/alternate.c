/* Whole-process times of commands run in turn, run by run (A B C, C B A,
 * ...), so that a change in the machine's load weighs on each alike: the
 * median, the fastest and the tenth fastest run of each, in milliseconds.
 * Each command gets one argument and standard handles on /dev/null; a
 * PROGRAM with blanks in it is a whole command line (split at the blanks,
 * looked up in PATH) and gets no ARGUMENT.
 *
 *   alternate RUNS ARGUMENT PROGRAM...   (20 rounds of warm-up first)
 *
 * e.g. in a board directory:
 *   setsid -w alternate 1000 DOOR0000200 marl minimal_count
 *   alternate 10 - 'marl COMPILE' 'sort -n --parallel=1 counts.txt'
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
extern char **environ;
static int cmp(const void *a, const void *b) {
  double x = *(double *)a, y = *(double *)b;
  return x < y ? -1 : x > y;
}
int main(int argc, char **argv) {
  int n = atoi(argv[1]);
  const char *door = argv[2];
  int k = argc - 3;
  double *t = calloc((size_t)n * k, sizeof *t);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  for (int i = -20; i < n; ++i)
    for (int j = 0; j < k; ++j) {
      int jj = (i & 1) ? k - 1 - j : j; /* every other round backwards */
      char line[4096], *av[64] = {argv[3 + jj], (char *)door, NULL};
      if (strchr(argv[3 + jj], ' ')) {
        int w = 0;
        snprintf(line, sizeof line, "%s", argv[3 + jj]);
        for (char *t = strtok(line, " "); t && w < 63; t = strtok(NULL, " "))
          av[w++] = t;
        av[w] = NULL;
      }
      struct timespec a, b;
      pid_t p;
      int st;
      clock_gettime(CLOCK_MONOTONIC, &a);
      posix_spawnp(&p, av[0], &fa, NULL, av, environ);
      waitpid(p, &st, 0);
      clock_gettime(CLOCK_MONOTONIC, &b);
      if (i >= 0)
        t[jj * n + i] =
            (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
    }
  for (int j = 0; j < k; ++j) {
    qsort(t + j * n, n, sizeof *t, cmp);
    printf("%-28s median %.3f ms  fastest %.3f ms  p10 %.3f ms\n", argv[3 + j],
           t[j * n + n / 2], t[j * n], t[j * n + n / 10]);
  }
  return 0;
}
