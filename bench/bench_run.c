/*
 * bench_run - runs one command and prints its wall-clock time in seconds, its
 * peak resident memory in KiB and the processor time it used (user and
 * system, all its threads) in seconds: "SECONDS MAXRSS_KIB CPU_SECONDS".
 *
 *   bench_run [-o FILE] [-n COUNT] -- PROGRAM [ARG...]
 *
 * -o sends the command's standard output to FILE (for example /dev/null).
 * -n runs it COUNT times in a row and prints the mean times and the largest
 * peak. Ends with status 1 when the command fails or cannot be started.
 */
#define _DEFAULT_SOURCE /* wait4 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct wait_result {
  double seconds;
  long maxrss_kib;
  double cpu_seconds;
};

static double now_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Runs argv once; returns 0 and fills *out when it exited with status 0. */
static int run_once(char** argv, const char* out_path, struct wait_result* out) {
  double start = now_seconds();
  pid_t pid = fork();
  if (pid < 0) {
    perror("bench_run: fork");
    return -1;
  }
  if (pid == 0) {
    if (out_path != NULL) {
      int fd = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
    }
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("bench_run: wait4");
      return -1;
    }
  }
  out->seconds = now_seconds() - start;
  out->maxrss_kib = usage.ru_maxrss;
  out->cpu_seconds = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 +
                     (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "bench_run: %s ended with status %d\n", argv[0],
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return -1;
  }
  return 0;
}

int main(int argc, char** argv) {
  const char* out_path = NULL;
  long count = 1;
  int opt;
  while ((opt = getopt(argc, argv, "+o:n:")) != -1) {
    if (opt == 'o') {
      out_path = optarg;
    } else if (opt == 'n') {
      count = strtol(optarg, NULL, 10);
      if (count < 1) count = 1;
    } else {
      fprintf(stderr, "usage: bench_run [-o FILE] [-n COUNT] -- PROGRAM [ARG...]\n");
      return 2;
    }
  }
  if (optind >= argc) {
    fprintf(stderr, "bench_run: no command given\n");
    return 2;
  }
  double total = 0, cpu = 0;
  long peak = 0;
  for (long i = 0; i < count; ++i) {
    struct wait_result r;
    if (run_once(argv + optind, out_path, &r) != 0) return 1;
    total += r.seconds;
    cpu += r.cpu_seconds;
    if (r.maxrss_kib > peak) peak = r.maxrss_kib;
  }
  printf("%.6f %ld %.6f\n", total / (double)count, peak, cpu / (double)count);
  return 0;
}
