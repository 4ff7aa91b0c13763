// Entry point of vxpatchinst; the tool itself is vxpatchinst_main().
#include "vxpatchinst/cli.h"

int main(int argc, char** argv) {
  return vxpatchinst_main(argc, argv);
}
