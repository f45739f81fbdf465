# Private sound server for tests and recording of its sinks' monitors.
pkg_check_modules(LIBPULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple libpulse)
target_sources(quorvel_testsupport PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PulseDaemon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SinkCapture.cpp)
target_link_libraries(quorvel_testsupport PUBLIC PkgConfig::LIBPULSE_SIMPLE)
