# Run while installing: writes the files that name installed paths for the prefix
# installed to, and installs them (DESTDIR is honoured by file(INSTALL)).
foreach(dir BINDIR PRIVATE_DIR)
  if(IS_ABSOLUTE "${QZIP_${dir}}")
    set(QZIP_INSTALLED_${dir} "${QZIP_${dir}}")
  else()
    set(QZIP_INSTALLED_${dir} "${CMAKE_INSTALL_PREFIX}/${QZIP_${dir}}")
  endif()
endforeach()
set(QZIP_INSTALLED_PRIVATEDIR "${QZIP_INSTALLED_PRIVATE_DIR}")

# As Debian compresses documents: -n keeps the time stamp out, so builds are alike.
function(gzip_file source target what)
  execute_process(COMMAND gzip -9 -n -c "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE gzipped)
  if(NOT gzipped EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${what}")
  endif()
endfunction()

# One work folder per destination: two installs from one build may run at once.
string(MD5 key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(work "${QZIP_WORK_DIR}/${key}")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/applications" "${work}/servicemenus" "${work}/man1")

foreach(entry quillane-zip-test quillane-zip-delete)
  configure_file("${QZIP_DIST_DIR}/${entry}.desktop.in" "${work}/applications/${entry}.desktop" @ONLY)
endforeach()
configure_file("${QZIP_DIST_DIR}/quillane-zip-servicemenu.desktop.in"
  "${work}/servicemenus/quillane-zip-test.desktop" @ONLY)
configure_file("${QZIP_DIST_DIR}/qzip.1.in" "${work}/qzip.1" @ONLY)
# The software centre's page: its web address and the screenshots kept there, only
# where the build names one.
set(QZIP_WEB_ELEMENTS "")
if(QZIP_HOMEPAGE)
  string(APPEND QZIP_WEB_ELEMENTS "\n  <url type=\"homepage\">${QZIP_HOMEPAGE}</url>\n  <screenshots>")
  set(default " type=\"default\"")
  foreach(shot "QuillaneZipTest;qZipTest testing archives" "QuillaneZipDelete;qZipDelete deleting entries")
    list(GET shot 0 picture)
    list(GET shot 1 caption)
    string(APPEND QZIP_WEB_ELEMENTS "\n    <screenshot${default}>\n      <caption>${caption}</caption>"
      "\n      <image>${QZIP_HOMEPAGE}/docs/${picture}.png</image>\n    </screenshot>")
    set(default "")
  endforeach()
  string(APPEND QZIP_WEB_ELEMENTS "\n  </screenshots>")
endif()
configure_file("${QZIP_DIST_DIR}/org.quillane.qzip.metainfo.xml.in" "${work}/org.quillane.qzip.metainfo.xml" @ONLY)
gzip_file("${work}/qzip.1" "${work}/man1/qzip.1.gz" "the manual page")

file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QZIP_DATADIR}/applications" TYPE FILE
  FILES "${work}/applications/quillane-zip-test.desktop" "${work}/applications/quillane-zip-delete.desktop")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QZIP_DATADIR}/kio/servicemenus" TYPE FILE
  FILES "${work}/servicemenus/quillane-zip-test.desktop")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QZIP_DATADIR}/metainfo" TYPE FILE
  FILES "${work}/org.quillane.qzip.metainfo.xml")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QZIP_MANDIR}/man1" TYPE FILE
  FILES "${work}/man1/qzip.1.gz")
# The package's documents, as Debian keeps them: the copyright file and the changelog.
configure_file("${QZIP_DIST_DIR}/changelog.in" "${work}/changelog" @ONLY)
gzip_file("${work}/changelog" "${work}/changelog.gz" "the changelog")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${QZIP_DOCDIR}" TYPE FILE
  FILES "${QZIP_DIST_DIR}/copyright" "${work}/changelog.gz")
file(REMOVE_RECURSE "${work}")
