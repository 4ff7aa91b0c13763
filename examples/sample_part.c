/*
 * The library part of the second sample program. Its block is an object of
 * its own, apart from the program's: a named array, not a string literal
 * that the linker could share with an identical one.
 */
#include "sample_part.h"

#include <stdio.h>

#include "vxc.h"
#include "vxc_placeholder.h"

/* The literal is longer than C99 asks compilers to accept; ours do. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverlength-strings"
static const char part_block[] = VXC_PLACEHOLDER_TEXT;
#pragma GCC diagnostic pop

int vxsample_print_record(const char* who, const char* what, const char* record) {
  InstanceInfo info;
  if (vxc_get_instance_info(record, &info, 1) != 0) {
    fprintf(stderr, "%s: no instance record installed in this %s\n", who, what);
    return 1;
  }
  printf("%s belongs to instance '%s'\n", who, info.instance_name);
  printf("  daemon port     %d\n", info.daemon_port);
  printf("  administrator   '%s'\n", info.admin_name);
  printf("  instance home   '%s'\n", info.instance_home);
  printf("  daemon home     '%s'\n", info.daemon_home);
  printf("  access control  %s\n", info.access_ctl ? "on" : "off");
  return 0;
}

int vxsample_part_print(void) {
  /* The bytes are what the file holds at run time, not what the compiler
   * saw. */
  const char* record = part_block;
  __asm__ volatile("" : "+r"(record));
  return vxsample_print_record("vxsample_part", "part", record);
}
