/* Options from a string: the library splits it into words, parses them and
 * hands the word vector back; the caller releases it. */
#include <stdio.h>

#include <vxc.h>

int main(void) {
  int port = 0;
  char home[64] = "";
  int count = 0;
  char** words = NULL;
  char msg[256];
  int first = vxc_strgetoptions(
      "-port 7100 -home '/opt/inst 1' inst1", "demo", &count, &words, 0, msg, (int)sizeof msg, /* */
      "port=i", &port, "home=s", home, (int)sizeof home, (const char*)NULL);
  if (first < 0) {
    fprintf(stderr, "%s\n", msg);
    vxc_strgetoptions_free(words);
    return 1;
  }
  printf("port %d, home '%s'\n", port, home);
  for (int i = first; i < count; i++) printf("operand %s\n", words[i]);
  vxc_strgetoptions_free(words); /* the operands point into it */
  return 0;
}
