/*
 * bench_read - reads FILE to its end with reads of SIZE bytes (default
 * 8192) and does nothing else: the floor for any program that reads a
 * file with reads of that size.
 *
 *   bench_read FILE [SIZE]
 */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static char buf[1 << 20];

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: bench_read FILE [SIZE]\n");
    return 2;
  }
  long size = argc == 3 ? strtol(argv[2], NULL, 10) : 8192;
  if (size < 1 || size > (long)sizeof buf) {
    fprintf(stderr, "bench_read: SIZE must be 1 to %zu\n", sizeof buf);
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  for (;;) {
    ssize_t n = read(fd, buf, (size_t)size);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      perror(argv[1]);
      return 1;
    }
  }
  close(fd);
  return 0;
}
