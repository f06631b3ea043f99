# Installation: the layout of the build tree under a prefix.
#   bin/                      kezsh, kezwish, compress
#   lib/kez3.0/               the halves' shared libraries, the modules of
#                             their formats, their pkgIndex.tcl and the
#                             script library
#   lib/<package>/            each separately loadable package with its index
#   lib/libkezstub3.0.a       stub binding and static initialisation
#   lib/kezConfig.sh, lib/pkgconfig/kez.pc, include/kez/
# "cmake --install <build> --prefix DIR" may name another prefix than the
# one configured: the programs and packages find their library relative to
# where they lie, and the two configuration files are written at install
# time for the prefix installed to.

set(KEZ_INSTALL_PKG_DIR ${CMAKE_INSTALL_LIBDIR}/kez3.0)

install(TARGETS kezsh kezwish compress RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The Tk half finds the Tcl half beside itself.
set_target_properties(kez_tk PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS kez_tcl kez_tk kez_tclpkgs kez_tkpkgs LIBRARY DESTINATION ${KEZ_INSTALL_PKG_DIR})
install(FILES ${KEZ_PKG_DIR}/pkgIndex.tcl DESTINATION ${KEZ_INSTALL_PKG_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/library/ DESTINATION ${KEZ_INSTALL_PKG_DIR}
  PATTERN .gitignore EXCLUDE)

foreach(name ico text)
  install(TARGETS kez_pict${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kez_picture_${name})
  install(FILES ${CMAKE_BINARY_DIR}/lib/kez_picture_${name}/pkgIndex.tcl
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/kez_picture_${name})
endforeach()

install(TARGETS Talvenor LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/Talvenor)
install(FILES ${CMAKE_BINARY_DIR}/lib/Talvenor/pkgIndex.tcl
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/Talvenor)
install(TARGETS TalvenorGUI LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/TalvenorGUI)
install(DIRECTORY ${CMAKE_BINARY_DIR}/lib/TalvenorGUI/
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/TalvenorGUI FILES_MATCHING PATTERN *.tcl)
install(TARGETS shape LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/shape0.4)
install(FILES ${CMAKE_BINARY_DIR}/lib/shape0.4/pkgIndex.tcl
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/shape0.4)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kez
  FILES_MATCHING PATTERN *.h)
install(TARGETS kez_stub ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})

# What an extension compiles and links with: our headers need Tcl's and
# Tk's, and the stub binding calls Tcl through Tcl's stub library.
set(KEZ_CONFIG_TCL_INCLUDES ${TCL_INCLUDE_PATH} ${TK_INCLUDE_PATH})
list(REMOVE_DUPLICATES KEZ_CONFIG_TCL_INCLUDES)
list(TRANSFORM KEZ_CONFIG_TCL_INCLUDES PREPEND -I)
list(JOIN KEZ_CONFIG_TCL_INCLUDES " " KEZ_CONFIG_TCL_INCLUDES)
set(KEZ_CONFIG_STUB_LIBS "${TK_STUB_LIBRARY} ${TCL_STUB_LIBRARY}")
configure_file(${CMAKE_SOURCE_DIR}/scripts/install-config.cmake.in
  ${CMAKE_BINARY_DIR}/install-config.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/install-config.cmake)
