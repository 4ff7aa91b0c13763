/*
 * The sample product program built a second way: besides its own block it
 * links the library part in sample_part.c, which carries a block of its
 * own. It prints the program's record, then the part's.
 */
#include "sample_part.h"
#include "vxc_placeholder.h"

/* The literal is longer than C99 asks compilers to accept; ours do. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverlength-strings"
static const char placeholder_block[] = VXC_PLACEHOLDER_TEXT;
#pragma GCC diagnostic pop

int main(void) {
  /* Hide the block from the optimiser: its bytes are what the file holds
   * at run time, not what the compiler saw. */
  const char* record = placeholder_block;
  __asm__ volatile("" : "+r"(record));

  int failed = vxsample_print_record("vxsample2", "program", record);
  /* The part reports on its own block, whatever the program's holds. */
  failed |= vxsample_part_print();
  return failed;
}
