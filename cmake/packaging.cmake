# What `cmake --install` puts in place, and the Debian package CPack makes of it
# (`cpack -G DEB` in the build directory; scripts/package.sh does the whole build).

include(GNUInstallDirs)

install(TARGETS sqlsift sqlsift-all RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages and the changelog go in gzipped as Debian wants them: best compression, and no name
# or time stamp in the gzip header, so that the same tree gives the same bytes.
set(SQLSIFT_GZ_DIR ${CMAKE_BINARY_DIR}/gz)
configure_file(packaging/changelog.in ${SQLSIFT_GZ_DIR}/changelog @ONLY)
set(SQLSIFT_GZ_FILES)
foreach(source man/sqlsift.1 man/sqlsift-all.1 ${SQLSIFT_GZ_DIR}/changelog)
  get_filename_component(name ${source} NAME)
  get_filename_component(input ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  add_custom_command(OUTPUT ${SQLSIFT_GZ_DIR}/${name}.gz
                     COMMAND gzip -9 -n -c ${input} > ${SQLSIFT_GZ_DIR}/${name}.gz
                     DEPENDS ${input} VERBATIM)
  list(APPEND SQLSIFT_GZ_FILES ${SQLSIFT_GZ_DIR}/${name}.gz)
endforeach()
add_custom_target(sqlsift_gzipped ALL DEPENDS ${SQLSIFT_GZ_FILES})

install(FILES ${SQLSIFT_GZ_DIR}/sqlsift.1.gz ${SQLSIFT_GZ_DIR}/sqlsift-all.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md packaging/copyright ${SQLSIFT_GZ_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/sqlsift)
install(FILES packaging/sqlsift-alerts.yml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/sqlsift/examples)

# The nightly timer: the units, their script and its settings file. Their paths are fixed (the
# service runs /usr/lib/sqlsift/sqlsift-all-nightly), so they are installed only under the
# prefix /usr, which the package has (scripts/package.sh configures it); an install into
# /usr/local leaves /etc and /lib alone.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  install(FILES packaging/sqlsift-all.service packaging/sqlsift-all.timer
          DESTINATION /lib/systemd/system)
  install(PROGRAMS packaging/sqlsift-all-nightly DESTINATION lib/sqlsift)
  install(FILES packaging/sqlsift-all.default DESTINATION /etc/default RENAME sqlsift-all)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sqlsift)
set(CPACK_PACKAGE_VENDOR "sqlsift maintainers")
set(CPACK_PACKAGE_CONTACT "sqlsift maintainers <maintainers@users.noreply.c-seed-69d1dc94.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "scan MySQL/MariaDB databases for traces of web malware")
# The extended description, in lines of less than 80 characters as Debian wants them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "sqlsift logs in to a MySQL or MariaDB server, reads every row of every base"
  "table with text columns and matches the stored values against 17 built-in"
  "patterns for the traces web malware leaves in databases: PHP code-execution"
  "calls and payload decoders, long base64 runs, hex escapes, script tags,"
  "hidden iframes, javascript: links, inline event handlers and comments that"
  "name web shells. It reports each match with a risk level, as text or JSON."
  "."
  "sqlsift-all scans every schema of a server, several at once on connections"
  "of their own, and writes one JSON report per schema and a summary."
  "Both commands only read.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # sqlsift_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends from dpkg-shlibdeps, not by hand
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
# The settings file a conffile, and the maintainer scripts of the units (never enabled by them).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/conffiles ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/prerm ${CMAKE_CURRENT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
