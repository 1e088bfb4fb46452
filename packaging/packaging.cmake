# Installation (cmake --install) and the Debian package (scripts/package,
# which runs cpack -G DEB). Included from the top level once every target
# exists.
include(GNUInstallDirs)

set(ORVEL_PACKAGING ${CMAKE_CURRENT_LIST_DIR})
set(ORVEL_APP_ID com.orvel.cardwrite)

set(ORVEL_PROGRAMS orvel-card-write orvel-card-batch orvel-reader-sim)
# The programs load no library of their own, so the installed ones search
# only the system's folders (Qt's project set-up would add $ORIGIN paths).
set_target_properties(${ORVEL_PROGRAMS} PROPERTIES INSTALL_RPATH "")
install(TARGETS ${ORVEL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack, cmake --install --strip) strips as Debian's
# dh_strip does: the symbol strip above keeps the compiler's .comment and the
# .note section, which nothing at run time reads.
foreach(program ${ORVEL_PROGRAMS})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endforeach()

install(FILES ${ORVEL_PACKAGING}/orvel-card-write.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ORVEL_PACKAGING}/${ORVEL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Icons: the 16-pixel one is the window's pixel art; every larger size is
# drawn from the vector picture at build time.
set(ORVEL_ICONS ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${ORVEL_PACKAGING}/icons/orvel-card-write.svg DESTINATION ${ORVEL_ICONS}/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/ui/icons/orvel-16.png DESTINATION ${ORVEL_ICONS}/16x16/apps
        RENAME orvel-card-write.png)
find_program(ORVEL_RSVG_CONVERT rsvg-convert)
set(ORVEL_ICON_PNGS)
if(ORVEL_RSVG_CONVERT)
  foreach(size 32 48 64 128 256)
    set(png ${CMAKE_BINARY_DIR}/packaging/icons/orvel-card-write-${size}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons
      COMMAND ${ORVEL_RSVG_CONVERT} --width ${size} --height ${size} --output ${png}
              ${ORVEL_PACKAGING}/icons/orvel-card-write.svg
      DEPENDS ${ORVEL_PACKAGING}/icons/orvel-card-write.svg
      COMMENT "Drawing the ${size}x${size} icon"
      VERBATIM)
    list(APPEND ORVEL_ICON_PNGS ${png})
    install(FILES ${png} DESTINATION ${ORVEL_ICONS}/${size}x${size}/apps RENAME orvel-card-write.png)
  endforeach()
else()
  message(WARNING "rsvg-convert not found (Debian package librsvg2-bin): no icons above 16 pixels")
endif()
add_custom_target(icons ALL DEPENDS ${ORVEL_ICON_PNGS})
# What the package's postinst copies to /var/lib when there is no store yet.
install(FILES ${ORVEL_PACKAGING}/settings.reg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/orvel-card-write)

# Man pages go compressed, as Debian ships them; -n leaves out the name and
# time, so the same page gives the same bytes.
find_program(ORVEL_GZIP gzip)
set(ORVEL_MAN_PAGES)
foreach(page orvel-card-write.1 orvel-card-batch.1 orvel-reader-sim.1)
  set(source ${ORVEL_PACKAGING}/man/${page})
  if(ORVEL_GZIP)
    set(built ${CMAKE_BINARY_DIR}/packaging/man/${page})
    add_custom_command(
      OUTPUT ${built}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/man
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${built}
      COMMAND ${ORVEL_GZIP} -9nf ${built}
      DEPENDS ${source}
      COMMENT "Compressing man page ${page}"
      VERBATIM)
    list(APPEND ORVEL_MAN_PAGES ${built}.gz)
  else()
    list(APPEND ORVEL_MAN_PAGES ${source})
  endif()
endforeach()
add_custom_target(man-pages ALL DEPENDS ${ORVEL_MAN_PAGES})
install(FILES ${ORVEL_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian policy's two documents: the copyright file as it is, the changelog
# compressed (a native package names it changelog.gz).
install(FILES ${ORVEL_PACKAGING}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(ORVEL_GZIP)
  set(changelog ${CMAKE_BINARY_DIR}/packaging/doc/changelog)
  add_custom_command(
    OUTPUT ${changelog}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/doc
    COMMAND ${CMAKE_COMMAND} -E copy ${ORVEL_PACKAGING}/debian/changelog ${changelog}
    COMMAND ${ORVEL_GZIP} -9nf ${changelog}
    DEPENDS ${ORVEL_PACKAGING}/debian/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
  add_custom_target(changelog ALL DEPENDS ${changelog}.gz)
  install(FILES ${changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# Everything the rules above install, as one target: scripts/package builds
# it and nothing else. Installing (and so cpack) then builds nothing of its
# own, not the tests of "all": build package-files before cmake --install.
add_custom_target(package-files)
add_dependencies(package-files ${ORVEL_PROGRAMS} icons man-pages)
if(TARGET changelog)
  add_dependencies(package-files changelog)
endif()
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvel-card-write)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ORVEL")
# Build folders configured before the project's own domain was used keep a
# default that is no longer one.
if(ORVEL_PACKAGE_MAINTAINER MATCHES "@localhost>$")
  unset(ORVEL_PACKAGE_MAINTAINER CACHE)
endif()
set(ORVEL_PACKAGE_MAINTAINER "ORVEL Card Write maintainers <orvel-card-write@orvel.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${ORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "program 125 kHz proximity ID cards through a serial card reader/writer")
# Wrapped as Debian's control files want it; a blank line starts a paragraph.
set(CPACK_PACKAGE_DESCRIPTION [[
ORVEL Card Write connects to a card reader/writer on a serial port,
shows the card in its field and writes batches of cards: an ID is
encoded into card blocks, written, read back, verified, counted and
stepped to the next ID. Four card modes; Mode 3 reads, copies and writes
all eight raw blocks.

The package also holds orvel-card-batch, which writes a run of cards
hands-free from the command line with no window, and orvel-reader-sim, a
simulated reader on a pseudo-terminal for trying the program without
hardware. It makes the settings store
/var/lib/orvel-card-write/settings.reg writable by the group dialout.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's fixed pixel layout relies on the metric-compatible fonts.
# The ledger's SQL drivers are plugins, loaded at run time: shlibdeps cannot
# see them. An SQLite ledger needs no PostgreSQL, so its driver is only
# recommended; a postgresql:// ledger without it is refused by name.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${ORVEL_PACKAGING}/debian/postinst ${ORVEL_PACKAGING}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
