/* Instance information: read a record, derive a configuration path, and
 * look an instance up in the machine's registry file. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vxc.h>

/* A record area as vxpatchinst writes it: six texts, each ended by a NUL.
 * A product program has its own record in its placeholder block instead. */
static const char record[VXC_RECORD_AREA_SIZE] =
    "inst1\0"
    "7100\0"
    "dba\0"
    "/opt/inst1\0"
    "/opt/inst1/info\0"
    "Y";

static int show_registry_entry(const char* registry) {
  setenv("VX_INSTANCE_INFO", registry, 1);
  InstanceRegistryEntry entry;
  char msg[256];
  if (vxc_get_inst_info_by_name("inst1", &entry, msg, (int)sizeof msg) != 0) {
    fprintf(stderr, "lookup failed: %s\n", msg);
    vxc_inst_info_by_name_free(&entry); /* also after a failed lookup by name */
    return 1;
  }
  printf("registry: %s on port %d, installed in %s\n", entry.instance_name, entry.daemon_port,
         entry.install_dir);
  vxc_inst_info_by_name_free(&entry); /* the strings belong to the entry */
  return 0;
}

int main(void) {
  /* The parsed view points into the record: nothing to release. */
  InstanceInfo info;
  if (vxc_get_instance_info(record, &info, 0) != 0) {
    fputs("no valid instance record\n", stderr);
    return 1;
  }
  printf("instance %s, port %d, admin %s, access control %s\n", info.instance_name,
         info.daemon_port, info.admin_name, info.access_ctl ? "on" : "off");

  /* Paths under the daemon home; 1 means a fallback or a cut path. */
  char path[256];
  if (vxc_get_sys_odbc_ini(record, path, (int)sizeof path, 0) == 0) printf("%s\n", path);
  /* Any file of the daemon home, which a variable of its own may redirect. */
  if (vxc_get_path(record, "VX_AUDIT_INI", "audit.ini", path, (int)sizeof path, 1) == 0)
    printf("%s\n", path);
  /* The daemon's socket lies in the instance home; 66 is the socket's number. */
  if (vxc_get_unix_domain_sockname(record, path, (int)sizeof path, 0, 66) == 0)
    printf("%s\n", path);

  /* With apply_env, VX_PORT and the home variables override the record. */
  int port = 0;
  setenv("VX_PORT", "7200", 1);
  if (vxc_get_daemon_port(record, &port, 1) == 0) printf("port with VX_PORT set: %d\n", port);

  /* The registry file lists every instance of the machine. */
  char registry[256];
  vxc_CopyResult r;
  int fd = -1;
  int err = 0;
  if (vxc_TempFile(NULL, "vx_registry", registry, (int)sizeof registry, &fd, &r, &err, 2) == NULL)
    return 1;
  FILE* out = fdopen(fd, "w");
  if (out == NULL) return 1;
  fputs(
      "[ inst1 ]\nInstallDir=/opt/inst1\nInstanceAdministrator=dba\n"
      "DaemonHome=/opt/inst1/info\nVX_PORT=7100\n",
      out);
  fclose(out);
  int rc = show_registry_entry(registry);
  unlink(registry);
  return rc;
}
