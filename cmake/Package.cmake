# What an install puts where, and the Debian package made from it.
#
#   bin/qzip                                   the launcher, on PATH
#   libexec/quillane-zip/                      the tools, their engine, test.avi, the dialog
#   share/man/man1/qzip.1.gz                   the manual page
#   share/applications/                        "Test zip archives", "Delete entries…"
#   share/kio/servicemenus/                    Dolphin's "Test archives"
#   share/icons/hicolor/{scalable,32x32}/apps/ the program icon
#   share/bash-completion/completions/qzip     completion
#   share/doc/quillane-zip/                    copyright, changelog.gz
#
# The desktop entries and the manual page name installed paths, so they are written
# when installing, for the prefix installed to (cmake --install --prefix, cpack).

set(QZIP_DIST_DIR ${PROJECT_SOURCE_DIR}/dist)

install(TARGETS qzip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS qZipDelete qZipTest qZipDeleteDialog RUNTIME DESTINATION ${QZIP_PRIVATE_DIR})
# Loaded with dlopen by path, never linked: no symlinks, and not executable.
install(TARGETS kzip kunzip LIBRARY DESTINATION ${QZIP_PRIVATE_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${QZIP_TEST_AVI} DESTINATION ${QZIP_PRIVATE_DIR})

configure_file(${QZIP_DIST_DIR}/qzip.bash-completion.in ${PROJECT_BINARY_DIR}/dist/qzip @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dist/qzip DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${QZIP_DIST_DIR}/quillane-zip.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The window's own 32 x 32 icon, the same picture, for the theme's fixed size.
add_executable(xpmtopng ${QZIP_DIST_DIR}/xpmtopng.cpp)
target_link_libraries(xpmtopng PRIVATE Qt6::Gui)
set_target_properties(xpmtopng PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/dist)
set(QZIP_ICON_PNG ${PROJECT_BINARY_DIR}/dist/quillane-zip.png)
add_custom_command(OUTPUT ${QZIP_ICON_PNG}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:xpmtopng>
    ${PROJECT_SOURCE_DIR}/art/xpm/icon.xpm ${QZIP_ICON_PNG}
  DEPENDS xpmtopng ${PROJECT_SOURCE_DIR}/art/xpm/icon.xpm
  COMMENT "Drawing the 32 x 32 icon")
add_custom_target(qzip_icon_png ALL DEPENDS ${QZIP_ICON_PNG})
install(FILES ${QZIP_ICON_PNG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)

# Who answers for the package: its Maintainer field and the changelog's signature.
set(QZIP_MAINTAINER "Quillane Zip developers <zip@quillane.org>" CACHE STRING
  "The Debian package's maintainer, as Name <address>")
# The project's web address: the software centre's link, and where it finds the
# screenshots (docs/QuillaneZipTest.png, docs/QuillaneZipDelete.png). Empty: neither.
set(QZIP_HOMEPAGE "" CACHE STRING "The project's web address (https://...), or empty")

install(CODE "
  set(QZIP_VERSION \"${PROJECT_VERSION}\")
  set(QZIP_MAINTAINER \"${QZIP_MAINTAINER}\")
  set(QZIP_HOMEPAGE \"${QZIP_HOMEPAGE}\")
  set(QZIP_DIST_DIR \"${QZIP_DIST_DIR}\")
  set(QZIP_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(QZIP_PRIVATE_DIR \"${QZIP_PRIVATE_DIR}\")
  set(QZIP_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
  set(QZIP_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(QZIP_DOCDIR \"${CMAKE_INSTALL_DATADIR}/doc/quillane-zip\")
  set(QZIP_WORK_DIR \"${PROJECT_BINARY_DIR}/dist/installing\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallDist.cmake\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillane-zip)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tools that test zip archives and delete entries from them")
set(CPACK_PACKAGE_DESCRIPTION "Two small desktop programs that test zip archives and delete
entries from them behind a progress window, the qzip command that starts them,
and file manager entries for them. The archive engine checks every entry's
sizes and CRC, and a delete never leaves an archive half-done.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QZIP_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's Wayland platform is a plugin, not a library the programs link: without it a
# Wayland session that has no XWayland could open no window at all.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
