# Debian package of the tool and the library: `cpack -G DEB` in a build tree.
# Everything that `cmake --install` lays out goes in, under /usr.
set(CPACK_PACKAGE_NAME vxpatchinst)
# The release as the version banner shows it (five numbers; the CMake
# project version stops at four).
set(CPACK_PACKAGE_VERSION 7.0.5.2.0)
set(CPACK_PACKAGE_VENDOR Vorlaxen)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "instance record patcher for Vorlaxen product files, and the vxcommon library")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vxpatchinst writes, shows and modifies the instance record embedded in
the program files of a Vorlaxen product installation, keeping backups of
every file it changes. It is run by the product's installer tools.
.
The package also holds vxcommon, the product's common C library (static
library, C header, pkg-config and CMake package files): command-line
options, the embedded instance record, and bounded string, path and
directory functions.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vorlaxen packaging <packaging@vorlaxen.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# dpkg-shlibdeps works out the libraries the tool needs; without it (no
# dpkg-dev) name them, as a C program linking the static library needs the
# C++ runtime as well.
find_program(VXC_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(VXC_FILE_CMD file)
if(VXC_DPKG_SHLIBDEPS AND VXC_FILE_CMD)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1, libstdc++6 (>= 12)")
endif()
# Building against the static library needs the C++ runtime's development
# files and pkg-config; suggest rather than require them, the tool does not.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pkg-config, libstdc++-12-dev")

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
