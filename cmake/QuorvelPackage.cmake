# The Debian packages: `cpack -G DEB` in a build folder gives one package per install component,
# all installed under /usr:
#   quorvel          (component quorvel)       the program, its menu entry, icon, manual pages,
#                                              catalogue tools, shipped catalogue and analytics module
#   libpromenta<N>   (component promenta)      the library Promenta, named after its soname, with
#                                              the platform library it shares with the program
#   libpromenta-dev  (component promenta_dev)  its header, the unversioned link and the CMake package
# The program's package and the development package depend on the library's package of the same
# build (the platform library has no versioned interface). Each package's other dependencies are
# the packages of the shared libraries it links (dpkg-shlibdeps); the program's also name what it
# only loads at run time: FFmpeg's and LAME's libraries (loaded with the first stream), Qt's platform
# plugins (no window without them) and the GStreamer elements of the HLS player.
# `cmake --install` without a component installs all of them, without the Debian-only files.
get_target_property(promenta_soversion promenta SOVERSION)
set(promenta_package libpromenta${promenta_soversion})

# The Debian revision comes from the newest changelog entry, which must be of this version.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^quorvel \\(${PROJECT_VERSION}-([0-9]+)\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: the newest entry is not of version ${PROJECT_VERSION}: ${changelog_top}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_1})

# Debian's documentation of each package: the copyright file and the changelog, gzip -9n; and the
# lintian warnings that do not apply, each with its reason.
find_program(QUORVEL_GZIP gzip REQUIRED)
set(changelog ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${CMAKE_BINARY_DIR}/debian/changelog.Debian
  COMMAND ${QUORVEL_GZIP} -9nf ${CMAKE_BINARY_DIR}/debian/changelog.Debian
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
  VERBATIM)
add_custom_target(quorvel_debian_changelog ALL DEPENDS ${changelog})
foreach(component quorvel promenta promenta_dev)
  string(TOUPPER ${component} upper)
  set(package ${component})
  if(component STREQUAL "promenta")
    set(package ${promenta_package})
  elseif(component STREQUAL "promenta_dev")
    set(package libpromenta-dev)
  endif()
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${changelog}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides RENAME ${package}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvel <${QUORVEL_SUPPORT_ADDRESS}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL quorvel promenta promenta_dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries of the other packages of this build are found in the build folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CMAKE_BINARY_DIR}/platform ${CMAKE_BINARY_DIR}/crosspromo)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PROMENTA_PACKAGE_SOURCE quorvel)
set(CPACK_DEBIAN_PROMENTA_DEV_PACKAGE_SOURCE quorvel)
# CPack writes maintainer scripts that call ldconfig into every package with a shared object under
# /usr/lib and has no switch to leave them out; the library's package activates dpkg's ldconfig
# trigger instead, and the program's own libraries are outside the loader's folders.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/DropLdconfigScripts.cmake)

# Each description: a summary, then lines of at most 80 characters.
set(CPACK_DEBIAN_QUORVEL_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_QUORVEL_DESCRIPTION "Internet radio player in the system tray
Quorvel lives in the system tray: its drop-down panel browses a station
catalogue by country, filters it, plays a station, shows the song title and
records to MP3.")
set(codec_packages "libmp3lame0")
foreach(library avutil swresample avcodec avformat)
  string(REGEX MATCH "^[0-9]+" major "${FFMPEG_lib${library}_VERSION}")
  string(APPEND codec_packages ", lib${library}${major}")
endforeach()
set(CPACK_DEBIAN_QUORVEL_PACKAGE_DEPENDS
  "${codec_packages}, qt6-qpa-plugins, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav, gstreamer1.0-pulseaudio")
set(CPACK_COMPONENT_QUORVEL_DEPENDS promenta)

set(CPACK_DEBIAN_PROMENTA_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PROMENTA_DESCRIPTION "Cross-promotion library of Quorvel
Promenta reports the use of a program to a cross-promotion server, keeps a
small state of its own and shows the alerts and images the server sends back.
This package holds the shared library and the platform library that it shares
with the program quorvel.")
# The shlibs file names this package for the library's soname.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PROMENTA_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)

set(CPACK_DEBIAN_PROMENTA_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PROMENTA_DEV_DESCRIPTION "Cross-promotion library of Quorvel (development files)
Promenta reports the use of a program to a cross-promotion server, keeps a
small state of its own and shows the alerts and images the server sends back.
This package holds its header, the link to the library and the CMake package
(find_package(Promenta 4)).")
set(CPACK_COMPONENT_PROMENTA_DEV_DEPENDS promenta)
include(CPack)
