// Entry point of vxpatchinst; the tool itself is vxpatchinst_main().
#include "cli.h"

int main(int argc, char** argv) {
  return vxpatchinst_main(argc, argv);
}
