# The Linux installation (program, menu entry, icons, metadata, user service, manual page)
# and the Debian package that CPack makes of it: cpack -G DEB in the build folder.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()
set(ZEL_LINUX_DIR ${CMAKE_CURRENT_LIST_DIR})
include(GNUInstallDirs)

set(ZEL_APP_ID io.kestrune.overlay-connector)
set(ZEL_DEB_MAINTAINER "Kestrune <connector@kestrune.io>")

install(TARGETS zel-overlay-connector RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ZEL_LINUX_DIR}/${ZEL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ZEL_LINUX_DIR}/${ZEL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${ZEL_LINUX_DIR}/icons/${ZEL_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The PNG sizes are the SVG drawn at each size (gdk-pixbuf's SVG loader).
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${ZEL_LINUX_DIR}/icons/${ZEL_APP_ID}-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${ZEL_APP_ID}.png)
endforeach()
install(FILES ${ZEL_LINUX_DIR}/zel-overlay-connector@.service DESTINATION lib/systemd/user)
# Debian wants the manual page and the change log compressed to the maximum, without a time
# stamp in the gzip header.
find_program(ZEL_GZIP gzip REQUIRED)
configure_file(${ZEL_LINUX_DIR}/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
set(ZEL_MAN_GZ ${CMAKE_BINARY_DIR}/zel-overlay-connector.1.gz)
set(ZEL_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${ZEL_MAN_GZ}
  COMMAND ${ZEL_GZIP} -9 -n -c ${ZEL_LINUX_DIR}/zel-overlay-connector.1 > ${ZEL_MAN_GZ}
  DEPENDS ${ZEL_LINUX_DIR}/zel-overlay-connector.1 VERBATIM)
add_custom_command(OUTPUT ${ZEL_CHANGELOG_GZ}
  COMMAND ${ZEL_GZIP} -9 -n -c ${CMAKE_BINARY_DIR}/changelog > ${ZEL_CHANGELOG_GZ}
  DEPENDS ${CMAKE_BINARY_DIR}/changelog VERBATIM)
add_custom_target(zel_package_docs ALL DEPENDS ${ZEL_MAN_GZ} ${ZEL_CHANGELOG_GZ})
install(FILES ${ZEL_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ZEL_CHANGELOG_GZ} ${ZEL_LINUX_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zel-overlay-connector)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zel-overlay-connector)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Kestrune)
set(CPACK_PACKAGE_CONTACT ${ZEL_DEB_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZEL_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://panel.zeloverlays.com/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator")
# The first line is the summary, the rest the long description (CPack indents it; "." is an empty line).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "connects the overlay control panel in the browser with OBS Studio
The ZEL Overlay Connector runs in the background and lets the stream overlay
control panel, opened in a web browser, talk to OBS Studio on this computer
or on another computer of the local network.
.
It also keeps the panel's profiles as files in a shared folder, usually on a
network drive, so that every computer of a production team works with the
same profiles. A write never silently overwrites a newer version.
.
An icon in the desktop's tray shows whether OBS is connected and lets the
user choose the shared folder. The connector can also run without a desktop,
as a systemd user service.")
include(CPack)

if(ZEL_TESTS)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/install ${CMAKE_BINARY_DIR}/tests/install)
endif()
