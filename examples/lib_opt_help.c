/* Telling that help was asked for without leaving the process: with
 * VXC_OPT_NO_EXIT the result of <HELP> does not show it, so declare
 * <HELPFUNC> and let the function print the text and note the request.
 * Try: lib_opt_help -v -help */
#include <stdio.h>

#include <vxc.h>

static const char help_text[] = "usage: <CMD> [-v] file...\n";
static char cmd[64];
static int help_given; /* set by show_help, inside the call */

static void show_help(void) {
  vxc_dump_help(stdout, cmd, help_text); /* <CMD> becomes the command name */
  help_given = 1;
}

int main(int argc, char** argv) {
  vxc_getcmdname(argv[0], cmd, (int)sizeof cmd);
  int verbose = 0;
  char msg[256];
  int first = vxc_getoptions(argc, argv, 0, msg, (int)sizeof msg, /* */
                             "<HELPFUNC>", show_help, "v", &verbose, (const char*)NULL);
  if (first < 0) {
    fprintf(stderr, "%s\n", msg);
    return 2;
  }
  if (help_given) return 0; /* help printed: do nothing else */
  printf("verbose %d, %d operand(s)\n", verbose, argc - first);
  return 0;
}
