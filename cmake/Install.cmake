# Where an install puts things (GNUInstallDirs): qzip on PATH, everything else
# together in one private program folder that is not on PATH.
set(QZIP_PRIVATE_DIR ${CMAKE_INSTALL_LIBEXECDIR}/quillane-zip)
if(IS_ABSOLUTE "${QZIP_PRIVATE_DIR}")
  set(QZIP_PRIVATE_FULL_DIR ${QZIP_PRIVATE_DIR})
else()
  set(QZIP_PRIVATE_FULL_DIR ${CMAKE_INSTALL_PREFIX}/${QZIP_PRIVATE_DIR})
endif()

# The private folder as seen from the launcher's own folder, so that an install
# into any prefix (or a staged one, run where it was staged) finds its tools.
set(_qzip_rel_base ${CMAKE_INSTALL_FULL_BINDIR})
cmake_path(RELATIVE_PATH QZIP_PRIVATE_FULL_DIR BASE_DIRECTORY "${_qzip_rel_base}"
  OUTPUT_VARIABLE QZIP_TOOLS_RELDIR)
cmake_path(NORMAL_PATH QZIP_TOOLS_RELDIR)
string(REGEX REPLACE "/$" "" QZIP_TOOLS_RELDIR "${QZIP_TOOLS_RELDIR}")
unset(_qzip_rel_base)

# And back: the launcher's folder as seen from the private folder, for the
# programs there that start qzip.
cmake_path(RELATIVE_PATH CMAKE_INSTALL_FULL_BINDIR BASE_DIRECTORY "${QZIP_PRIVATE_FULL_DIR}"
  OUTPUT_VARIABLE QZIP_BIN_RELDIR)
cmake_path(NORMAL_PATH QZIP_BIN_RELDIR)
string(REGEX REPLACE "/$" "" QZIP_BIN_RELDIR "${QZIP_BIN_RELDIR}")
