// Entry point of vxmodinstall; the program itself is vxmodinstall_main().
#include "vxmodinstall/vxmodinstall.h"

int main(int argc, char** argv) {
  return vxmodinstall_main(argc, argv);
}
