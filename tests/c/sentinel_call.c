/* Calls of the option functions whose spec list ends with a null pointer.
 * Built by sentinel_check.sh with END_LIST set to the list's end: the
 * terminator compiles cleanly, a missing one or a plain 0 must warn. */
#include "vxc.h"

int parse(int argc, char** argv) {
  int port = 0;
  char msg[64];
  int count = 0;
  char** words = 0;
  int a = vxc_getoptions(argc, argv, 0, msg, (int)sizeof msg, "port=i", &port END_LIST);
  int b = vxc_strgetoptions("-port 1", "t", &count, &words, 0, msg, (int)sizeof msg, "port=i",
                            &port END_LIST);
  vxc_strgetoptions_free(words);
  words = 0;
  int c =
      vxc_filegetoptions("args", &count, &words, 0, msg, (int)sizeof msg, "port=i", &port END_LIST);
  vxc_filegetoptions_free(words);
  return a + b + c;
}
