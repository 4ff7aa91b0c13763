/* Callback options: kind 't' asks the program to accept or reject each
 * value, kind 'Z' only hands the value over. Try:
 * lib_opt_callbacks -level 3 -define HOST=db1 -define=PORT=7100 */
#include <stdio.h>
#include <stdlib.h>

#include <vxc.h>

/* Kind 't': non-zero accepts the value, 0 rejects it; a rejection leaves
 * its reason in msg. user_data is the pointer given after the callback. */
static int check_level(const char* option, const char* value, void* user_data, char* msg,
                       int msg_size) {
  char* end = NULL;
  long level = strtol(value, &end, 10);
  if (*value == '\0' || *end != '\0' || level < 0 || level > 9) {
    snprintf(msg, (size_t)msg_size, "%s must be a digit from 0 to 9, not '%s'", option, value);
    return 0;
  }
  *(int*)user_data = (int)level;
  return 1;
}

/* Kind 'Z': called with the option as written and its value. */
static void define(const char* option, const char* value) {
  printf("define (as -%s): %s\n", option, value);
}

static int parse(int argc, char** argv, int* level) {
  char msg[256];
  int first =
      vxc_getoptions(argc, argv, 0, msg, (int)sizeof msg, /* */
                     "level=t", check_level, (void*)level, "define=Z", define, (const char*)NULL);
  if (first < 0) printf("refused: %s\n", msg);
  return first;
}

int main(int argc, char** argv) {
  int level = 0;
  if (parse(argc, argv, &level) < 0) return 2;
  printf("level %d\n", level);

  char prog[] = "demo", opt[] = "-level", value[] = "12";
  char* words[] = {prog, opt, value, NULL};
  parse(3, words, &level);
  return 0;
}
