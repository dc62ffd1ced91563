# What a Linux desktop application installs beside its programs (manual
# pages, bash completion, AppStream metainfo), and the Debian package that
# `cpack -G DEB` makes from the install.

# Manual pages and completion ask the built programs for their --help, so
# their flags are the programs' own. Sanitized builds skip them: they run
# tests, not installs.
find_program(LUMORA_SCDOC scdoc)
find_package(Python3 COMPONENTS Interpreter)
set(_lumora_docs ${CMAKE_BINARY_DIR}/share/doc-build)
set(_lumora_from_help ${CMAKE_SOURCE_DIR}/docs/man/from-help.py)
if(LUMORA_SANITIZE)
  message(STATUS "Manual pages and completion: not built with sanitizers")
elseif(NOT LUMORA_SCDOC OR NOT Python3_Interpreter_FOUND)
  message(WARNING "scdoc or python3 missing (scripts/setup installs them): no manual pages or completion")
else()
  file(MAKE_DIRECTORY ${_lumora_docs})
  set(_lumora_doc_outputs)
  foreach(page lumora lumora-export lumora-json)
    set(_program)
    set(_depends ${CMAKE_SOURCE_DIR}/docs/man/${page}.1.scd ${_lumora_from_help})
    if(TARGET ${page} AND NOT page STREQUAL "lumora-json")
      set(_program --program $<TARGET_FILE:${page}>)
      list(APPEND _depends ${page})
    endif()
    add_custom_command(OUTPUT ${_lumora_docs}/${page}.1.gz
      COMMAND Python3::Interpreter ${_lumora_from_help} man ${_program}
              --scdoc ${LUMORA_SCDOC} --version ${PROJECT_VERSION}
              --source ${CMAKE_SOURCE_DIR}/docs/man/${page}.1.scd --out ${_lumora_docs}/${page}.1.gz
      DEPENDS ${_depends}
      COMMENT "Manual page ${page}(1)"
      VERBATIM)
    list(APPEND _lumora_doc_outputs ${_lumora_docs}/${page}.1.gz)
  endforeach()
  add_custom_command(OUTPUT ${_lumora_docs}/lumora-export.bash
    COMMAND Python3::Interpreter ${_lumora_from_help} completion --program $<TARGET_FILE:lumora-export>
            --template ${CMAKE_SOURCE_DIR}/completions/lumora-export.bash.in --out ${_lumora_docs}/lumora-export.bash
    DEPENDS lumora-export ${_lumora_from_help} ${CMAKE_SOURCE_DIR}/completions/lumora-export.bash.in
    COMMENT "Bash completion for lumora-export"
    VERBATIM)
  list(APPEND _lumora_doc_outputs ${_lumora_docs}/lumora-export.bash)
  add_custom_target(lumora_docs ALL DEPENDS ${_lumora_doc_outputs})

  list(FILTER _lumora_doc_outputs INCLUDE REGEX "\\.1\\.gz$")
  install(FILES ${_lumora_doc_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${_lumora_docs}/lumora-export.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME lumora-export)
endif()

# Debian asks every package for a changelog and a copyright file in its doc
# folder; the changelog compressed as dpkg does it (-n: no name, no time).
set(_lumora_debian ${CMAKE_BINARY_DIR}/share/debian)
configure_file(${CMAKE_SOURCE_DIR}/resources/debian/changelog.in ${_lumora_debian}/changelog @ONLY)
add_custom_command(OUTPUT ${_lumora_debian}/changelog.gz
  COMMAND gzip -9n -c ${_lumora_debian}/changelog > ${_lumora_debian}/changelog.gz
  DEPENDS ${_lumora_debian}/changelog
  COMMENT "Debian changelog")
add_custom_target(lumora_debian_changelog ALL DEPENDS ${_lumora_debian}/changelog.gz)
install(FILES ${_lumora_debian}/changelog.gz ${CMAKE_SOURCE_DIR}/resources/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumora)

configure_file(${CMAKE_SOURCE_DIR}/resources/app.lumora.Lumora.metainfo.xml
  ${CMAKE_BINARY_DIR}/share/metainfo/app.lumora.Lumora.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/share/metainfo/app.lumora.Lumora.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The Debian package (cpack needs dpkg-shlibdeps and file, from dpkg-dev and
# file): its library dependencies come from dpkg-shlibdeps;
# the programs the plug-in starts by path (expect with sftp), the SQLite
# driver the export journal loads by name, and the
# Qt parts loaded at run time are named here, since no linker sees them
# (qt6-image-formats-plugins reads the TIFF and WebP photos the desktop entry
# offers to open).
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VENDOR "Lumora")
set(CPACK_PACKAGE_CONTACT "The Lumora developers <support@lumora.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "photo browser that exports to FTP, SFTP and Facebook")
set(CPACK_PACKAGE_DESCRIPTION "Lumora opens folders of photos as a thumbnail grid and exports\n\
the selected photos with its plug-in to your own FTP or SFTP server, or into a\n\
new album on a Facebook page you manage. lumora-export runs the same exports\n\
from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://lumora.app)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "expect, openssh-client, libqt6sql6-sqlite, qt6-qpa-plugins, qt6-image-formats-plugins, libqt6svg6, libqt6webenginecore6-bin")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
# Our own maintainer scripts, in place of those CPack makes to call ldconfig
# for any library under /usr/lib: ours are private, reached by RPATH.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/resources/debian/postinst ${CMAKE_SOURCE_DIR}/resources/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
