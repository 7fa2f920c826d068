# What `cmake --install` puts where. On Linux the layout that the Debian package installs (packaging/debian)
# and the RPM package repeats (packaging/rpm); in the Windows cross build the zip holding PELKWARDT.EXE that
# `cpack` builds. scripts/package.sh builds all three packages.
include(GNUInstallDirs)

if(WIN32)
  # Flat, as it is unpacked on Windows: PELKWARDT.EXE beside its README.
  install(TARGETS pelkwardt RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  set(CPACK_PACKAGE_NAME pelkwardt)
  set(CPACK_PACKAGE_VENDOR VELMORA)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "pelkwardt-${PROJECT_VERSION}-win64")
  set(CPACK_STRIP_FILES ON)
  include(CPack)
else()
  install(TARGETS pelkwardt RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/pelkwardt.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # A cron line is active as soon as it lies in /etc/cron.d, so it ships as an example only. The systemd
  # units are templates: nothing runs until an instance's timer is enabled (see their comments).
  install(FILES contrib/pelkwardt.cron DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(FILES contrib/pelkwardt@.service contrib/pelkwardt@.timer DESTINATION lib/systemd/system)
endif()

