/*
 * bench_mmap - maps FILE whole and looks for NEEDLE in it with memmem, then
 * prints the offset found (or -1): the floor for any search of a file in
 * the page cache, which needs neither reads nor copies.
 *
 *   bench_mmap FILE NEEDLE
 */
#define _GNU_SOURCE /* memmem */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bench_mmap FILE NEEDLE\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(argv[1]);
    return 1;
  }
  long long at = -1;
  if (st.st_size > 0) {
    void* map = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      perror("mmap");
      return 1;
    }
    const char* hit = memmem(map, (size_t)st.st_size, argv[2], strlen(argv[2]));
    if (hit != NULL) at = (long long)(hit - (const char*)map);
    munmap(map, (size_t)st.st_size);
  }
  close(fd);
  printf("%lld\n", at);
  return 0;
}
