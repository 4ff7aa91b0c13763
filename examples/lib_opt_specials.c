/* The special specs: help and version words that call the program back
 * (or print and exit), numbers written as options, and the data source
 * name or connection string. Try: lib_opt_specials -20 -2.5 -help -V sales */
#include <stdio.h>

#include <vxc.h>

static void show_help(void) {
  puts("help asked for");
}
static void show_version(void) {
  puts("version asked for");
}

int main(int argc, char** argv) {
  int number = 0;
  double real = 0;
  char dsn[32] = "";
  char connstr[128] = "";
  char msg[256];
  int first = vxc_getoptions(argc, argv, 0, msg, (int)sizeof msg, /* */
                             "<HELPFUNC>", show_help,             /* -help, -h, -? */
                             "<VERSFUNC>", show_version,          /* -V, -version */
                             "<INTEGER>", &number,                /* -20 */
                             "<REAL>", &real,                     /* -2.5 */
                             "<DSN>", dsn, (int)sizeof dsn,       /* -dsn NAME, or NAME */
                             "<CONNSTR>", connstr, (int)sizeof connstr, (const char*)NULL);
  if (first < 0) {
    fprintf(stderr, "%s\n", msg);
    return 2;
  }
  printf("number %d, real %g, dsn '%s', connstr '%s', first operand %d of %d\n", number, real, dsn,
         connstr, first, argc);

  /* <HELP> and <VERSION> print; with VXC_OPT_NO_EXIT the call returns
   * instead of ending the process. <CMD> is the command name. */
  char path[] = "/opt/vx/bin/reportCmd", help[] = "-?", version[] = "--version";
  char* words[] = {path, help, version, NULL};
  vxc_getoptions(3, words, VXC_OPT_NO_EXIT, msg, (int)sizeof msg, /* */
                 "<HELP>", "usage: <CMD> [-dsn name]\n", "<VERSION>", (const char*)NULL,
                 (const char*)NULL);
  return 0;
}
