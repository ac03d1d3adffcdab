# The Debian package of the installed tree: `cpack -G DEB` in a Release build folder. Stripped
# (no debug package), with the copyright and changelog files Debian asks of every package.

set(OMVARA_DEBIAN_REVISION 1)
set(OMVARA_DEBIAN_VERSION ${PROJECT_VERSION}-${OMVARA_DEBIAN_REVISION})
set(OMVARA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/omvara)

# The changelog's trailer line wants the release day in RFC 2822 form.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -R -d "${OMVARA_RELEASE_DATE} 00:00:00"
  OUTPUT_VARIABLE OMVARA_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set(OMVARA_CHANGELOG ${CMAKE_BINARY_DIR}/debian/changelog.Debian)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog.in ${OMVARA_CHANGELOG} @ONLY)
# -n: no name or time stamp in the header, so the same changelog packs to the same bytes.
add_custom_command(
  OUTPUT ${OMVARA_CHANGELOG}.gz
  COMMAND gzip -9nkf ${OMVARA_CHANGELOG}
  DEPENDS ${OMVARA_CHANGELOG}
  COMMENT "Compressing the Debian changelog")
add_custom_target(omvara_debian_changelog ALL DEPENDS ${OMVARA_CHANGELOG}.gz)

# Every copy of the app carries its licences; the changelog only goes into the package.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright DESTINATION ${OMVARA_DOC_DIR})
install(FILES ${OMVARA_CHANGELOG}.gz DESTINATION ${OMVARA_DOC_DIR} COMPONENT debian
        EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME omvara)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_CONTACT "${OMVARA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${OMVARA_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION [=[
Omvara keeps the Velmora online sanctuary at hand on the Linux desktop: the
sanctuary's site in a window of its own, and around it what a browser tab
cannot offer:
 - an offline Sadhna Chamber, a meditation timer with a 432 Hz tanpura drone
   and a closing temple bell, which keeps every sitting made offline until
   the site's own chamber takes it over;
 - a tray icon that shows how many members meditate right now and offers a
   60-minute sitting, the drone, the day's reflection and an update check;
 - a hotkey, Control+Shift+S, that brings the chamber forward from anywhere;
 - sign-in with Google through the default browser.
Closing the window keeps Omvara in the tray; Quit in its menu ends it.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The whole installed tree, and the files only the package carries.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};omvara;ALL;/"
                                 "${CMAKE_BINARY_DIR};omvara;debian;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OMVARA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${OMVARA_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://${OMVARA_SITE_HOST})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tray menu's items begin with emoji; without the font they show as boxes before readable
# words, so it is recommended, not required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-color-emoji)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_GENERATOR DEB)
include(CPack)
