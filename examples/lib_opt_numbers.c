/* Numeric options: one kind letter per C type, each converted whole, with
 * the base taken from the text (0x hexadecimal, leading 0 octal). Try:
 * lib_opt_numbers -port 0x1bbc -offset -5 -mask -1 -size 4000000000
 *                 -total 9007199254740993 -id 0xffffffffffffffff -ratio 2.5e-1 */
#include <stdio.h>

#include <vxc.h>

int main(int argc, char** argv) {
  int port = 0;              /* "=i" int, 32-bit range */
  long offset = 0;           /* "=l" long */
  unsigned int mask = 0;     /* "=u" unsigned int; -1 wraps around */
  unsigned long size = 0;    /* "=p" unsigned long */
  long long total = 0;       /* "=n" long long */
  unsigned long long id = 0; /* "=x" unsigned long long */
  double ratio = 0;          /* "=d" double */
  char msg[256];
  int first = vxc_getoptions(argc, argv, 0, msg, (int)sizeof msg, /* */
                             "port=i", &port, "offset=l", &offset, "mask=u", &mask, "size=p", &size,
                             "total=n", &total, "id=x", &id, "ratio=d", &ratio, (const char*)NULL);
  if (first < 0) {
    fprintf(stderr, "%s\n", msg);
    return 2;
  }
  printf("port %d, offset %ld, mask %u, size %lu\n", port, offset, mask, size);
  printf("total %lld, id %llu, ratio %g\n", total, id, ratio);

  /* A value that is not one whole number within the kind's range is
   * refused. These messages end in a newline of their own, so two of them
   * leave an empty line between them. */
  char prog[] = "demo", big[] = "-port=2147483648", bad[] = "-ratio=1.5x";
  char* words[] = {prog, big, bad, NULL};
  if (vxc_getoptions(3, words, 0, msg, (int)sizeof msg, "port=i", &port, "ratio=d", &ratio,
                     (const char*)NULL) < 0)
    printf("refused:\n%s", msg);
  return 0;
}
