# The Debian package: `cpack -G DEB` in a build folder gives quorvel_<version>_<arch>.deb with
# everything `cmake --install` puts in the prefix, installed under /usr. Its dependencies are the
# packages of the shared libraries the installed files link (dpkg-shlibdeps), plus what is only
# loaded at run time: FFmpeg's and LAME's libraries (loaded with the first stream), Qt's platform
# plugins (no window without them) and the GStreamer elements of the HLS player.
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvel <${QUORVEL_SUPPORT_ADDRESS}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Internet radio player in the system tray")
set(CPACK_PACKAGE_DESCRIPTION "Quorvel lives in the system tray: its drop-down panel browses a station catalogue
by country, filters it, plays a station, shows the song title and records to MP3.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries are found beside each other, not in another package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ${CMAKE_BINARY_DIR}/platform ${CMAKE_BINARY_DIR}/crosspromo)
set(codec_packages "libmp3lame0")
foreach(library avutil swresample avcodec avformat)
  string(REGEX MATCH "^[0-9]+" major "${FFMPEG_lib${library}_VERSION}")
  string(APPEND codec_packages ", lib${library}${major}")
endforeach()
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "${codec_packages}, qt6-qpa-plugins, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-libav, gstreamer1.0-pulseaudio")
include(CPack)
