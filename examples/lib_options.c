/* Options: declare them as a list of specs and targets, let the library
 * parse the command line. Try: lib_options -name demo -count 3 -noverbose a b */
#include <stdio.h>

#include <vxc.h>

static const char help_text[] = "usage: <CMD> [-name text] [-count n] [-[no]verbose] file...\n";

int main(int argc, char** argv) {
  char cmd[64];
  vxc_getcmdname(argv[0], cmd, (int)sizeof cmd);

  char name[16] = "unnamed";
  int count = 1;
  int verbose = 1;
  char msg[256];
  int first = vxc_getoptions(argc, argv, 0, msg, (int)sizeof msg, /* */
                             "<HELP>", help_text,                 /* -help, -h, -? */
                             "<VERSION>", (const char*)NULL,      /* -V, -version */
                             "name=s", name, (int)sizeof name,    /* a text, buffer size */
                             "count=i", &count,                   /* an int */
                             "verbose!", &verbose,                /* -verbose, -noverbose */
                             (const char*)NULL);
  if (first < 0) {
    fprintf(stderr, "%s\nType '%s -help' for more information.\n", msg, cmd);
    return 2;
  }
  printf("name=%s count=%d verbose=%d\n", name, count, verbose);
  for (int i = first; i < argc; i++) printf("operand %s\n", argv[i]);
  return 0;
}
