/*
 * A sample product program: it carries the placeholder block and, at run
 * time, reads the instance record that vxpatchinst wrote into it.
 */
#include <stdio.h>

#include "vxc.h"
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
