/* Options from the command line, then more from an argument file, into one
 * string array. Each call sets the count it is given to 0 before it stores
 * anything, so the second call gets the free part of the array and a count
 * of its own. Try: lib_opt_argfile -include /opt/a -port 7100 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vxc.h>

/* An argument file as a program's user would write it: one option, or an
 * option and its value, or a value, a line; "#" starts a comment line. */
static int write_args(char* path, int size) {
  vxc_CopyResult r;
  int fd = -1;
  int err = 0;
  if (vxc_TempFile(NULL, "vx_args", path, size, &fd, &r, &err, 2) == NULL) return 0;
  FILE* out = fdopen(fd, "w");
  if (out == NULL) return 0;
  fputs("# more search folders\n-include /opt/b\n/opt/c\n-port 7200\n", out);
  return fclose(out) == 0;
}

int main(int argc, char** argv) {
  char* includes[8];
  int n_argv = 0; /* elements the command line stored */
  int n_file = 0; /* elements the file stored, after them */
  int port = 0;
  char msg[256];
  if (vxc_getoptions(argc, argv, 0, msg, (int)sizeof msg, /* */
                     "include=S", includes, 8, &n_argv, "port=i", &port, (const char*)NULL) < 0) {
    fprintf(stderr, "%s\n", msg);
    return 2;
  }

  char path[256];
  if (!write_args(path, (int)sizeof path)) return 1;
  char** words = NULL;
  int count = 0;
  int first = vxc_filegetoptions(path, &count, &words, 0, msg, (int)sizeof msg,       /* */
                                 "include=S", includes + n_argv, 8 - n_argv, &n_file, /* */
                                 "port=i", &port, (const char*)NULL);
  unlink(path);
  if (first < 0) fprintf(stderr, "%s\n", msg);
  /* The later call wins for a single value: the file's port. */
  printf("port %d\n", port);
  for (int i = 0; i < n_argv + n_file; i++) {
    printf("include %s\n", includes[i]);
    free(includes[i]); /* every element is the program's, from either call */
  }
  vxc_filegetoptions_free(words);
  return first < 0 ? 2 : 0;
}
