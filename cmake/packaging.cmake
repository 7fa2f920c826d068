# What `cmake --install` puts where. On Linux the layout that the Debian package installs (packaging/debian)
# and the RPM package repeats (packaging/rpm); in the Windows cross build the folder PELKWARDT, and the zip
# holding it that `cpack` builds. scripts/package.sh builds every package, the MSI package from the zip's
# files.
include(GNUInstallDirs)

if(WIN32)
  # One folder, PELKWARDT, as it lies in C:\Program Files: PELKWARDT.EXE, the task wrapper, the README
  # and the licence, the same four files that the MSI package installs (packaging/windows). The zip holds
  # that folder, so that it unpacks into C:\Program Files as C:\Program Files\PELKWARDT.
  install(TARGETS pelkwardt RUNTIME DESTINATION PELKWARDT)
  install(FILES contrib/windows/PELKWARDT-TASK.CMD README.md DESTINATION PELKWARDT)
  install(FILES LICENSE DESTINATION PELKWARDT RENAME LICENSE.txt)
  set(CPACK_PACKAGE_NAME pelkwardt)
  set(CPACK_PACKAGE_VENDOR VELMORA)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "pelkwardt-${PROJECT_VERSION}-win64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  # After stripping and before zipping, the staged PELKWARDT.EXE is signed when a certificate is given
  # (packaging/windows/sign.sh): stripping a signed file would break its signature.
  set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/packaging/windows/sign_staged.cmake")
  set(CPACK_PELKWARDT_SIGN_SCRIPT "${PROJECT_SOURCE_DIR}/packaging/windows/sign.sh")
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

