/* The registry file: look instances up by name and by daemon home. The
 * header "[inst3]" lacks its blanks, so it is no header: by name it ends
 * the entry before it, by daemon home its lines join that entry.
 * Try: lib_registry examples/instance_info.txt */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>

#include <vxc.h>

static void by_name(const char* name) {
  InstanceRegistryEntry e;
  char msg[256];
  if (vxc_get_inst_info_by_name(name, &e, msg, (int)sizeof msg) == 0)
    printf("by name %s: port %d, installed in %s\n", name, e.daemon_port, e.install_dir);
  else
    printf("by name %s: %s\n", name, msg);
  vxc_inst_info_by_name_free(&e); /* after a failed lookup by name too */
}

static void by_daemon_home(const char* home) {
  InstanceRegistryEntry e;
  char msg[256];
  if (vxc_get_inst_info_by_daemon_home(home, &e, msg, (int)sizeof msg) == 0) {
    printf("by daemon home %s: %s, port %d\n", home, e.instance_name, e.daemon_port);
    vxc_inst_info_by_name_free(&e);
  } else {
    printf("by daemon home %s: %s\n", home, msg); /* e is already released */
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: lib_registry REGISTRY_FILE\n");
    return 2;
  }
  setenv("VX_INSTANCE_INFO", argv[1], 1);
  by_name("inst2");
  by_name("inst3");
  by_daemon_home("/usr/bin/..");
  by_daemon_home("/var");
  return 0;
}
