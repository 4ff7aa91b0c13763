/* Options with several values: arrays of ints, doubles and strings, and a
 * text followed by a number. Each array kind takes the array, its capacity
 * and a pointer to the element count. Try:
 * lib_opt_arrays -ports 7100 0x1bbd -include /opt/a /opt/b -weights 0.5 1e3
 *                -ports 7200 -limit files 64 -- rest */
#include <stdio.h>
#include <stdlib.h>

#include <vxc.h>

int main(int argc, char** argv) {
  int ports[4];
  int n_ports = 0;
  double weights[2];
  int n_weights = 0;
  char* includes[8];
  int n_includes = 0;
  char limit_name[16] = "";
  int limit_value = 0;
  char msg[256];
  int first = vxc_getoptions(argc, argv, 0, msg, (int)sizeof msg,   /* */
                             "ports=I", ports, 4, &n_ports,         /* ints */
                             "weights=D", weights, 2, &n_weights,   /* doubles */
                             "include=S", includes, 8, &n_includes, /* heap copies */
                             "limit=z", limit_name, (int)sizeof limit_name, &limit_value,
                             (const char*)NULL);
  if (first < 0) fprintf(stderr, "%s\n", msg);
  for (int i = 0; i < n_ports; i++) printf("port %d\n", ports[i]);
  for (int i = 0; i < n_weights; i++) printf("weight %g\n", weights[i]);
  for (int i = 0; i < n_includes; i++) {
    printf("include %s\n", includes[i]);
    free(includes[i]); /* the copies are the program's */
  }
  printf("limit %s = %d\n", limit_name, limit_value);
  if (first < 0) return 2;
  for (int i = first; i < argc; i++) printf("operand %s\n", argv[i]);
  return 0;
}
