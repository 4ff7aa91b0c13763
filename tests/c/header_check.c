/* Built as C11: the header must compile as plain C and link from C. */
#include <string.h>

#include "vxc.h"

int main(void) {
  char buf[8];
  vxc_CopyResult r;
  if (vxc_strcpy(buf, (int)sizeof buf, "abc", &r) != buf || r.status != VXC_COPY_OK) return 1;
  if (strcmp(buf, "abc") != 0 || r.length != 3 || r.end != buf + 3) return 2;
  if (vxc_snprintf(buf, (int)sizeof buf, &r, "%d", 123456789) != buf) return 3;
  if (r.status != VXC_COPY_TRUNCATED || strcmp(buf, "1234567") != 0) return 4;
  if (vxc_toupperAsciiTab['q' + 128] != 'Q' || vxc_strIsAllDigits("12a")) return 5;
  if (vxc_ctypeAsciiTab['7' + 128] != (VXC_CTYPE_PRINT | VXC_CTYPE_DIGIT | VXC_CTYPE_XDIGIT))
    return 6;
  return 0;
}
