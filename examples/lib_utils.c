/* Utility functions: bounded copies that report cutting, path names,
 * temporary files and directory listing. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vxc.h>

int main(void) {
  vxc_CopyResult r;

  /* A copy that does not fit is cut and terminated; the record says so. */
  char name[8];
  vxc_strcpy(name, (int)sizeof name, "instance-one", &r);
  if (r.status == VXC_COPY_TRUNCATED)
    printf("cut: '%s' holds %d of %d characters\n", name, r.length, r.needed);

  /* r.end points at the terminator, so the next piece goes there. */
  char line[32];
  vxc_strcpy(line, (int)sizeof line, "daemon port ", &r);
  vxc_snprintf(r.end, (int)sizeof line - r.length, &r, "%d", 7100);
  if (r.status == VXC_COPY_OK) printf("%s\n", line);

  /* Path names are split by text alone... */
  char part[64];
  printf("%s\n", vxc_dirname("/opt/inst1/bin/prog", part, (int)sizeof part, NULL));
  printf("%s\n", vxc_basename("/opt/inst1/bin/", part, (int)sizeof part, NULL));

  /* ...while the canonical form asks the file system. */
  int err = 0;
  if (vxc_CanonPath("/no/such/dir", part, (int)sizeof part, NULL, &err, 0) == NULL) {
    char text[64];
    printf("no canonical form: %s\n", vxc_strerror(err, text, (int)sizeof text));
  }

  /* The class table answers for any char, signed or not, and for EOF. */
  int digits = 0;
  for (const char* p = "port 7100"; *p != '\0'; p++)
    if (vxc_ctypeAsciiTab[*p + 128] & VXC_CTYPE_DIGIT) digits++;
  printf("%d digits\n", digits);

  /* A fresh, empty file under $TMPDIR (or /tmp), kept open (flag 2). */
  char tmp[256];
  int fd = -1;
  if (vxc_TempFile(NULL, "vxdemo", tmp, (int)sizeof tmp, &fd, &r, &err, 2) == NULL) {
    fprintf(stderr, "no temporary file (status %d, error %d)\n", r.status, err);
    return 1;
  }
  close(fd);

  /* List the directory that holds it, one name at a time. */
  char dir[256];
  vxc_dirname(tmp, dir, (int)sizeof dir, NULL);
  const char* base = tmp + strlen(dir) + 1;
  DIR* handle = NULL;
  int seen = 0;
  if (vxc_DirEnumInit(&handle, dir, &err)) {
    char entry[256];
    while (vxc_DirEnumNext(&handle, entry, (int)sizeof entry, &err) ||
           err == VXC_DIRENUM_NAME_TOO_LONG)
      if (strcmp(entry, base) == 0) seen = 1;
    vxc_DirEnumClose(&handle, &err);
  }
  printf("temporary file %s\n", seen ? "listed" : "missing");
  vxc_FileUnlink(tmp, &err);
  return seen ? 0 : 1;
}
