/* A C program built against an installed copy of the library. */
#include <stdio.h>
#include <string.h>

#include <vxc.h>

int main(void) {
  char buf[8];
  vxc_CopyResult r;
  vxc_snprintf(buf, (int)sizeof buf, &r, "%s-%d", "port", 45678);
  if (r.status != VXC_COPY_TRUNCATED || strcmp(buf, "port-45") != 0) {
    fprintf(stderr, "vxc_snprintf: status %d, text '%s'\n", r.status, buf);
    return 1;
  }
  if (vxc_upcase(buf) != buf || strcmp(buf, "PORT-45") != 0) {
    fprintf(stderr, "vxc_upcase: '%s'\n", buf);
    return 1;
  }
  /* The path functions are C++ inside: this pulls the C++ runtime in. */
  char dir[32];
  if (vxc_dirname("/opt/vx/bin/prog", dir, (int)sizeof dir, &r) != dir ||
      strcmp(dir, "/opt/vx/bin") != 0 || r.status != VXC_COPY_OK) {
    fprintf(stderr, "vxc_dirname: status %d, text '%s'\n", r.status, dir);
    return 1;
  }
  puts("linked ok");
  return 0;
}
