/* A C11 program built against an installed copy of the library. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vxc.h>

/* "port-45678" has ten characters and buf holds eight bytes, so seven fit before the NUL: the text
   must be "port-45" and the status must say that it was cut. */
static int check_copy(void) {
  char buf[8];
  vxc_CopyResult r;
  vxc_snprintf(buf, (int)sizeof buf, &r, "%s-%d", "port", 45678);
  if (r.status != VXC_COPY_TRUNCATED || strcmp(buf, "port-45") != 0) {
    fprintf(stderr, "vxc_snprintf: status %d, text '%s'\n", r.status, buf);
    return 0;
  }
  /* The result is compared with buf itself, as the change must be made in place and the same
     pointer returned. */
  if (vxc_upcase(buf) != buf || strcmp(buf, "PORT-45") != 0) {
    fprintf(stderr, "vxc_upcase: '%s'\n", buf);
    return 0;
  }
  return 1;
}

static int check_options(void) {
  char prog[] = "prog", opt[] = "-inc", a[] = "a", b[] = "b", port[] = "--port=7100";
  char* argv[] = {prog, opt, a, b, port, NULL};
  char* incs[4] = {NULL};
  /* A call that stores no count leaves -1 here, which fails the check of n_incs below and keeps
     the loop that frees from running. */
  int n_incs = -1;
  int port_value = 0;
  char msg[256];
  int first = vxc_getoptions(5, argv, 0, msg, (int)sizeof msg, /* */
                             "inc=S", incs, 4, &n_incs,        /* */
                             "port=i", &port_value, (const char*)NULL);
  /* n_incs is tested before incs[0] and incs[1] are read, because those stay NULL when no value
     was stored and strcmp must not get them. */
  int ok = first == 5 && n_incs == 2 && port_value == 7100 && strcmp(incs[0], "a") == 0 &&
           strcmp(incs[1], "b") == 0;
  for (int i = 0; i < n_incs; i++) free(incs[i]);
  if (!ok) fprintf(stderr, "vxc_getoptions: result %d, '%s'\n", first, msg);
  return ok;
}

static int check_paths(void) {
  /* The path functions are C++ inside the library. */
  char dir[32];
  vxc_CopyResult r;
  if (vxc_dirname("/opt/vx/bin/prog", dir, (int)sizeof dir, &r) != dir ||
      strcmp(dir, "/opt/vx/bin") != 0 || r.status != VXC_COPY_OK) {
    fprintf(stderr, "vxc_dirname: status %d, text '%s'\n", r.status, dir);
    return 0;
  }
  return 1;
}

int main(void) {
  if (!check_copy() || !check_options() || !check_paths()) return 1;
  puts("linked ok");
  return 0;
}
