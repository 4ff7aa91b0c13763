/*
 * fi_target.c - the fault injector's test subject: creates DIR/f, writes
 * six bytes, syncs, closes and renames it to DIR/g, printing each call's
 * result ("write 6", "open 0" for any descriptor, or "write -1 5" with the errno) on standard
 * output.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void report(const char* call, long rc) {
  if (rc < 0)
    printf("%s -1 %d\n", call, errno);
  else
    printf("%s %ld\n", call, rc);
  fflush(stdout);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char from[4096], to[4096];
  snprintf(from, sizeof from, "%s/f", argv[1]);
  snprintf(to, sizeof to, "%s/g", argv[1]);
  int fd = open(from, O_WRONLY | O_CREAT | O_EXCL, 0600);
  report("open", fd < 0 ? fd : 0); /* descriptor numbers vary */
  if (fd < 0) return 1;
  report("write", write(fd, "abcdef", 6));
  report("fsync", fsync(fd));
  report("close", close(fd));
  report("rename", rename(from, to));
  return 0;
}
