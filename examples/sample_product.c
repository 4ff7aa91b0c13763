/*
 * A sample product program: it carries the placeholder block and, at run
 * time, reads the instance record that vxpatchinst wrote into it.
 *
 * Built with VXSAMPLE_WITH_PART (as vxsample2) it also links the library
 * part in sample_part.c, which carries a block of its own, and prints the
 * part's record after the program's.
 */
#include <stdio.h>

#include "vxc.h"
#include "vxc_placeholder.h"
#ifdef VXSAMPLE_WITH_PART
#include "sample_part.h"
#endif

/* The literal is longer than C99 asks compilers to accept; ours do. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverlength-strings"
static const char placeholder_block[] = VXC_PLACEHOLDER_TEXT;
#pragma GCC diagnostic pop

/* Prints the program's own record; 0, or 1 when none is installed. */
static int print_own_record(void) {
  /* Hide the block from the optimiser: its bytes are what the file holds
   * at run time, not what the compiler saw. */
  const char* record = placeholder_block;
  __asm__ volatile("" : "+r"(record));

  InstanceInfo info;
  if (vxc_get_instance_info(record, &info, 1) != 0) {
    fprintf(stderr, "vxsample: no instance record installed in this program\n");
    return 1;
  }
  printf("vxsample belongs to instance '%s'\n", info.instance_name);
  printf("  daemon port     %d\n", info.daemon_port);
  printf("  administrator   '%s'\n", info.admin_name);
  printf("  instance home   '%s'\n", info.instance_home);
  printf("  daemon home     '%s'\n", info.daemon_home);
  printf("  access control  %s\n", info.access_ctl ? "on" : "off");
  return 0;
}

int main(void) {
  int failed = print_own_record();
#ifdef VXSAMPLE_WITH_PART
  /* The part reports on its own block, whatever the program's holds. */
  failed |= vxsample_part_print();
#endif
  return failed;
}
