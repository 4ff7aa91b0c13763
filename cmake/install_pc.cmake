# Runs at install time: writes vxcommon.pc for the prefix being installed to
# (cmake --install --prefix, or a package's staging install), so the file
# names the prefix the library really lands under.
# In: VXC_PC_TEMPLATE, VXC_PC_WORKDIR, VXC_LIBRARY_DESCRIPTION, PROJECT_VERSION,
#     CMAKE_INSTALL_LIBDIR, CMAKE_INSTALL_INCLUDEDIR.
set(VXC_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
# One work file per destination, so installs to different prefixes from one
# build tree do not share it.
string(MD5 vxc_pc_tag "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(vxc_pc_file "${VXC_PC_WORKDIR}/${vxc_pc_tag}/vxcommon.pc")
configure_file("${VXC_PC_TEMPLATE}" "${vxc_pc_file}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig" TYPE FILE
     FILES "${vxc_pc_file}")
